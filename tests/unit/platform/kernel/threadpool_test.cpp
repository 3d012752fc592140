/*
 * Exercises the Win32 thread pool from outside: work items, waits on handles, timers, and waitable
 * timers whose expiry must not depend on which workers are busy. Callbacks report through their
 * context pointer, which is either a bare event or a record on the test's stack; the test blocks
 * on an event with a time limit and then reads what was recorded. Since those records die with the
 * test's scope, a test drains the object before closing it, or waits for an event that the pool
 * sets after the callback returned. The pool is shared by the whole process, so a test that pauses
 * it or shortens its idle timeout puts it back for the tests that follow.
 */
#include "kernel_test_support.h"

#include <standin/testing/thread_pool.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace KernelTest;

namespace
{
    // Carries what the shared callbacks saw to the test thread. The values are atomic because a
    // worker may write them while the test reads them.
    struct Record
    {
        std::atomic<int> Calls{0};
        std::atomic<DWORD> ThreadId{0};
        // Starts at a value that is neither WAIT_OBJECT_0 (0) nor WAIT_TIMEOUT (258), so a
        // callback that stored nothing can't pass for one that did.
        std::atomic<DWORD> Result{0xFFFFFFFF};
        // Auto-reset, so each successful wait uses up one signal and the same record can serve for
        // the next callback. Signals don't add up: two callbacks in quick succession may leave
        // just one, and the exact number has to come from Calls.
        UniqueHandle Called = NewEvent(false);
    };

    // The event is set last, so a test woken by it already sees the thread id and the count of
    // this call.
    void CALLBACK CountWork(PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WORK)
    {
        auto& Seen = *static_cast<Record*>(Context);
        Seen.ThreadId = GetCurrentThreadId();
        ++Seen.Calls;
        SetEvent(Seen.Called.get());
    }

    // Keeps only the latest wait result. It is stored before the event is set, so the woken test
    // doesn't read the value of an earlier call.
    void CALLBACK RecordWait(PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WAIT, TP_WAIT_RESULT Result)
    {
        auto& Seen = *static_cast<Record*>(Context);
        Seen.Result = Result;
        ++Seen.Calls;
        SetEvent(Seen.Called.get());
    }

    void CALLBACK CountTimer(PTP_CALLBACK_INSTANCE, PVOID Context, PTP_TIMER)
    {
        auto& Seen = *static_cast<Record*>(Context);
        ++Seen.Calls;
        SetEvent(Seen.Called.get());
    }

    // Win32 takes a negative due time as a span from now in units of 100 ns, 10,000 to the
    // millisecond: 30 gives -300000. Zero stays zero, which counts as an absolute time long past
    // and is therefore due at once.
    FILETIME Relative(LONGLONG Milliseconds)
    {
        return AsFileTime(-Milliseconds * 10000);
    }

    // Submits one work object three times with no wait in between. Submissions of the same object
    // add up instead of merging, so three calls are due.
    TEST(ThreadPoolWork, RunsOnAPoolThreadOncePerSubmission)
    {
        Record Seen;
        PTP_WORK Work = CreateThreadpoolWork(CountWork, &Seen, nullptr);
        ASSERT_NE(Work, nullptr);
        for (int Index = 0; Index < 3; ++Index)
            SubmitThreadpoolWork(Work);
        // FALSE lets queued callbacks run to their end. With TRUE, those not yet started would be
        // dropped and the count could stay below 3.
        WaitForThreadpoolWorkCallbacks(Work, FALSE);
        EXPECT_EQ(Seen.Calls.load(), 3) << "WaitForThreadpoolWorkCallbacks returned before every submission ran";
        EXPECT_NE(Seen.ThreadId.load(), GetCurrentThreadId());
        CloseThreadpoolWork(Work);
    }

    // A simple callback has no object that could be waited for, so the event given to
    // SetEventWhenCallbackReturns is the only sign of its end.
    TEST(ThreadPoolWork, ASimpleCallbackRunsAndSetsItsEventWhenItReturns)
    {
        // Static because the lambda must convert to a plain function pointer and so can't capture,
        // and its one context pointer already carries the event.
        static std::atomic<bool> Returned;
        // The static outlives the test, so a repeated run in the same process would otherwise
        // start with true.
        Returned = false;
        UniqueHandle Done = NewEvent(false);
        ASSERT_TRUE(TrySubmitThreadpoolCallback(
            [](PTP_CALLBACK_INSTANCE Instance, PVOID Context) {
                // Requested before the flag is set, but carried out only once the callback has
                // returned. If the event were set right here, the test could wake and still read
                // false.
                SetEventWhenCallbackReturns(Instance, static_cast<HANDLE>(Context));
                EXPECT_TRUE(CallbackMayRunLong(Instance)) << "a pool far from its cap says it has no spare worker";
                Returned = true;
            },
            Done.get(), nullptr));
        ASSERT_EQ(WaitForSingleObject(Done.get(), Generous), WAIT_OBJECT_0);
        EXPECT_TRUE(Returned.load());
    }

    // Blocking callbacks: each one must get a worker while the others still block.
    TEST(ThreadPoolWork, WorkersAreAddedWhileCallbacksBlockAndRetireWhenIdle)
    {
        // Being constexpr, it can be read inside the lambda below without a capture.
        constexpr int Blocked = 12;
        struct Shared
        {
            std::atomic<int> Started{0};
            UniqueHandle AllStarted = NewEvent(true);
            UniqueHandle Release = NewEvent(true);
        } State;
        PTP_WORK Work = CreateThreadpoolWork(
            [](PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WORK) {
                auto& Shared = *static_cast<decltype(State)*>(Context);
                // Each callback gets its own number from the increment, and the one that gets 12
                // sets the event. None leaves before Release is set or its time limit passes, so
                // reaching 12 means that twelve workers are inside the callback together.
                if (++Shared.Started == Blocked)
                    SetEvent(Shared.AllStarted.get());
                WaitForSingleObject(Shared.Release.get(), Generous);
            },
            &State, nullptr);
        for (int Index = 0; Index < Blocked; ++Index)
            SubmitThreadpoolWork(Work);
        // EXPECT rather than ASSERT: after a failure the test must still release the callbacks and
        // drain the work, because they use State on this stack.
        EXPECT_EQ(WaitForSingleObject(State.AllStarted.get(), Generous), WAIT_OBJECT_0)
            << "only " << State.Started.load() << " of " << Blocked << " blocking callbacks got a worker";
        EXPECT_GE(Standin::Testing::ThreadPoolWorkerCount(), size_t(Blocked));
        SetEvent(State.Release.get());
        WaitForThreadpoolWorkCallbacks(Work, FALSE);
        CloseThreadpoolWork(Work);

        // The short timeout brings retirement within the reach of the test. No event tells of a
        // worker's exit, so the count is polled every 10 ms, and the loop ends as soon as it falls
        // from 12 or more to 11.
        Standin::Testing::SetThreadPoolIdleTimeout(20);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Generous);
        while (Standin::Testing::ThreadPoolWorkerCount() >= size_t(Blocked) && std::chrono::steady_clock::now() < Deadline)
            Sleep(10);
        EXPECT_LT(Standin::Testing::ThreadPoolWorkerCount(), size_t(Blocked)) << "idle workers did not retire";
        Standin::Testing::SetThreadPoolIdleTimeout(10000);
    }

    // Holds one callback running, keeps five more submissions queued, and then waits with
    // cancellation. The running one must finish and the five must vanish, which leaves a count of
    // 1 out of 6.
    TEST(ThreadPoolWork, WaitForCallbacksCancelsPendingOnesAndWaitsForTheRunningOne)
    {
        struct Shared
        {
            std::atomic<int> Calls{0};
            std::atomic<bool> Returned{false};
            UniqueHandle Started = NewEvent(true);
            UniqueHandle Release = NewEvent(true);
        } State;
        PTP_WORK Work = CreateThreadpoolWork(
            [](PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WORK) {
                auto& Shared = *static_cast<decltype(State)*>(Context);
                ++Shared.Calls;
                SetEvent(Shared.Started.get());
                WaitForSingleObject(Shared.Release.get(), Generous);
                Shared.Returned = true;
            },
            &State, nullptr);
        SubmitThreadpoolWork(Work);
        // The first callback has to be running before the pool is paused; still queued, it would
        // be cancelled with the others.
        ASSERT_EQ(WaitForSingleObject(State.Started.get(), Generous), WAIT_OBJECT_0);
        // Keeps workers from picking up the next five submissions, which could otherwise start
        // before the cancelling wait is reached.
        Standin::Testing::PauseThreadPool();
        for (int Index = 0; Index < 5; ++Index)
            SubmitThreadpoolWork(Work);
        // The wait below blocks this thread until the running callback ends, so another thread has
        // to release it. The 50 ms delay keeps the callback blocked for a while, so a wait that
        // returns too early finds Returned still false.
        std::thread Releaser([&] {
            Sleep(50);
            SetEvent(State.Release.get());
        });
        WaitForThreadpoolWorkCallbacks(Work, TRUE);
        EXPECT_TRUE(State.Returned.load()) << "WaitForThreadpoolWorkCallbacks returned while a callback ran";
        Standin::Testing::ResumeThreadPool();
        Releaser.join();
        // With the pool running again, a submission that escaped the cancellation gets its chance
        // to run here and shows up in the count.
        WaitForThreadpoolWorkCallbacks(Work, FALSE);
        EXPECT_EQ(State.Calls.load(), 1) << "a cancelled submission ran";
        CloseThreadpoolWork(Work);
    }

    // The callback closes its own work object and goes on to use its Instance, which has to stay
    // valid until the callback returns. The test makes no call on Work after submitting it, since
    // the callback may already have closed it.
    TEST(ThreadPoolWork, CloseFromInsideItsCallbackIsAllowed)
    {
        UniqueHandle Done = NewEvent(false);
        PTP_WORK Work = CreateThreadpoolWork(
            [](PTP_CALLBACK_INSTANCE Instance, PVOID Context, PTP_WORK Self) {
                CloseThreadpoolWork(Self);
                SetEventWhenCallbackReturns(Instance, static_cast<HANDLE>(Context));
            },
            Done.get(), nullptr);
        SubmitThreadpoolWork(Work);
        EXPECT_EQ(WaitForSingleObject(Done.get(), Generous), WAIT_OBJECT_0);
    }

    // Closes the work object from the test thread while its callback is known to be inside. The
    // close must not wait for the callback: Release is set only after it, so a blocking close
    // would hold both until the callback's own time limit.
    TEST(ThreadPoolWork, CloseWhileItsCallbackRunsFreesItAfterTheCallback)
    {
        struct Shared
        {
            UniqueHandle Started = NewEvent(true);
            UniqueHandle Release = NewEvent(true);
            UniqueHandle Done = NewEvent(true);
        } State;
        PTP_WORK Work = CreateThreadpoolWork(
            [](PTP_CALLBACK_INSTANCE Instance, PVOID Context, PTP_WORK) {
                auto& Shared = *static_cast<decltype(State)*>(Context);
                SetEvent(Shared.Started.get());
                WaitForSingleObject(Shared.Release.get(), Generous);
                SetEventWhenCallbackReturns(Instance, Shared.Done.get());
            },
            &State, nullptr);
        SubmitThreadpoolWork(Work);
        ASSERT_EQ(WaitForSingleObject(State.Started.get(), Generous), WAIT_OBJECT_0);
        CloseThreadpoolWork(Work);
        SetEvent(State.Release.get());
        EXPECT_EQ(WaitForSingleObject(State.Done.get(), Generous), WAIT_OBJECT_0);
    }

    // An auto-reset event is cleared by the waiter it releases. The pool's wait has to do the same
    // as WaitForSingleObject would, so the event must read as unsignaled once the callback has
    // run.
    TEST(ThreadPoolWait, FiresOnSignalAndConsumesAnAutoResetEvent)
    {
        Record Seen;
        UniqueHandle Event = NewEvent(false);
        PTP_WAIT Wait = CreateThreadpoolWait(RecordWait, &Seen, nullptr);
        SetThreadpoolWait(Wait, Event.get(), nullptr);
        SetEvent(Event.get());
        ASSERT_EQ(WaitForSingleObject(Seen.Called.get(), Generous), WAIT_OBJECT_0);
        EXPECT_EQ(Seen.Result.load(), WAIT_OBJECT_0);
        EXPECT_FALSE(IsSignaled(Event.get())) << "the wait did not consume the auto-reset signal";
        WaitForThreadpoolWaitCallbacks(Wait, FALSE);
        CloseThreadpoolWait(Wait);
    }

    TEST(ThreadPoolWait, FiresOncePerSet)
    {
        Record Seen;
        // Signaled from the start and never reset, so only the one-shot nature of the wait keeps
        // the count at 1 until the second Set.
        UniqueHandle Event = NewEvent(true, true);
        PTP_WAIT Wait = CreateThreadpoolWait(RecordWait, &Seen, nullptr);
        SetThreadpoolWait(Wait, Event.get(), nullptr);
        ASSERT_EQ(WaitForSingleObject(Seen.Called.get(), Generous), WAIT_OBJECT_0);
        // A surplus callback already under way finishes here and is counted before the check.
        WaitForThreadpoolWaitCallbacks(Wait, FALSE);
        EXPECT_EQ(Seen.Calls.load(), 1) << "a still signaled manual-reset event fired the wait again without a new Set";
        SetThreadpoolWait(Wait, Event.get(), nullptr);
        ASSERT_EQ(WaitForSingleObject(Seen.Called.get(), Generous), WAIT_OBJECT_0);
        WaitForThreadpoolWaitCallbacks(Wait, FALSE);
        EXPECT_EQ(Seen.Calls.load(), 2);
        CloseThreadpoolWait(Wait);
    }

    // One row of the timeout test. Milliseconds counts from now in both forms; Absolute selects
    // whether it is handed over as a point in system time or as a negative span.
    struct TimeoutCase
    {
        const char* Name;
        bool Absolute;
        LONGLONG Milliseconds;
    };

    // Empty, as it only ties the parameter type to TEST_P.
    class ThreadPoolWaitTimeouts : public testing::TestWithParam<TimeoutCase>
    {
    };

    // Nothing sets the event, so the timeout is the only thing that can make the wait fire.
    TEST_P(ThreadPoolWaitTimeouts, FireWithWaitTimeout)
    {
        const TimeoutCase Case = GetParam();
        Record Seen;
        UniqueHandle Event = NewEvent(false);
        PTP_WAIT Wait = CreateThreadpoolWait(RecordWait, &Seen, nullptr);
        // For 30 ms the absolute form is the current system time plus 300000 units of 100 ns, and
        // the relative form is -300000.
        FILETIME Timeout = Case.Absolute ? AsFileTime(SystemTimeNow() + Case.Milliseconds * 10000) : Relative(Case.Milliseconds);
        SetThreadpoolWait(Wait, Event.get(), &Timeout);
        ASSERT_EQ(WaitForSingleObject(Seen.Called.get(), Generous), WAIT_OBJECT_0) << Case.Name << ": the wait never fired";
        EXPECT_EQ(Seen.Result.load(), WAIT_TIMEOUT) << Case.Name;
        WaitForThreadpoolWaitCallbacks(Wait, FALSE);
        CloseThreadpoolWait(Wait);
    }

    // The zero row passes a pointer to a FILETIME of 0, which differs from a null pointer: null
    // waits without limit, zero times out at once if the object isn't signaled.
    INSTANTIATE_TEST_SUITE_P(Cases, ThreadPoolWaitTimeouts,
                             testing::Values(TimeoutCase{"relative", false, 30}, TimeoutCase{"absolute", true, 30},
                                             TimeoutCase{"zero", false, 0}),
                             CaseName());

    // Uses the Ex form for cancelling because SetThreadpoolWait returns nothing, while this one
    // tells whether a pending wait was replaced.
    TEST(ThreadPoolWait, ANullHandleCancelsThePendingWait)
    {
        Record Seen;
        UniqueHandle Event = NewEvent(false);
        PTP_WAIT Wait = CreateThreadpoolWait(RecordWait, &Seen, nullptr);
        SetThreadpoolWait(Wait, Event.get(), nullptr);
        EXPECT_TRUE(SetThreadpoolWaitEx(Wait, nullptr, nullptr, nullptr)) << "a pending wait was not reported cancelled";
        EXPECT_FALSE(SetThreadpoolWaitEx(Wait, nullptr, nullptr, nullptr)) << "nothing was pending the second time";
        // Signaled only after the cancellation, so a wait that was still registered would betray
        // itself twice: by a call and by a consumed signal.
        SetEvent(Event.get());
        WaitForThreadpoolWaitCallbacks(Wait, FALSE);
        EXPECT_EQ(Seen.Calls.load(), 0) << "a cancelled wait fired";
        EXPECT_TRUE(IsSignaled(Event.get())) << "a cancelled wait consumed the signal";
        CloseThreadpoolWait(Wait);
    }

    TEST(ThreadPoolWait, ManyPendingWaitsHoldNoThreadEachAndAllFire)
    {
        constexpr int Waits = 200;
        struct Shared
        {
            std::atomic<int> Fired{0};
            UniqueHandle AllFired = NewEvent(true);
        } State;
        std::vector<UniqueHandle> Events;
        std::vector<PTP_WAIT> Pending;
        // Taken before the first wait is set, so that threads added on behalf of the waits show up
        // in the difference.
        const int ThreadsBefore = ThreadCount();
        for (int Index = 0; Index < Waits; ++Index)
        {
            Events.push_back(NewEvent(false));
            Pending.push_back(CreateThreadpoolWait(
                [](PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WAIT, TP_WAIT_RESULT Result) {
                    auto& Shared = *static_cast<decltype(State)*>(Context);
                    // The result is tested first, so a callback with another result isn't counted.
                    // The increment that reaches 200 sets the event.
                    if (Result == WAIT_OBJECT_0 && ++Shared.Fired == Waits)
                        SetEvent(Shared.AllFired.get());
                },
                &State, nullptr));
            SetThreadpoolWait(Pending.back(), Events.back().get(), nullptr);
        }
        // The bound leaves room for a few new pool threads, while a thread for each wait would add
        // 200.
        EXPECT_LT(ThreadCount() - ThreadsBefore, 10) << "pending waits hold threads";
        for (auto& Event : Events)
            SetEvent(Event.get());
        EXPECT_EQ(WaitForSingleObject(State.AllFired.get(), Generous), WAIT_OBJECT_0) << State.Fired.load() << " of " << Waits << " fired";
        // Drained and closed here, while the events and State still exist; both are destroyed at
        // the end of the test's scope.
        for (PTP_WAIT Wait : Pending)
        {
            WaitForThreadpoolWaitCallbacks(Wait, FALSE);
            CloseThreadpoolWait(Wait);
        }
    }

    // The same rule as for work objects: Instance must outlast the wait that its callback closes,
    // and the test leaves Wait alone once the event is set.
    TEST(ThreadPoolWait, CloseFromInsideItsCallbackIsAllowed)
    {
        UniqueHandle Event = NewEvent(false), Done = NewEvent(false);
        PTP_WAIT Wait = CreateThreadpoolWait(
            [](PTP_CALLBACK_INSTANCE Instance, PVOID Context, PTP_WAIT Self, TP_WAIT_RESULT) {
                CloseThreadpoolWait(Self);
                SetEventWhenCallbackReturns(Instance, static_cast<HANDLE>(Context));
            },
            Done.get(), nullptr);
        SetThreadpoolWait(Wait, Event.get(), nullptr);
        SetEvent(Event.get());
        EXPECT_EQ(WaitForSingleObject(Done.get(), Generous), WAIT_OBJECT_0);
    }

    TEST(ThreadPoolWait, FiresWhenAWaitedThreadEnds)
    {
        Record Seen;
        UniqueHandle Release = NewEvent(true);
        UniqueHandle Thread(CreateThread(
            nullptr, 0, [](LPVOID Context) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(Context), Generous); },
            Release.get(), 0, nullptr));
        PTP_WAIT Wait = CreateThreadpoolWait(RecordWait, &Seen, nullptr);
        // Set while the thread is still held by Release, so it is the thread's end that fires the
        // wait and not a handle that was signaled beforehand.
        SetThreadpoolWait(Wait, Thread.get(), nullptr);
        SetEvent(Release.get());
        ASSERT_EQ(WaitForSingleObject(Seen.Called.get(), Generous), WAIT_OBJECT_0) << "the thread's end did not fire the wait";
        EXPECT_EQ(Seen.Result.load(), WAIT_OBJECT_0);
        WaitForThreadpoolWaitCallbacks(Wait, FALSE);
        CloseThreadpoolWait(Wait);
    }

    // The loopback audio stream's pattern: each expiry of a periodic auto-reset timer runs the
    // callback, which sets the wait again for the next one.
    TEST(ThreadPoolWait, AWaitSetAgainInItsCallbackFollowsAPeriodicTimer)
    {
        struct Shared
        {
            std::atomic<int> Expiries{0};
            // A plain copy for the callback; the UniqueHandle of the same name in the test owns
            // the timer.
            HANDLE Timer = nullptr;
            UniqueHandle Enough = NewEvent(true);
        } State;
        // FALSE makes it auto-reset: a wait that fires clears it, so the wait set again in the
        // callback needs a new expiry instead of finding the old one.
        UniqueHandle Timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        State.Timer = Timer.get();
        PTP_WAIT Wait = CreateThreadpoolWait(
            [](PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WAIT Self, TP_WAIT_RESULT Result) {
                auto& Shared = *static_cast<decltype(State)*>(Context);
                if (Result != WAIT_OBJECT_0)
                    return;
                // The fifth expiry doesn't set the wait again. That ends the chain, so no callback
                // is pending when the test drains and closes the wait.
                if (++Shared.Expiries == 5)
                    SetEvent(Shared.Enough.get());
                else
                    SetThreadpoolWait(Self, Shared.Timer, nullptr);
            },
            &State, nullptr);
        SetThreadpoolWait(Wait, Timer.get(), nullptr);
        // The first expiry comes after 2 ms and the next ones every 2 ms, so the fifth is due
        // after about 10 ms. If a callback runs late, expiries may merge into one signal, which
        // only delays the count.
        const LARGE_INTEGER Due = RelativeMilliseconds(2);
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 2, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(State.Enough.get(), Generous), WAIT_OBJECT_0) << State.Expiries.load() << " expiries arrived";
        CancelWaitableTimer(Timer.get());
        WaitForThreadpoolWaitCallbacks(Wait, FALSE);
        CloseThreadpoolWait(Wait);
    }

    TEST(ThreadPoolTimer, APeriodicTimerFiresRepeatedlyUntilStopped)
    {
        Record Seen;
        PTP_TIMER Timer = CreateThreadpoolTimer(CountTimer, &Seen, nullptr);
        EXPECT_FALSE(IsThreadpoolTimerSet(Timer));
        FILETIME Due = Relative(5);
        SetThreadpoolTimer(Timer, &Due, 5, 0);
        EXPECT_TRUE(IsThreadpoolTimerSet(Timer));
        // Each successful wait uses up a signal that one callback set, so three of them prove at
        // least three calls. More may have run with merged signals, which is why the count below
        // is checked with GE.
        for (int Expiry = 0; Expiry < 3; ++Expiry)
            ASSERT_EQ(WaitForSingleObject(Seen.Called.get(), Generous), WAIT_OBJECT_0) << "expiry " << Expiry << " never came";
        // A null due time stops the timer. A callback may still be queued or running at this
        // point, so the drain that follows has to come before Seen goes away.
        SetThreadpoolTimer(Timer, nullptr, 0, 0);
        EXPECT_FALSE(IsThreadpoolTimerSet(Timer));
        WaitForThreadpoolTimerCallbacks(Timer, TRUE);
        EXPECT_GE(Seen.Calls.load(), 3);
        CloseThreadpoolTimer(Timer);
    }

    TEST(ThreadPoolTimer, AnAbsoluteDueTimeFiresOnceAndStaysSet)
    {
        Record Seen;
        PTP_TIMER Timer = CreateThreadpoolTimer(CountTimer, &Seen, nullptr);
        // 20 ms are 200000 units of 100 ns on top of the current system time. With a period of 0
        // below, the timer fires once.
        FILETIME Due = AsFileTime(SystemTimeNow() + 20 * 10000);
        SetThreadpoolTimer(Timer, &Due, 0, 0);
        ASSERT_EQ(WaitForSingleObject(Seen.Called.get(), Generous), WAIT_OBJECT_0);
        WaitForThreadpoolTimerCallbacks(Timer, FALSE);
        EXPECT_EQ(Seen.Calls.load(), 1);
        EXPECT_TRUE(IsThreadpoolTimerSet(Timer)) << "set means the last due time given was not null";
        CloseThreadpoolTimer(Timer);
    }

    // The timer's callback closes the timer it was called for and then uses Instance. The test
    // doesn't touch Timer after setting it, because the callback can close it at any moment from
    // then on.
    TEST(ThreadPoolTimer, CloseFromInsideItsCallbackStopsIt)
    {
        UniqueHandle Done = NewEvent(false);
        PTP_TIMER Timer = CreateThreadpoolTimer(
            [](PTP_CALLBACK_INSTANCE Instance, PVOID Context, PTP_TIMER Self) {
                CloseThreadpoolTimer(Self);
                SetEventWhenCallbackReturns(Instance, static_cast<HANDLE>(Context));
            },
            Done.get(), nullptr);
        FILETIME Due = Relative(1);
        SetThreadpoolTimer(Timer, &Due, 0, 0);
        EXPECT_EQ(WaitForSingleObject(Done.get(), Generous), WAIT_OBJECT_0);
    }

    // Runs one callback and waits until it returned, so that an idle worker is there.
    void LeaveAnIdleWorker()
    {
        UniqueHandle Returned = NewEvent(false);
        // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper:
        // the calling test goes on.
        ASSERT_TRUE(TrySubmitThreadpoolCallback(
            [](PTP_CALLBACK_INSTANCE Instance, PVOID Context) { SetEventWhenCallbackReturns(Instance, static_cast<HANDLE>(Context)); },
            Returned.get(), nullptr));
        ASSERT_EQ(WaitForSingleObject(Returned.get(), Generous), WAIT_OBJECT_0);
        Sleep(20); // the worker is back waiting
    }

    TEST(ThreadPoolTimekeeping, ATimerExpiresOnTimeWhileEveryWorkerIsBlockedInACallback)
    {
        struct Shared
        {
            std::atomic<int> Started{0};
            // Needs no atomic: it is written before the first submission and only read afterwards.
            // With 3 workers, for example, it becomes 5.
            int Blocked = 0;
            UniqueHandle AllStarted = NewEvent(true);
            UniqueHandle Release = NewEvent(true);
        } State;
        // More blocking callbacks than there are workers: none is left idle to keep time.
        State.Blocked = int(Standin::Testing::ThreadPoolWorkerCount()) + 2;
        PTP_WORK Work = CreateThreadpoolWork(
            [](PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WORK) {
                auto& Shared = *static_cast<decltype(State)*>(Context);
                if (++Shared.Started == Shared.Blocked)
                    SetEvent(Shared.AllStarted.get());
                WaitForSingleObject(Shared.Release.get(), Generous);
            },
            &State, nullptr);
        for (int Index = 0; Index < State.Blocked; ++Index)
            SubmitThreadpoolWork(Work);
        ASSERT_EQ(WaitForSingleObject(State.AllStarted.get(), Generous), WAIT_OBJECT_0);
        UniqueHandle Timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        const LARGE_INTEGER Due = RelativeMilliseconds(20);
        // Timed from before the timer is set: the due time counts from inside the call.
        const auto Start = std::chrono::steady_clock::now();
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 0, nullptr, nullptr, FALSE));
        // 2000 ms is a hundred times the due time, so a slow machine passes while a timer that
        // nobody watches fails.
        EXPECT_EQ(WaitForSingleObject(Timer.get(), 2000), WAIT_OBJECT_0) << "no thread kept time while every worker was busy";
        // Lets the measured span fall up to 1 ms short of the 20 ms asked for.
        EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(19)) << "the timer expired early";
        SetEvent(State.Release.get());
        WaitForThreadpoolWorkCallbacks(Work, FALSE);
        CloseThreadpoolWork(Work);
    }

    // The order matters. The later timer is set before the worker goes idle, so its 60 seconds are
    // what the worker sleeps towards; the sooner timer then has to cut that sleep short to expire
    // within the 2 seconds allowed.
    TEST(ThreadPoolTimekeeping, AnEarlierDeadlineWakesTheWorkerThatWaitsForALaterOne)
    {
        UniqueHandle Later(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        const LARGE_INTEGER LaterDue = RelativeMilliseconds(60000);
        ASSERT_TRUE(SetWaitableTimer(Later.get(), &LaterDue, 0, nullptr, nullptr, FALSE));
        LeaveAnIdleWorker(); // it now waits for the later timer
        UniqueHandle Sooner(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        const LARGE_INTEGER SoonerDue = RelativeMilliseconds(30);
        ASSERT_TRUE(SetWaitableTimer(Sooner.get(), &SoonerDue, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(Sooner.get(), 2000), WAIT_OBJECT_0) << "the sooner timer waited for the later one";
        // A zero timeout only polls: waking early for the sooner timer must not expire the later
        // one as well.
        EXPECT_EQ(WaitForSingleObject(Later.get(), 0), DWORD(WAIT_TIMEOUT));
        ASSERT_TRUE(CancelWaitableTimer(Later.get()));
    }

    // Shrinks the pool until at most one worker is left, with a timer 60 seconds away, and then
    // submits work. The work must start within 2 seconds, so it can't be left to wait until that
    // deadline wakes the worker.
    TEST(ThreadPoolTimekeeping, WorkQueuedWhileTheOnlyIdleWorkerKeepsTimeStartsAtOnce)
    {
        UniqueHandle Later(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        const LARGE_INTEGER LaterDue = RelativeMilliseconds(60000);
        ASSERT_TRUE(SetWaitableTimer(Later.get(), &LaterDue, 0, nullptr, nullptr, FALSE));
        LeaveAnIdleWorker();
        // Other idle workers retire; the one that keeps time for the pending timer stays.
        Standin::Testing::SetThreadPoolIdleTimeout(20);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Generous);
        while (Standin::Testing::ThreadPoolWorkerCount() > 1 && std::chrono::steady_clock::now() < Deadline)
            Sleep(10);
        Standin::Testing::SetThreadPoolIdleTimeout(10000);
        EXPECT_LE(Standin::Testing::ThreadPoolWorkerCount(), size_t(1));
        Record Seen;
        PTP_WORK Work = CreateThreadpoolWork(CountWork, &Seen, nullptr);
        SubmitThreadpoolWork(Work);
        EXPECT_EQ(WaitForSingleObject(Seen.Called.get(), 2000), WAIT_OBJECT_0) << "the work waited for the timekeeper's deadline";
        WaitForThreadpoolWorkCallbacks(Work, FALSE);
        CloseThreadpoolWork(Work);
        ASSERT_TRUE(CancelWaitableTimer(Later.get()));
    }
} // namespace
