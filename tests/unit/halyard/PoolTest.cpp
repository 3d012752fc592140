// The object pool: elements handed out oldest first, returned by their last outside
// release, reset before reuse, grown on demand, detached by Terminate.
#include "HalyardTest.h"

#include <Pool/Pool.h>

#include <wil/resource.h>

#include <atomic>
#include <thread>

using namespace HalyardTest;

namespace
{
    // Counts of elements made and destroyed, for the test that is running.
    struct Census
    {
        std::atomic<int> Created{0};
        std::atomic<int> Destroyed{0};
    };
    // The pools create elements without arguments, so the census reaches them through this
    // pointer. SetUp sets it and TearDown clears it.
    Census* g_Census = nullptr;

    // What an element holds for one use: an object whose references the test can count.
    class Payload : public winrt::implements<Payload, IUnknown>
    {
    public:
        uint32_t References()
        {
            // Release returns the count that is left, so the pair reads the count without changing
            // it: with two holders AddRef makes 3 and Release returns 2.
            AddRef();
            return Release();
        }
    };

    class ElementBase : public winrt::implements<ElementBase, IUnknown>
    {
    };

    class TestElement final : public Pool::ElementT<TestElement, ElementBase>
    {
    public:
        // The post-increment yields the old count, so the first element gets index 0 and the 33rd
        // gets 32.
        TestElement() : m_Index(g_Census ? g_Census->Created++ : -1)
        {
        }
        ~TestElement() override
        {
            if (g_Census)
                ++g_Census->Destroyed;
        }

        // Clears only the payload. m_Index stays for the element's whole life, which lets the
        // tests recognise a reused element.
        void Reset()
        {
            m_Payload = nullptr;
        }

        const int m_Index; // creation order
        winrt::com_ptr<Payload> m_Payload;
        std::atomic<bool> m_InUse{false};
    };

    using TestPool = Pool::PoolT<TestElement, Pool::Strategy::DynamicStrategy>;

    std::vector<winrt::com_ptr<TestElement>> GetMany(TestPool& Pool, size_t Count)
    {
        std::vector<winrt::com_ptr<TestElement>> Elements(Count);
        for (auto& Element : Elements)
            EXPECT_TRUE(Pool.Get(Element));
        return Elements;
    }

    std::vector<int> IndexesOf(const std::vector<winrt::com_ptr<TestElement>>& Elements)
    {
        std::vector<int> Indexes;
        for (const auto& Element : Elements)
            Indexes.push_back(Element ? Element->m_Index : -1);
        return Indexes;
    }
} // namespace

class PoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the pool is made, because the pool creates its 32 elements up front and they
        // have to be counted.
        g_Census = &m_Census;
        m_Pool = winrt::make_self<TestPool>(32);
    }
    void TearDown() override
    {
        // Elements can hold their pool, so Terminate detaches them before the reference is
        // dropped. m_Pool is null here when a test has detached it.
        if (m_Pool)
            m_Pool->Terminate();
        m_Pool = nullptr;
        EXPECT_EQ(m_Census.Destroyed.load(), m_Census.Created.load()) << "every element goes once its pool is terminated";
        g_Census = nullptr;
    }

    Census m_Census;
    winrt::com_ptr<TestPool> m_Pool;
};

TEST_F(PoolTest, ThirtyThirdGetGrowsThePoolWhichThenKeepsItsSize)
{
    EXPECT_EQ(m_Census.Created.load(), 32) << "the capacity is made up front";
    std::vector<winrt::com_ptr<TestElement>> Out = GetMany(*m_Pool, 33);
    EXPECT_EQ(m_Census.Created.load(), 33) << "the 33rd Get makes one element";
    EXPECT_EQ(m_Pool->GetSize(), 33u);
    std::vector<int> Expected(33);
    for (int Index = 0; Index < 33; ++Index)
        Expected[Index] = Index;
    EXPECT_EQ(IndexesOf(Out), Expected) << "handed out oldest first";

    Out.clear();
    EXPECT_EQ(m_Pool->GetSize(), 33u) << "returned elements stay in the pool";
    Out = GetMany(*m_Pool, 33);
    EXPECT_EQ(m_Census.Created.load(), 33) << "all 33 are reused";
    EXPECT_EQ(IndexesOf(Out), Expected) << "reused oldest first";
}

TEST_F(PoolTest, OldestAvailableElementGoesFirst)
{
    std::vector<winrt::com_ptr<TestElement>> Out = GetMany(*m_Pool, 3);
    // Element 2 comes back before element 0, yet 0 is handed out first: the choice goes by
    // creation order, not by order of return. Both go ahead of 3 to 31, which were never taken.
    Out[2] = nullptr;
    Out[0] = nullptr;
    std::vector<winrt::com_ptr<TestElement>> Again = GetMany(*m_Pool, 2);
    EXPECT_EQ(IndexesOf(Again), (std::vector<int>{0, 2}));
}

TEST_F(PoolTest, ElementCopiedIntoASecondReferenceReturnsAfterBothAreReleased)
{
    winrt::com_ptr<TestElement> First;
    m_Pool->Get(First);
    winrt::com_ptr<TestElement> Copy = First;
    First = nullptr;
    winrt::com_ptr<TestElement> Next;
    m_Pool->Get(Next);
    EXPECT_EQ(Next->m_Index, 1) << "element 0 is still held by its copy";
    // Get expects an empty reference, so Next is cleared first. That returns element 1, and once 0
    // is back as well the older of the two is chosen.
    Next = nullptr;
    Copy = nullptr;
    m_Pool->Get(Next);
    EXPECT_EQ(Next->m_Index, 0) << "element 0 came back with its last outside reference";
}

TEST_F(PoolTest, ReturnedElementHasDroppedWhatItHeldBeforeItIsHandedOutAgain)
{
    auto Held = winrt::make_self<Payload>();
    winrt::com_ptr<TestElement> Element;
    m_Pool->Get(Element);
    Element->m_Payload = Held;
    EXPECT_EQ(Held->References(), 2u);
    Element = nullptr;
    EXPECT_EQ(Held->References(), 1u) << "the return reset the element";
    m_Pool->Get(Element);
    EXPECT_EQ(Element->m_Index, 0);
    EXPECT_FALSE(Element->m_Payload);
}

TEST_F(PoolTest, ZeroCapacityIsReportedAndGrowsOnDemand)
{
    // The recorder has to exist before the pool, whose construction reports the zero capacity.
    OriginationRecorder Recorder;
    auto Empty = winrt::make_self<TestPool>(0);
    EXPECT_EQ(Recorder.AssertionsOf("Capacity").size(), 1u);
    EXPECT_EQ(Empty->GetSize(), 0u);
    winrt::com_ptr<TestElement> Element;
    EXPECT_TRUE(Empty->Get(Element));
    ASSERT_TRUE(Element);
    EXPECT_EQ(Empty->GetSize(), 1u);
    Element = nullptr;
    // TearDown terminates only m_Pool. This pool's element is in the census too, making 33
    // created, so it has to be destroyed here for the final counts to match.
    Empty->Terminate();
}

TEST_F(PoolTest, GetIntoAHeldReferenceIsReportedAndReplacesIt)
{
    OriginationRecorder Recorder;
    winrt::com_ptr<TestElement> Element;
    m_Pool->Get(Element);
    m_Pool->Get(Element);
    EXPECT_EQ(Recorder.AssertionsOf("!AvailableElement").size(), 1u);
    EXPECT_EQ(Element->m_Index, 0) << "the reference held was released first, so element 0 came back";
}

TEST_F(PoolTest, ReturnsSignalTheAvailabilityEventOnlyWhileAGetterWaits)
{
    HANDLE Available = m_Pool->GetAvailabilityEvent();
    ASSERT_TRUE(Available);
    std::vector<winrt::com_ptr<TestElement>> Out = GetMany(*m_Pool, 2);
    Out[0] = nullptr;
    EXPECT_EQ(WaitForSingleObject(Available, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "nobody waits: no signal";
    // Registered before the release, because a return signals only while a waiter is counted. The
    // result is the number of waiters: 1 here, 0 after unregistering.
    EXPECT_EQ(m_Pool->RegisterWaiter(), 1);
    Out[1] = nullptr;
    EXPECT_EQ(WaitForSingleObject(Available, 0), WAIT_OBJECT_0) << "a waiting getter is told";
    EXPECT_EQ(m_Pool->UnregisterWaiter(), 0);
}

TEST_F(PoolTest, TerminateDetachesElementsAndOneHandedOutGoesWithItsLastRelease)
{
    winrt::com_ptr<TestElement> Out;
    m_Pool->Get(Out);
    m_Pool->Terminate();
    EXPECT_EQ(m_Pool->GetSize(), 0u);
    EXPECT_EQ(m_Census.Destroyed.load(), 31) << "the available elements went with the pool's references";
    Out = nullptr;
    EXPECT_EQ(m_Census.Destroyed.load(), 32) << "the handed-out element was destroyed, not returned";
    EXPECT_EQ(m_Pool->GetSize(), 0u);
    // detach hands over the reference without releasing it, so the count from Release can be
    // checked. It also leaves m_Pool null, which makes TearDown skip Terminate.
    TestPool* Raw = m_Pool.detach();
    EXPECT_EQ(Raw->Release(), 0u) << "no element holds the pool any more";
}

TEST_F(PoolTest, ConcurrentGettersNeverShareAnElementAndEveryElementComesBack)
{
    constexpr int Threads = 6, Rounds = 2000;
    std::atomic<int> Shared{0};
    std::vector<std::thread> Workers;
    for (int Worker = 0; Worker < Threads; ++Worker)
        Workers.emplace_back([&] {
            std::vector<winrt::com_ptr<TestElement>> Held;
            for (int Round = 0; Round < Rounds; ++Round)
            {
                winrt::com_ptr<TestElement> Element;
                m_Pool->Get(Element);
                // exchange returns the previous value, so true means another thread is using the
                // same element.
                if (Element->m_InUse.exchange(true))
                    ++Shared;
                Element->m_Payload = winrt::make_self<Payload>();
                winrt::com_ptr<TestElement> Copy = Element; // a second holder, as a work queue is
                // Cleared while this thread still holds references. After the last release another
                // thread may get the element and set the flag, and a late clear would erase its
                // mark.
                Element->m_InUse = false;
                Held.push_back(std::move(Copy));
                // The limit runs from 0 to 4. Rounds 1 to 4 end with 1 to 4 elements held; round 5
                // adds a fifth, meets limit 0 and clears. Six threads thus hold at most 30, under
                // the capacity of 32.
                if (Held.size() > static_cast<size_t>(Round % 5))
                    Held.clear();
            }
        });
    for (std::thread& Worker : Workers)
        Worker.join();
    EXPECT_EQ(Shared.load(), 0) << "an element was handed to two getters at once";
    // Read after the joins, when no thread holds an element. If one had been lost, the Gets below
    // would have to make another and the size would grow.
    const size_t Size = m_Pool->GetSize();
    std::vector<winrt::com_ptr<TestElement>> All = GetMany(*m_Pool, Size);
    EXPECT_EQ(m_Pool->GetSize(), Size) << "every element came back: taking them all makes none";
    for (const auto& Element : All)
        EXPECT_FALSE(Element->m_Payload) << "element " << Element->m_Index << " was not reset";
}
