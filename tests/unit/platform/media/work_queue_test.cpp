#include "media_test.h"

#include <synchapi.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace MediaTest;

namespace
{
    class WorkQueue : public MediaPlatformTest
    {
    protected:
        DWORD AllocateSerial(DWORD Base = MFASYNC_CALLBACK_QUEUE_MULTITHREADED)
        {
            DWORD Queue = 0;
            EXPECT_HR(S_OK, MFAllocateSerialWorkQueue(Base, &Queue));
            m_Queues.push_back(Queue);
            return Queue;
        }
        void TearDown() override
        {
            m_Release.Raise();
            for (DWORD Queue : m_Queues)
                MFUnlockWorkQueue(Queue);
            MediaPlatformTest::TearDown(); // waits for work still running
        }

        // Puts an item on Queue that holds it until m_Release is raised, and waits until it runs.
        void Block(DWORD Queue)
        {
            auto Blocker = TestCallback::Create([this](IMFAsyncResult*) {
                m_Running.Raise();
                m_Release.WaitFor();
            });
            ASSERT_HR(S_OK, MFPutWorkItem(Queue, Blocker.Get(), nullptr));
            ASSERT_TRUE(m_Running.WaitFor()) << "the blocking item never ran";
        }

        std::vector<DWORD> m_Queues;
        Signal m_Running, m_Release;
    };

    struct Recorder
    {
        std::mutex Mutex;
        std::vector<int> Order;
        std::atomic<int> Running{0};
        std::atomic<int> MostRunning{0};
        Signal Done;

        ComRef<TestCallback> Callback(int Value, DWORD Queue = MFASYNC_CALLBACK_QUEUE_UNDEFINED)
        {
            return TestCallback::Create(
                [this, Value](IMFAsyncResult*) {
                    const int Now = ++Running;
                    int Most = MostRunning.load();
                    while (Now > Most && !MostRunning.compare_exchange_weak(Most, Now))
                    {
                    }
                    {
                        std::lock_guard Lock(Mutex);
                        Order.push_back(Value);
                    }
                    --Running;
                    Done.Raise();
                },
                Queue);
        }
    };
} // namespace

TEST_F(WorkQueue, EveryPlatformQueueRunsWorkOnAPoolThreadWithItsState)
{
    const DWORD Queues[] = {MFASYNC_CALLBACK_QUEUE_STANDARD, MFASYNC_CALLBACK_QUEUE_RT,    MFASYNC_CALLBACK_QUEUE_IO,
                            MFASYNC_CALLBACK_QUEUE_TIMER,    MFASYNC_CALLBACK_QUEUE_MULTITHREADED, MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION};
    for (DWORD Queue : Queues)
    {
        CountedUnknown State;
        Signal Ran;
        std::thread::id Thread;
        IUnknown* Seen = nullptr;
        auto Callback = TestCallback::Create([&](IMFAsyncResult* Result) {
            Thread = std::this_thread::get_id();
            Seen = Result->GetStateNoAddRef();
            Ran.Raise();
        });
        ASSERT_HR(S_OK, MFPutWorkItem(Queue, Callback.Get(), &State)) << "queue " << Queue;
        ASSERT_TRUE(Ran.WaitFor()) << "queue " << Queue << " never ran its item";
        EXPECT_NE(std::this_thread::get_id(), Thread);
        EXPECT_EQ(&State, Seen);
        EXPECT_TRUE(State.WaitUntilOnlyOwnerHolds()) << "the work item kept its state after it ran";
    }
}

TEST_F(WorkQueue, ASerialQueueRunsItemsOneAtATimeInSubmissionOrder)
{
    const DWORD Queue = AllocateSerial();
    Recorder Record;
    std::mutex Submitting; // makes the order of submission known across threads
    int Next = 0;
    constexpr int Threads = 4, PerThread = 200;
    std::vector<std::thread> Putters;
    for (int Thread = 0; Thread < Threads; ++Thread)
        Putters.emplace_back([&] {
            for (int Item = 0; Item < PerThread; ++Item)
            {
                std::lock_guard Lock(Submitting);
                EXPECT_HR(S_OK, MFPutWorkItem2(Queue, 0, Record.Callback(Next++).Get(), nullptr));
            }
        });
    for (auto& Thread : Putters)
        Thread.join();
    ASSERT_TRUE(Record.Done.WaitFor(Threads * PerThread));
    std::vector<int> Expected(Threads * PerThread);
    for (int Index = 0; Index < Threads * PerThread; ++Index)
        Expected[Index] = Index;
    EXPECT_EQ(Expected, Record.Order) << "items ran out of submission order";
    EXPECT_EQ(1, Record.MostRunning.load()) << "two items of a serial queue ran at once";
}

TEST_F(WorkQueue, ASerialQueueRunsHigherPriorityItemsFirst)
{
    const DWORD Queue = AllocateSerial();
    Block(Queue);
    Recorder Record;
    MFPutWorkItem2(Queue, -1, Record.Callback(3).Get(), nullptr);
    MFPutWorkItem2(Queue, 0, Record.Callback(2).Get(), nullptr);
    MFPutWorkItem2(Queue, 1, Record.Callback(1).Get(), nullptr);
    MFPutWorkItem2(Queue, 0, Record.Callback(22).Get(), nullptr);
    m_Release.Raise();
    ASSERT_TRUE(Record.Done.WaitFor(4));
    EXPECT_EQ((std::vector<int>{1, 2, 22, 3}), Record.Order);
}

TEST_F(WorkQueue, AnExplicitQueueWinsOverTheCallbacksOwnQueue)
{
    const DWORD Serial = AllocateSerial();
    Block(Serial);
    // The callback names the blocked queue, but is put on the multithreaded one.
    Recorder Record;
    ASSERT_HR(S_OK, MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, Record.Callback(1, Serial).Get(), nullptr));
    EXPECT_TRUE(Record.Done.WaitFor()) << "the item waited for the queue its callback names";
    m_Release.Raise();
}

TEST_F(WorkQueue, InvokeCallbackRunsOnTheQueueTheCallbackNames)
{
    const DWORD Serial = AllocateSerial();
    Block(Serial);
    Recorder Record;
    ComRef<IMFAsyncResult> Result;
    ASSERT_HR(S_OK, MFCreateAsyncResult(nullptr, Record.Callback(7, Serial).Get(), nullptr, Result.Put()));
    ASSERT_HR(S_OK, MFInvokeCallback(Result.Get()));
    MFPutWorkItem(Serial, Record.Callback(8).Get(), nullptr);
    m_Release.Raise();
    ASSERT_TRUE(Record.Done.WaitFor(2));
    EXPECT_EQ((std::vector<int>{7, 8}), Record.Order) << "the invoked callback did not run in its queue's order";

    Recorder Default; // a callback without a queue goes to the standard queue
    ASSERT_HR(S_OK, MFCreateAsyncResult(nullptr, Default.Callback(1).Get(), nullptr, Result.Put()));
    ASSERT_HR(S_OK, MFInvokeCallback(Result.Get()));
    EXPECT_TRUE(Default.Done.WaitFor());
}

TEST_F(WorkQueue, ASharedQueueIsTheSameForTheSameClassName)
{
    DWORD Capture = 0, Again = 0, Other = 0, Task = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, &Task, &Capture));
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Again));
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Playback", 0, nullptr, &Other));
    EXPECT_EQ(Capture, Again);
    EXPECT_NE(Capture, Other);
    EXPECT_NE(0u, Capture & MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK) << "a shared queue is a private queue";

    Recorder Record;
    EXPECT_HR(S_OK, MFPutWorkItem(Capture, Record.Callback(1).Get(), nullptr));
    EXPECT_TRUE(Record.Done.WaitFor());

    // Both locks of the class released: the next lock makes a new queue.
    MFUnlockWorkQueue(Capture);
    EXPECT_HR(S_OK, MFPutWorkItem(Capture, Record.Callback(2).Get(), nullptr)) << "one lock is left";
    MFUnlockWorkQueue(Capture);
    EXPECT_HR(MF_E_INVALID_WORKQUEUE, MFPutWorkItem(Capture, Record.Callback(3).Get(), nullptr));
    DWORD Renewed = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Renewed));
    EXPECT_HR(S_OK, MFPutWorkItem(Renewed, Record.Callback(4).Get(), nullptr));
    MFUnlockWorkQueue(Renewed);
    MFUnlockWorkQueue(Other);
    EXPECT_TRUE(Record.Done.WaitFor(3));
}

TEST_F(WorkQueue, AQueueLivesAsLongAsItIsLocked)
{
    DWORD Queue = 0;
    ASSERT_HR(S_OK, MFAllocateWorkQueue(&Queue));
    ASSERT_HR(S_OK, MFLockWorkQueue(Queue));
    Recorder Record;
    ASSERT_HR(S_OK, MFUnlockWorkQueue(Queue));
    EXPECT_HR(S_OK, MFPutWorkItem(Queue, Record.Callback(1).Get(), nullptr));
    ASSERT_HR(S_OK, MFUnlockWorkQueue(Queue));
    EXPECT_HR(MF_E_INVALID_WORKQUEUE, MFPutWorkItem(Queue, Record.Callback(2).Get(), nullptr));
    EXPECT_HR(MF_E_INVALID_WORKQUEUE, MFUnlockWorkQueue(Queue));
    EXPECT_HR(MF_E_INVALID_WORKQUEUE, MFLockWorkQueue(Queue));
    EXPECT_HR(MF_E_INVALID_WORKQUEUE, MFPutWorkItem(0x7FFF0000, Record.Callback(3).Get(), nullptr)) << "a queue never allocated";
    EXPECT_HR(MF_E_INVALID_WORKQUEUE, MFAllocateSerialWorkQueue(Queue, &Queue)) << "a serial queue on a released base";
    EXPECT_TRUE(Record.Done.WaitFor());
    EXPECT_HR(S_OK, MFLockWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD)) << "platform queues take locks and ignore them";
    EXPECT_HR(S_OK, MFUnlockWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD));
}

TEST_F(WorkQueue, WorkQueuedOnAReleasedSerialQueueStillRuns)
{
    DWORD Queue = 0;
    ASSERT_HR(S_OK, MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &Queue));
    Block(Queue);
    Recorder Record;
    MFPutWorkItem(Queue, Record.Callback(1).Get(), nullptr);
    MFPutWorkItem(Queue, Record.Callback(2).Get(), nullptr);
    ASSERT_HR(S_OK, MFUnlockWorkQueue(Queue)); // as a source's stop operation does from its own queue
    m_Release.Raise();
    ASSERT_TRUE(Record.Done.WaitFor(2));
    EXPECT_EQ((std::vector<int>{1, 2}), Record.Order);
}

TEST(MediaStartup, WorkFailsWithShutdownOnceTheLastStartIsUndone)
{
    Recorder Record;
    EXPECT_HR(MF_E_BAD_STARTUP_VERSION, MFStartup(MF_VERSION + 1, MFSTARTUP_FULL));
    ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
    DWORD Queue = 0;
    ASSERT_HR(S_OK, MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD, &Queue));
    MFUnlockWorkQueue(Queue);
    ASSERT_HR(S_OK, MFShutdown());
    EXPECT_HR(S_OK, MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, Record.Callback(1).Get(), nullptr)) << "one start is left";
    ASSERT_TRUE(Record.Done.WaitFor());
    ASSERT_HR(S_OK, MFShutdown());
    EXPECT_HR(MF_E_SHUTDOWN, MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, Record.Callback(2).Get(), nullptr));
    EXPECT_HR(MF_E_SHUTDOWN, MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD, &Queue));
    DWORD Shared = 0;
    EXPECT_HR(MF_E_SHUTDOWN, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Shared));
}

TEST_F(WorkQueue, AWaitingItemRunsWhenItsHandleIsSignaledOnce)
{
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(nullptr, Event);
    CountedUnknown Object;
    Signal Ran;
    IUnknown* Seen = nullptr;
    auto Callback = TestCallback::Create([&](IMFAsyncResult* Result) {
        ComRef<IUnknown> Held;
        Result->GetObject(Held.Put());
        Seen = Held.Get();
        Ran.Raise();
    });
    ComRef<IMFAsyncResult> Result;
    ASSERT_HR(S_OK, MFCreateAsyncResult(&Object, Callback.Get(), nullptr, Result.Put()));
    MFWORKITEM_KEY Key = 0;
    ASSERT_HR(S_OK, MFPutWaitingWorkItem(Event, 0, Result.Get(), &Key));
    EXPECT_NE(0u, Key);
    EXPECT_EQ(0u, Ran.Count()) << "ran before its handle was signaled";
    SetEvent(Event);
    ASSERT_TRUE(Ran.WaitFor()) << "the waiting item did not run after SetEvent";
    EXPECT_EQ(&Object, Seen);
    EXPECT_HR(MF_E_NOT_FOUND, MFCancelWorkItem(Key)) << "an item that ran cannot be cancelled";
    // A second signal finds no item: it was a one-time wait.
    Signal Second;
    auto Next = TestCallback::Create([&](IMFAsyncResult*) { Second.Raise(); });
    ComRef<IMFAsyncResult> NextResult;
    MFCreateAsyncResult(nullptr, Next.Get(), nullptr, NextResult.Put());
    SetEvent(Event);
    MFPutWaitingWorkItem(Event, 0, NextResult.Get(), nullptr);
    ASSERT_TRUE(Second.WaitFor());
    EXPECT_EQ(1u, Ran.Count());
    Result.Reset();
    EXPECT_TRUE(Object.WaitUntilOnlyOwnerHolds());
    CloseHandle(Event);
}

TEST_F(WorkQueue, APeriodicWaitableTimerDrivesAWaitingItemThatRearmsItself)
{
    DWORD Capture = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Capture));
    m_Queues.push_back(Capture);
    HANDLE Timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    ASSERT_NE(nullptr, Timer);
    std::mutex Mutex;
    MFWORKITEM_KEY Key = 0;
    ComRef<IMFAsyncResult> Result;
    Signal Expiries;
    // Each expiry puts the next wait before anything else, as an audio capture stream does.
    auto Callback = TestCallback::Create(
        [&](IMFAsyncResult*) {
            std::lock_guard Lock(Mutex);
            if (Expiries.Count() < 2)
            {
                EXPECT_HR(S_OK, MFPutWaitingWorkItem(Timer, 0, Result.Get(), &Key));
            }
            Expiries.Raise();
        },
        Capture);
    ASSERT_HR(S_OK, MFCreateAsyncResult(nullptr, Callback.Get(), nullptr, Result.Put()));
    LARGE_INTEGER Due;
    Due.QuadPart = -50000; // 5 ms, then every 5 ms
    ASSERT_TRUE(SetWaitableTimer(Timer, &Due, 5, nullptr, nullptr, FALSE));
    {
        std::lock_guard Lock(Mutex);
        ASSERT_HR(S_OK, MFPutWaitingWorkItem(Timer, 0, Result.Get(), &Key));
    }
    ASSERT_TRUE(Expiries.WaitFor(3)) << "the timer's expiries did not reach the waiting item";
    {
        std::lock_guard Lock(Mutex);
        EXPECT_HR(MF_E_NOT_FOUND, MFCancelWorkItem(Key)) << "the third expiry armed no further wait";
    }
    CancelWaitableTimer(Timer);
    CloseHandle(Timer);
}

TEST_F(WorkQueue, AWaitingItemOfABusySerialQueueWaitsForTheItemRunningThere)
{
    const DWORD Queue = AllocateSerial();
    Block(Queue);
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Recorder Record;
    ComRef<IMFAsyncResult> Result;
    ASSERT_HR(S_OK, MFCreateAsyncResult(nullptr, Record.Callback(1, Queue).Get(), nullptr, Result.Put()));
    ASSERT_HR(S_OK, MFPutWaitingWorkItem(Event, 0, Result.Get(), nullptr));
    SetEvent(Event);
    Sleep(50);
    EXPECT_EQ(0u, Record.Done.Count()) << "the waiting item ran beside the item that holds its serial queue";
    m_Release.Raise();
    ASSERT_TRUE(Record.Done.WaitFor()) << "the waiting item never ran after the queue was free";
    CloseHandle(Event);
}

TEST_F(WorkQueue, AWaitingItemOfAnIdleSerialQueueLeavesTheQueueInOrderForLaterItems)
{
    const DWORD Queue = AllocateSerial();
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Recorder Record;
    Signal Fired;
    std::thread::id Thread;
    ComRef<IMFAsyncResult> Result;
    auto Waiting = TestCallback::Create(
        [&](IMFAsyncResult*) {
            Thread = std::this_thread::get_id();
            // Items put from inside the fired item run after it, in order.
            for (int Value = 1; Value <= 3; ++Value)
                EXPECT_HR(S_OK, MFPutWorkItem(Queue, Record.Callback(Value).Get(), nullptr));
            Sleep(20);
            EXPECT_EQ(0u, Record.Done.Count()) << "an item of the serial queue ran beside the fired one";
            Fired.Raise();
        },
        Queue);
    ASSERT_HR(S_OK, MFCreateAsyncResult(nullptr, Waiting.Get(), nullptr, Result.Put()));
    ASSERT_HR(S_OK, MFPutWaitingWorkItem(Event, 0, Result.Get(), nullptr));
    SetEvent(Event);
    ASSERT_TRUE(Fired.WaitFor());
    EXPECT_NE(std::this_thread::get_id(), Thread);
    ASSERT_TRUE(Record.Done.WaitFor(3)) << "items put after the fired one did not all run";
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Record.Order);
    EXPECT_EQ(1, Record.MostRunning.load());
    CloseHandle(Event);
}

TEST_F(WorkQueue, ACancelledWaitingItemNeverRunsAndDropsItsResult)
{
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CountedUnknown State;
    Signal Ran;
    {
        ComRef<IMFAsyncResult> Result;
        MFCreateAsyncResult(nullptr, TestCallback::Create([&](IMFAsyncResult*) { Ran.Raise(); }).Get(), &State, Result.Put());
        MFWORKITEM_KEY Key = 0;
        ASSERT_HR(S_OK, MFPutWaitingWorkItem(Event, 0, Result.Get(), &Key));
        ASSERT_HR(S_OK, MFCancelWorkItem(Key));
        EXPECT_HR(MF_E_NOT_FOUND, MFCancelWorkItem(Key));
    }
    EXPECT_EQ(1u, State.References()) << "the cancelled item kept its result";
    // The signal goes to the next waiter instead.
    Signal Next;
    ComRef<IMFAsyncResult> NextResult;
    MFCreateAsyncResult(nullptr, TestCallback::Create([&](IMFAsyncResult*) { Next.Raise(); }).Get(), nullptr, NextResult.Put());
    MFPutWaitingWorkItem(Event, 0, NextResult.Get(), nullptr);
    SetEvent(Event);
    ASSERT_TRUE(Next.WaitFor());
    EXPECT_EQ(0u, Ran.Count());
    CloseHandle(Event);
}

TEST_F(WorkQueue, AScheduledItemRunsAfterItsDelayOnTheCallbacksQueue)
{
    const DWORD Serial = AllocateSerial();
    Signal Ran;
    std::chrono::steady_clock::time_point RanAt;
    auto Callback = TestCallback::Create(
        [&](IMFAsyncResult*) {
            RanAt = std::chrono::steady_clock::now();
            Ran.Raise();
        },
        Serial);
    const auto Start = std::chrono::steady_clock::now();
    MFWORKITEM_KEY Key = 0;
    ASSERT_HR(S_OK, MFScheduleWorkItem(Callback.Get(), nullptr, -30, &Key));
    ASSERT_TRUE(Ran.WaitFor());
    EXPECT_GE(RanAt - Start, std::chrono::milliseconds(30)) << "the item ran before its delay";
    EXPECT_HR(MF_E_NOT_FOUND, MFCancelWorkItem(Key));
    EXPECT_HR(E_INVALIDARG, MFScheduleWorkItem(Callback.Get(), nullptr, 30, &Key)) << "a time-out is negative";
}

TEST_F(WorkQueue, ACancelledScheduledItemNeverRuns)
{
    CountedUnknown State;
    Signal Ran;
    MFWORKITEM_KEY Key = 0;
    ASSERT_HR(S_OK, MFScheduleWorkItem(TestCallback::Create([&](IMFAsyncResult*) { Ran.Raise(); }).Get(), &State, -20, &Key));
    ASSERT_HR(S_OK, MFCancelWorkItem(Key));
    EXPECT_EQ(1u, State.References()) << "the cancelled item kept its state";
    // An item scheduled later with the same delay runs; the cancelled one still does not.
    Signal Later;
    MFScheduleWorkItem(TestCallback::Create([&](IMFAsyncResult*) { Later.Raise(); }).Get(), nullptr, -40, nullptr);
    ASSERT_TRUE(Later.WaitFor());
    EXPECT_EQ(0u, Ran.Count());
}

TEST(MediaStartup, ShutdownDropsPendingScheduledAndWaitingItems)
{
    ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CountedUnknown State;
    Signal Ran;
    auto Callback = TestCallback::Create([&](IMFAsyncResult*) { Ran.Raise(); });
    MFScheduleWorkItem(Callback.Get(), &State, -60000, nullptr);
    ComRef<IMFAsyncResult> Result;
    MFCreateAsyncResult(nullptr, Callback.Get(), &State, Result.Put());
    MFPutWaitingWorkItem(Event, 0, Result.Get(), nullptr);
    Result.Reset();
    EXPECT_EQ(3u, State.References());
    ASSERT_HR(S_OK, MFShutdown());
    EXPECT_EQ(1u, State.References()) << "shutdown kept the pending items' results";
    SetEvent(Event);
    ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    Signal Probe; // work after a new start runs, the old items stay gone
    MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, TestCallback::Create([&](IMFAsyncResult*) { Probe.Raise(); }).Get(), nullptr);
    ASSERT_TRUE(Probe.WaitFor());
    MFShutdown();
    EXPECT_EQ(0u, Ran.Count());
    CloseHandle(Event);
}

TEST(AsyncResult, HoldsObjectStateAndStatus)
{
    CountedUnknown Object, State;
    auto Callback = TestCallback::Create([](IMFAsyncResult*) {});
    ComRef<IMFAsyncResult> Result;
    ASSERT_HR(S_OK, MFCreateAsyncResult(&Object, Callback.Get(), &State, Result.Put()));
    EXPECT_HR(S_OK, Result->GetStatus());
    Result->SetStatus(E_ABORT);
    EXPECT_HR(E_ABORT, Result->GetStatus());
    ComRef<IUnknown> Read;
    ASSERT_HR(S_OK, Result->GetObject(Read.Put()));
    EXPECT_EQ(&Object, Read.Get());
    ASSERT_HR(S_OK, Result->GetState(Read.Put()));
    EXPECT_EQ(&State, Read.Get());
    EXPECT_EQ(&State, Result->GetStateNoAddRef());
    Read.Reset();
    EXPECT_EQ(2u, State.References()) << "GetStateNoAddRef must not add a reference";

    ComRef<IMFAsyncResult> Bare;
    MFCreateAsyncResult(nullptr, Callback.Get(), nullptr, Bare.Put());
    EXPECT_HR(E_POINTER, Bare->GetObject(Read.Put()));
    EXPECT_HR(E_POINTER, Bare->GetState(Read.Put()));
    EXPECT_EQ(nullptr, Bare->GetStateNoAddRef());
}

// A waiting item's callback that queues work and then blocks until that work has run: the
// work, which would otherwise wait for the callback to return on its thread, is handed to
// another thread as the callback blocks, whichever way it blocks.
TEST_F(WorkQueue, WorkThatAWaitingItemQueuesRunsWhileTheItemBlocks)
{
    enum class Blocking
    {
        Handle,
        ContendedLock,
        ConditionVariable,
        Sleeping,
    };
    const std::pair<Blocking, const char*> Cases[] = {
        {Blocking::Handle, "a wait on an event"},
        {Blocking::ContendedLock, "a slim lock held elsewhere"},
        {Blocking::ConditionVariable, "a condition variable"},
        {Blocking::Sleeping, "Sleep"},
    };
    DWORD Capture = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Capture));
    m_Queues.push_back(Capture);
    for (const auto& [How, Name] : Cases)
    {
        SCOPED_TRACE(Name);
        HANDLE Trigger = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE Ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SRWLOCK Held = SRWLOCK_INIT, Guard = SRWLOCK_INIT;
        CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;
        std::atomic<bool> FollowUpRan{false};
        std::atomic<bool> SeenWhileBlocked{false};
        Signal Done;
        auto FollowUp = TestCallback::Create(
            [&](IMFAsyncResult*) {
                AcquireSRWLockExclusive(&Guard);
                FollowUpRan = true;
                ReleaseSRWLockExclusive(&Guard);
                WakeAllConditionVariable(&Changed);
                SetEvent(Ran);
            },
            Capture);
        auto First = TestCallback::Create(
            [&](IMFAsyncResult*) {
                EXPECT_HR(S_OK, MFPutWorkItem(Capture, FollowUp.Get(), nullptr));
                switch (How)
                {
                case Blocking::Handle:
                    SeenWhileBlocked = WaitForSingleObject(Ran, 5000) == WAIT_OBJECT_0;
                    break;
                case Blocking::ContendedLock:
                    AcquireSRWLockExclusive(&Held); // released once the follow-up ran
                    SeenWhileBlocked = FollowUpRan.load();
                    ReleaseSRWLockExclusive(&Held);
                    break;
                case Blocking::ConditionVariable:
                    AcquireSRWLockExclusive(&Guard);
                    if (!FollowUpRan)
                        SleepConditionVariableSRW(&Changed, &Guard, 5000, 0);
                    SeenWhileBlocked = FollowUpRan.load();
                    ReleaseSRWLockExclusive(&Guard);
                    break;
                case Blocking::Sleeping:
                    for (int Step = 0; Step < 500 && !FollowUpRan; ++Step)
                        Sleep(10);
                    SeenWhileBlocked = FollowUpRan.load();
                    break;
                }
                Done.Raise();
            },
            Capture);
        ComRef<IMFAsyncResult> Result;
        ASSERT_HR(S_OK, MFCreateAsyncResult(nullptr, First.Get(), nullptr, Result.Put()));
        if (How == Blocking::ContendedLock)
            AcquireSRWLockExclusive(&Held);
        MFWORKITEM_KEY Key = 0;
        ASSERT_HR(S_OK, MFPutWaitingWorkItem(Trigger, 0, Result.Get(), &Key));
        SetEvent(Trigger);
        if (How == Blocking::ContendedLock)
        {
            EXPECT_EQ(WaitForSingleObject(Ran, 5000), WAIT_OBJECT_0) << "the follow-up did not run while the item waited for the lock";
            ReleaseSRWLockExclusive(&Held);
        }
        ASSERT_TRUE(Done.WaitFor());
        EXPECT_TRUE(SeenWhileBlocked) << "the follow-up waited for the blocked item";
        EXPECT_EQ(WaitForSingleObject(Ran, 5000), WAIT_OBJECT_0);
        CloseHandle(Trigger);
        CloseHandle(Ran);
    }
}

namespace
{
    // Keeps the thread busy without blocking: a blocked item hands its follow-ups over.
    void Spin(std::chrono::milliseconds Time)
    {
        const auto End = std::chrono::steady_clock::now() + Time;
        while (std::chrono::steady_clock::now() < End)
        {
        }
    }
} // namespace

TEST_F(WorkQueue, WorkThatAnItemOfASharedQueueQueuesRunsOnItsThreadOnceItIsDone)
{
    DWORD Capture = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Capture));
    m_Queues.push_back(Capture);
    const DWORD Serial = AllocateSerial();
    const std::pair<DWORD, const char*> Cases[] = {
        {MFASYNC_CALLBACK_QUEUE_MULTITHREADED, "the multithreaded queue"},
        {Capture, "the same shared queue"},
        {Serial, "a serial queue"},
    };
    // An item that blocks, even on a lock it finds taken for a moment inside MFPutWorkItem,
    // hands its follow-ups to the pool, which is right; so a busy machine may spoil a round,
    // and each case gets a few. Without the hand-over after the item every round fails.
    for (const auto& [Target, Name] : Cases)
    {
        SCOPED_TRACE(Name);
        bool DoneBeforeFollowUp = false, SameThread = false;
        for (int Round = 0; Round < 5 && !(DoneBeforeFollowUp && SameThread); ++Round)
        {
            if (Round > 0)
                Sleep(20); // lets the pool's other threads go back to waiting
            std::atomic<bool> FirstDone{false};
            std::thread::id FirstThread, FollowUpThread;
            Signal Ran;
            auto FollowUp = TestCallback::Create([&](IMFAsyncResult*) {
                DoneBeforeFollowUp = FirstDone.load();
                FollowUpThread = std::this_thread::get_id();
                Ran.Raise();
            });
            auto First = TestCallback::Create([&](IMFAsyncResult*) {
                FirstThread = std::this_thread::get_id();
                EXPECT_HR(S_OK, MFPutWorkItem(Target, FollowUp.Get(), nullptr));
                Spin(std::chrono::milliseconds(30)); // long enough for another thread to start it
                FirstDone = true;
            });
            ASSERT_HR(S_OK, MFPutWorkItem(Capture, First.Get(), nullptr));
            ASSERT_TRUE(Ran.WaitFor()) << "the follow-up never ran";
            SameThread = FollowUpThread == FirstThread;
        }
        EXPECT_TRUE(DoneBeforeFollowUp) << "the follow-up started while the item still ran";
        EXPECT_TRUE(SameThread) << "another thread was woken for the follow-up";
    }
}

TEST_F(WorkQueue, FollowUpsOfASharedQueueItemThatWaitForEachOtherRunSideBySide)
{
    DWORD Capture = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Capture));
    m_Queues.push_back(Capture);
    // Some rounds: the first may find a thread that the pool was starting anyway.
    for (int Round = 0; Round < 3; ++Round)
    {
        SCOPED_TRACE(Round);
        HANDLE SecondRan = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> SeenBySecond{false};
        Signal Done;
        auto Second = TestCallback::Create([&](IMFAsyncResult*) { SetEvent(SecondRan); });
        auto FirstFollowUp = TestCallback::Create([&](IMFAsyncResult*) {
            // The thread that runs this one cannot run the other one too.
            SeenBySecond = WaitForSingleObject(SecondRan, 5000) == WAIT_OBJECT_0;
            Done.Raise();
        });
        auto Item = TestCallback::Create([&](IMFAsyncResult*) {
            EXPECT_HR(S_OK, MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, FirstFollowUp.Get(), nullptr));
            EXPECT_HR(S_OK, MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, Second.Get(), nullptr));
        });
        ASSERT_HR(S_OK, MFPutWorkItem(Capture, Item.Get(), nullptr));
        ASSERT_TRUE(Done.WaitFor());
        EXPECT_TRUE(SeenBySecond) << "the second follow-up waited behind the first";
        CloseHandle(SecondRan);
        if (!SeenBySecond)
            break;
    }
}

TEST_F(WorkQueue, ASerialQueueFedFromASharedQueueItemRunsItsItemsOneAtATimeInOrder)
{
    DWORD Capture = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Capture));
    m_Queues.push_back(Capture);
    const DWORD Serial = AllocateSerial();
    Recorder Seen;
    std::vector<ComRef<TestCallback>> Items;
    for (int Index = 0; Index < 6; ++Index)
        Items.push_back(Seen.Callback(Index));
    auto Feeder = TestCallback::Create([&](IMFAsyncResult*) {
        for (auto& Each : Items)
            EXPECT_HR(S_OK, MFPutWorkItem(Serial, Each.Get(), nullptr));
        Spin(std::chrono::milliseconds(5));
    });
    // Twice: fed by an item put on the queue, and by a waiting item that fired.
    ASSERT_HR(S_OK, MFPutWorkItem(Capture, Feeder.Get(), nullptr));
    ASSERT_TRUE(Seen.Done.WaitFor(6));
    HANDLE Trigger = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ComRef<IMFAsyncResult> Result;
    ASSERT_HR(S_OK, MFCreateAsyncResult(nullptr, Feeder.Get(), nullptr, Result.Put()));
    MFWORKITEM_KEY Key = 0;
    ASSERT_HR(S_OK, MFPutWaitingWorkItem(Trigger, 0, Result.Get(), &Key));
    ASSERT_TRUE(Seen.Done.WaitFor(12));
    std::lock_guard Lock(Seen.Mutex);
    EXPECT_EQ(Seen.Order, (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Seen.MostRunning.load(), 1) << "two items of the serial queue ran at once";
    CloseHandle(Trigger);
}
