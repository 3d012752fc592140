// The operation queue of the tool's media sources: requests answered at once, operations
// run later in order on the source's serial work queue, failures reported as MEError.
#include "HalyardTest.h"
#include "TestMediaSource.h"

#include <Pool/Pool.h>

#include <wil/resource.h>

#include <atomic>
#include <stdexcept>

using namespace HalyardTest;

namespace
{
    // The next event of the generator, as the media session takes it: through BeginGetEvent
    // and a callback. Empty when none comes within a few seconds.
    winrt::com_ptr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* Generator)
    {
        // Manual-reset, so the wait below succeeds even if the callback runs first. Event is
        // written on the callback's thread before the signal, so after the wait it can be read
        // without a lock.
        wil::unique_event Arrived(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        winrt::com_ptr<IMFMediaEvent> Event;
        auto Callback = winrt::make_self<MF::AsyncCallback>([&](MF::AsyncCallback*, IMFAsyncResult* Result) {
            EXPECT_HR(S_OK, Generator->EndGetEvent(Result, Event.put()));
            SetEvent(Arrived.get());
        });
        // When BeginGetEvent fails no callback follows, so the short circuit skips the ten second
        // wait. ADD_FAILURE doesn't leave the function: the caller gets a null pointer and has to
        // test it before reading.
        if (Generator->BeginGetEvent(Callback.get(), nullptr) != S_OK || WaitForSingleObject(Arrived.get(), 10000) != WAIT_OBJECT_0)
            ADD_FAILURE() << "no event came";
        return Event;
    }

    struct EventSeen
    {
        MediaEventType Type = MEUnknown;
        HRESULT Status = S_OK;
    };

    EventSeen Read(IMFMediaEvent* Event)
    {
        EventSeen Seen;
        EXPECT_EQ(Event->GetType(&Seen.Type), S_OK);
        EXPECT_EQ(Event->GetStatus(&Seen.Status), S_OK);
        return Seen;
    }

    // Work that marks its turn by queueing an event, as a start or stop completes.
    std::function<void(TestMediaSource&)> Completes(MediaEventType Type, uint32_t State)
    {
        // Type and State are captured by value because the work runs after this function has
        // returned. The lock is the one Request holds while queueing, so the work can't touch the
        // state until Request lets go of it. The state is set before the event is queued, both
        // under one lock.
        return [Type, State](TestMediaSource& Source) {
            winrt::slim_lock_guard Lock(Source.GetMutex());
            Source.SetState(State);
            Source.InternalQueueEvent(Type);
        };
    }
} // namespace

class OperationQueueTest : public MediaFoundationTest
{
protected:
    void TearDown() override
    {
        // The callback holds its owner; letting it go frees the source.
        m_Source->ReleaseOperationCallback();
        // The source's destructor unlocks the work queue that Request allocated, so this reference
        // is dropped before the base class tears down.
        m_Source = nullptr;
        MediaFoundationTest::TearDown();
    }

    winrt::com_ptr<TestMediaSource> m_Source = winrt::make_self<TestMediaSource>();
};

TEST_F(OperationQueueTest, StartThenStopCompleteInTheOrderRequested)
{
    // Requests made back to back, each answered at once: the events come in request order.
    for (int Round = 0; Round < 10; ++Round)
    {
        ASSERT_HR(S_OK, m_Source->Request(Completes(MESourceStarted, 2)));
        ASSERT_HR(S_OK, m_Source->Request(Completes(MESourceStopped, 0)));
    }
    for (int Round = 0; Round < 10; ++Round)
        for (MediaEventType Expected : {MESourceStarted, MESourceStopped})
        {
            winrt::com_ptr<IMFMediaEvent> Event = NextEvent(m_Source.get());
            ASSERT_TRUE(Event) << "round " << Round << ": no event for a queued operation";
            EXPECT_EQ(Read(Event.get()).Type, Expected) << "round " << Round;
        }
    EXPECT_EQ(m_Source->GetShutdownState(), 0) << "the last operation, a stop, ran last";
}

TEST_F(OperationQueueTest, OperationIsReleasedOnceItHasRun)
{
    wil::unique_event Destroyed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_HR(S_OK, m_Source->Request(Completes(MESourceStarted, 2), Destroyed.get()));
    // The event is queued from inside Execute, while the operation is still referenced, so its
    // arrival doesn't prove the release. Only the destructor sets Destroyed, hence the second
    // wait.
    ASSERT_TRUE(NextEvent(m_Source.get()));
    EXPECT_EQ(WaitForSingleObject(Destroyed.get(), 10000), WAIT_OBJECT_0) << "the operation outlived its run";
}

TEST_F(OperationQueueTest, ShutDownPlatformQueueDropsTheOperationQuietly)
{
    // Built by hand instead of through Request, which ignores what QueueOperation returns and
    // turns exceptions into an HRESULT.
    winrt::com_ptr<TestMediaSource::CallOperation> Operation =
        winrt::make_self<TestMediaSource::CallOperation>(m_Source, Completes(MESourceStarted, 2));
    // Startups and shutdowns of the platform are counted, so the MFStartup below has to match this
    // call before the fixture tears down.
    MFShutdown();
    // Starts as true so that the check for false passes only if QueueOperation really returned
    // false.
    bool Queued = true;
    EXPECT_HR(S_OK, RaisedResult([&] { Queued = m_Source->QueueOperation(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, Operation.get()); }));
    EXPECT_FALSE(Queued);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    winrt::com_ptr<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_NO_EVENTS_AVAILABLE, m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put())) << "a dropped operation makes no event";
}

TEST_F(OperationQueueTest, OtherQueueingFailuresAreRaised)
{
    DWORD Released = 0;
    // Allocating a queue and then giving up its only lock leaves an identifier that no longer
    // names a queue.
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &Released), S_OK);
    ASSERT_EQ(MFUnlockWorkQueue(Released), S_OK);
    winrt::com_ptr<TestMediaSource::CallOperation> Operation =
        winrt::make_self<TestMediaSource::CallOperation>(m_Source, Completes(MESourceStarted, 2));
    EXPECT_HR(MF_E_INVALID_WORKQUEUE, RaisedResult([&] { m_Source->QueueOperation(Released, Operation.get()); }));
}

TEST_F(OperationQueueTest, FailedOperationIsReportedAsMEErrorWithItsCode)
{
    struct Case
    {
        const char* Name;
        std::function<void()> Raise;
        HRESULT Expected;
    };
    // check_hresult throws std::bad_alloc for E_OUTOFMEMORY while THROW_HR throws WIL's own
    // exception, so the same code arrives by two types. The last two cases carry no HRESULT and
    // become E_FAIL.
    const Case Cases[] = {
        {"out of memory through the projection", [] { winrt::check_hresult(E_OUTOFMEMORY); }, E_OUTOFMEMORY},
        {"out of memory through the kit", [] { THROW_HR(E_OUTOFMEMORY); }, E_OUTOFMEMORY},
        {"HRESULT error exception", [] { throw winrt::hresult_error(E_ACCESSDENIED); }, E_ACCESSDENIED},
        {"exception without a code", [] { throw std::logic_error("no code"); }, E_FAIL},
        {"thrown integer", [] { throw 7; }, E_FAIL},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Request answers S_OK although the work will throw, because the throw happens later on
        // the work queue. Case can be captured by reference since Cases outlives the loop and the
        // round waits for the event.
        ASSERT_HR(S_OK, m_Source->Request([&Case](TestMediaSource&) { Case.Raise(); }));
        winrt::com_ptr<IMFMediaEvent> Event = NextEvent(m_Source.get());
        ASSERT_TRUE(Event) << "the failure made no event";
        const EventSeen Seen = Read(Event.get());
        EXPECT_EQ(Seen.Type, static_cast<MediaEventType>(MEError));
        EXPECT_HR(Case.Expected, Seen.Status);
    }
}

TEST_F(OperationQueueTest, StateThatIsNoOperationMakesTheCallbackFail)
{
    struct Case
    {
        const char* Name;
        bool WithState;
        HRESULT Expected;
    };
    for (const Case& Case : {Case{"not an operation", true, E_NOINTERFACE}, Case{"no state", false, E_POINTER}})
    {
        SCOPED_TRACE(Case.Name);
        // A COM object without the operation interface, so asking it for that interface gives
        // E_NOINTERFACE. It serves only as the state; its lambda has no part in the test.
        auto NotAnOperation = winrt::make_self<MF::AsyncCallback>([](MF::AsyncCallback*, IMFAsyncResult*) {});
        winrt::com_ptr<IMFAsyncResult> Result;
        ASSERT_EQ(MFCreateAsyncResult(nullptr, m_Source->m_AsyncCallback.get(), Case.WithState ? NotAnOperation->get_unknown() : nullptr,
                                      Result.put()),
                  S_OK);
        // Called directly, without a work queue, so the callback's return value can be compared
        // with the status it leaves in Result.
        const HRESULT Invoked = m_Source->m_AsyncCallback->Invoke(Result.get());
        // The wrong object must fail with the exact code; a missing state may fail with any.
        if (Case.WithState)
            EXPECT_HR(Case.Expected, Invoked);
        else
            EXPECT_TRUE(FAILED(Invoked)) << HresultText(Invoked);
        EXPECT_HR(Invoked, Result->GetStatus()) << "the error is the result's status";
        winrt::com_ptr<IMFMediaEvent> Event;
        EXPECT_HR(MF_E_NO_EVENTS_AVAILABLE, m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put())) << "no operation, no MEError";
    }
}

TEST_F(OperationQueueTest, TheCallbackHoldsItsOwnerUntilReleased)
{
    bool Destroyed = false;
    TestMediaSource* Source = nullptr;
    {
        // The block ends the test's own reference. After it, Source is valid only as long as the
        // callback holds the object, which ends with ReleaseOperationCallback.
        winrt::com_ptr<TestMediaSource> Made = winrt::make_self<TestMediaSource>(&Destroyed);
        Source = Made.get();
    }
    EXPECT_FALSE(Destroyed) << "the queue's callback keeps its owner alive";
    // Has no owner, so it doesn't affect the source's lifetime. Execute would dereference that
    // null owner, but the operation is only offered to a source that refuses it.
    auto Operation = winrt::make_self<TestMediaSource::CallOperation>(nullptr, Completes(MEError, 0));
    Source->ReleaseOperationCallback();
    EXPECT_TRUE(Destroyed) << "without its callback the owner goes with its last reference";

    winrt::com_ptr<TestMediaSource> Another = winrt::make_self<TestMediaSource>();
    Another->ReleaseOperationCallback();
    EXPECT_FALSE(Another->QueueOperation(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, Operation.get())) << "no callback, nothing queued";
}

namespace
{
    // A pooled operation as the streams use them: prepared with its owner and what it works
    // on, reset when it comes back.
    class PooledOperation final : public Pool::ElementT<PooledOperation, TestMediaSource::BaseOperation>
    {
    public:
        void Prepare(winrt::com_ptr<TestMediaSource> Owner, HANDLE Returned)
        {
            m_Owner = std::move(Owner);
            m_Returned = Returned;
        }
        void STDMETHODCALLTYPE Execute() override
        {
            winrt::slim_lock_guard Lock(m_Owner->GetMutex());
            m_Owner->InternalQueueEvent(MEMediaSample);
        }
        void Reset()
        {
            // Exchanging the handle for null lets one Prepare signal at most once, and an element
            // that was never prepared signals nothing.
            if (m_Returned)
                SetEvent(std::exchange(m_Returned, nullptr));
        }

    private:
        HANDLE m_Returned = nullptr;
    };
} // namespace

TEST_F(OperationQueueTest, PooledOperationRunsAndReturnsToItsPool)
{
    using OperationPool = Pool::PoolT<PooledOperation, Pool::Strategy::DynamicStrategy>;
    auto Operations = winrt::make_self<OperationPool>(2);
    wil::unique_event Returned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD WorkQueue = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &WorkQueue), S_OK);
    {
        // Execute needs the same lock and so waits until this block ends. Lock goes before
        // Operation; after that the test holds no reference, and the element can return to its
        // pool once the queue lets go of it.
        winrt::com_ptr<PooledOperation> Operation;
        Operations->Get(Operation);
        Operation->Prepare(m_Source, Returned.get());
        winrt::slim_lock_guard Lock(m_Source->GetMutex());
        ASSERT_TRUE(m_Source->QueueOperation(WorkQueue, Operation.get()));
    }
    winrt::com_ptr<IMFMediaEvent> Event = NextEvent(m_Source.get());
    ASSERT_TRUE(Event);
    EXPECT_EQ(Read(Event.get()).Type, static_cast<MediaEventType>(MEMediaSample));
    EXPECT_EQ(WaitForSingleObject(Returned.get(), 10000), WAIT_OBJECT_0) << "the operation was not reset on its way back to the pool";
    Operations->Terminate();
    MFUnlockWorkQueue(WorkQueue);
}

TEST(InterfaceIdentifierTest, ToolInterfacesCarryTheirIdentifiers)
{
    // QueryInterface matches on these values, so a changed identifier would no longer be
    // recognised by code built with the old one.
    EXPECT_EQ(GuidToText(__uuidof(MF::OperationQueueBase::Operation)), L"{301EA55B-FB3F-4F84-BD28-1D6760748B6D}");
    EXPECT_EQ(GuidToText(__uuidof(Pool::IPool)), L"{E406FD69-0291-433C-9272-D4F8204B999D}");
}
