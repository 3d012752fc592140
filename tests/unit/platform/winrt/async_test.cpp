// IAsyncAction and IAsyncOperation<TResult> as coroutines: where they run, how they end,
// and how their results, failures and cancellation reach the caller.
#include <winrt/Windows.Foundation.h>
#include <wil/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;
using winrt::Windows::Foundation::AsyncStatus;
using winrt::Windows::Foundation::IAsyncAction;
using winrt::Windows::Foundation::IAsyncOperation;
using winrt::Windows::Foundation::TimeSpan;

namespace
{
    // A bound on every wait of these tests, so that a fault fails a test instead of hanging it.
    constexpr TimeSpan Patience = std::chrono::seconds(30);
    // The same bound as Patience, 30 * 1000, in the milliseconds that the wil event waits take.
    // Change both together.
    constexpr DWORD PatienceMilliseconds = 30'000;

    // Thread ids noted by a coroutine on its way. Zero means that the point was not reached, since
    // a running thread never has the id 0.
    struct Threads
    {
        DWORD Start = 0;
        DWORD AfterWait = 0;
    };

    // The frame stores only the handle and a reference, so the caller must keep both the event and
    // Seen alive until the coroutine has ended.
    IAsyncAction WaitForSignal(HANDLE Signal, Threads& Seen)
    {
        Seen.Start = GetCurrentThreadId();
        co_await winrt::resume_on_signal(Signal);
        Seen.AfterWait = GetCurrentThreadId();
    }

    IAsyncOperation<int32_t> ValueAfterSignal(HANDLE Signal, int32_t Value)
    {
        co_await winrt::resume_on_signal(Signal);
        co_return Value;
    }

    // Contains no co_await, so the operation is already complete when the call returns. The tests
    // use it wherever they need a finished operation.
    IAsyncOperation<int32_t> ValueAtOnce(int32_t Value)
    {
        co_return Value;
    }

    TEST(AsyncTest, StartsOnTheCallersThreadAndContinuesOnAPoolThreadAfterAWait)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        Threads Seen;
        IAsyncAction Action = WaitForSignal(Signal.get(), Seen);
        // The event is not set yet, so the coroutine is suspended and these fields can be read
        // without racing against it.
        EXPECT_EQ(Seen.Start, GetCurrentThreadId()) << "the coroutine must start inside the call";
        EXPECT_EQ(Seen.AfterWait, 0u) << "the coroutine must stop at its first wait";
        EXPECT_EQ(Action.Status(), AsyncStatus::Started);

        Signal.SetEvent();
        // Blocks until the coroutine has ended, and only then is AfterWait read again. This thread
        // is busy waiting here, so the rest of the coroutine must have run on another one.
        Action.get();
        EXPECT_EQ(Action.Status(), AsyncStatus::Completed);
        EXPECT_NE(Seen.AfterWait, 0u);
        EXPECT_NE(Seen.AfterWait, GetCurrentThreadId()) << "after the wait it continues on a thread-pool thread";
    }

    TEST(AsyncTest, AlreadySignalledHandleContinuesAtOnceOnTheSameThread)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset | wil::EventOptions::Signaled);
        Threads Seen;
        // The event is set beforehand, so the wait does not suspend. The status can be checked
        // straight after the call, with no get() in between.
        IAsyncAction Action = WaitForSignal(Signal.get(), Seen);
        EXPECT_EQ(Action.Status(), AsyncStatus::Completed) << "nothing to wait for: the call runs the whole coroutine";
        EXPECT_EQ(Seen.AfterWait, GetCurrentThreadId());
    }

    TEST(AsyncTest, GetReturnsTheOperationsValue)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        IAsyncOperation<int32_t> Operation = ValueAfterSignal(Signal.get(), 1234);
        // GetResults() does not wait as get() does; on a running operation it throws.
        EXPECT_THROW(Operation.GetResults(), winrt::hresult_illegal_method_call) << "no results before the end";
        Signal.SetEvent();
        EXPECT_EQ(Operation.get(), 1234);
        EXPECT_EQ(Operation.GetResults(), 1234);
        EXPECT_EQ(Operation.ErrorCode(), S_OK);
    }

    // Operation is taken by value, so the frame holds its own reference to it while waiting. Value
    // and Thread are references to the caller's variables, which must outlive the coroutine.
    IAsyncAction AwaitOperation(IAsyncOperation<int32_t> Operation, int32_t& Value, DWORD& Thread)
    {
        Value = co_await Operation;
        Thread = GetCurrentThreadId();
    }

    TEST(AsyncTest, AwaitingACompletedOperationGoesOnAtOnce)
    {
        int32_t Value = 0;
        DWORD Thread = 0;
        // ValueAtOnce(7) is complete before AwaitOperation starts, so the co_await has nothing to
        // wait for and the whole chain runs inside this call.
        IAsyncAction Action = AwaitOperation(ValueAtOnce(7), Value, Thread);
        EXPECT_EQ(Action.Status(), AsyncStatus::Completed);
        EXPECT_EQ(Value, 7);
        EXPECT_EQ(Thread, GetCurrentThreadId());
    }

    IAsyncOperation<int32_t> ValueAfterSignalOnThread(HANDLE Signal, DWORD& Thread)
    {
        co_await winrt::resume_on_signal(Signal);
        Thread = GetCurrentThreadId();
        co_return 99;
    }

    TEST(AsyncTest, AwaitingAPendingOperationResumesOnTheThreadThatCompletedIt)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        DWORD ChildThread = 0;
        int32_t Value = 0;
        DWORD ParentThread = 0;
        // The parent runs up to its co_await and stops there, because the child is itself stopped
        // at the signal. Both are therefore pending when the call returns.
        IAsyncAction Action = AwaitOperation(ValueAfterSignalOnThread(Signal.get(), ChildThread), Value, ParentThread);
        EXPECT_EQ(Action.Status(), AsyncStatus::Started);
        Signal.SetEvent();
        Action.get();
        EXPECT_EQ(Value, 99);
        // Equal ids show that the end of the child resumed the parent directly, without a hop to
        // another pool thread.
        EXPECT_EQ(ParentThread, ChildThread);
        EXPECT_NE(ParentThread, GetCurrentThreadId());
    }

    // The co_await makes this a coroutine, so the exception is caught by its promise and stored in
    // the action. The caller meets it on get() or co_await, not on the call.
    IAsyncAction FailAfterSignal(HANDLE Signal, HRESULT Code)
    {
        co_await winrt::resume_on_signal(Signal);
        throw winrt::hresult_error(Code, L"inner failure");
    }

    // Has no handler of its own: the co_await rethrows the inner failure, which ends this
    // operation as well, and the co_return is not reached.
    IAsyncOperation<int32_t> Middle(HANDLE Signal, HRESULT Code)
    {
        co_await FailAfterSignal(Signal, Code);
        co_return 1;
    }

    IAsyncAction Outer(HANDLE Signal, HRESULT Code, bool& ReachedEnd)
    {
        co_await Middle(Signal, Code);
        ReachedEnd = true;
    }

    TEST(AsyncTest, FailurePropagatesThroughTwoLevelsWithItsCode)
    {
        constexpr HRESULT Code = HRESULT(0x80FF0123);
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        bool ReachedEnd = false;
        // The failure starts in FailAfterSignal, is rethrown by the co_await in Middle, then by
        // the one in Outer, and finally by get() below.
        IAsyncAction Action = Outer(Signal.get(), Code, ReachedEnd);
        Signal.SetEvent();
        try
        {
            Action.get();
            ADD_FAILURE() << "get() of a failed operation did not throw";
        }
        catch (const winrt::hresult_error& Error)
        {
            EXPECT_EQ(Error.code(), Code);
            // Comparing the code alone would not notice an error rebuilt from its HRESULT on the
            // way, which would have lost this text.
            EXPECT_EQ(Error.message(), L"inner failure") << "the failure travels as the object it was";
        }
        EXPECT_FALSE(ReachedEnd);
        EXPECT_EQ(Action.Status(), AsyncStatus::Error);
        EXPECT_EQ(Action.ErrorCode(), Code);
    }

    TEST(AsyncTest, FailureBeforeTheFirstWaitIsKeptForTheCaller)
    {
        // With the event already set, the throw happens on this thread while FailAfterSignal is
        // still being called, which is the case under test.
        wil::unique_event Signal(wil::EventOptions::ManualReset | wil::EventOptions::Signaled);
        IAsyncAction Action = FailAfterSignal(Signal.get(), E_ACCESSDENIED);
        EXPECT_EQ(Action.Status(), AsyncStatus::Error) << "the call itself must not throw";
        EXPECT_EQ(Action.ErrorCode(), E_ACCESSDENIED);
        EXPECT_THROW(Action.get(), winrt::hresult_error);
    }

    // ReachedEnd tells whether the code after the wait ran. The tests of cancellation expect it to
    // stay false, those of normal completion expect true.
    IAsyncAction WaitThenMark(HANDLE Signal, bool& ReachedEnd)
    {
        co_await winrt::resume_on_signal(Signal);
        ReachedEnd = true;
    }

    TEST(AsyncTest, CancelledOperationEndsAtItsNextAwaitWithTheCancellationError)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        bool ReachedEnd = false;
        IAsyncAction Action = WaitThenMark(Signal.get(), ReachedEnd);
        Action.Cancel();
        // The status changes within Cancel() itself, before the signal is set and before anyone
        // has waited for the coroutine.
        EXPECT_EQ(Action.Status(), AsyncStatus::Canceled);
        // Set so that the wait cannot hold the coroutine back. It would finish normally now, were
        // it not for the cancellation found at the await.
        Signal.SetEvent();
        try
        {
            Action.get();
            ADD_FAILURE() << "get() of a cancelled operation did not throw";
        }
        catch (const winrt::hresult_canceled& Error)
        {
            EXPECT_EQ(Error.code(), HRESULT(0x800704C7));
        }
        EXPECT_FALSE(ReachedEnd) << "the code after the await must not run";
        EXPECT_EQ(Action.Status(), AsyncStatus::Canceled);
        EXPECT_EQ(Action.ErrorCode(), HRESULT(0x800704C7));
    }

    // Shares Inner with the caller, who can thus watch the awaited action while this one is being
    // cancelled.
    IAsyncAction AwaitAction(IAsyncAction Inner)
    {
        co_await Inner;
    }

    TEST(AsyncTest, CancellingAnAwaitingOperationCancelsTheAwaitedOne)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        bool ReachedEnd = false;
        IAsyncAction Inner = WaitThenMark(Signal.get(), ReachedEnd);
        IAsyncAction Outer = AwaitAction(Inner);
        Outer.Cancel();
        // Only Outer was cancelled and the signal is still unset, so Inner's status can only have
        // come from the cancellation being passed on.
        EXPECT_EQ(Inner.Status(), AsyncStatus::Canceled);
        Signal.SetEvent();
        // Both get() calls wait for their coroutine to end, so that neither still uses Signal or
        // ReachedEnd when these go out of scope.
        EXPECT_THROW(Outer.get(), winrt::hresult_canceled);
        EXPECT_THROW(Inner.get(), winrt::hresult_canceled);
        EXPECT_FALSE(ReachedEnd);
    }

    TEST(AsyncTest, CancelAfterTheEndChangesNothing)
    {
        IAsyncOperation<int32_t> Operation = ValueAtOnce(5);
        // The operation completed inside the call, so the cancellation comes too late: the status
        // stays Completed and the value 5 can still be fetched.
        Operation.Cancel();
        EXPECT_EQ(Operation.Status(), AsyncStatus::Completed);
        EXPECT_EQ(Operation.get(), 5);
    }

    // Turns the bool of the timed wait into a result, 1 for signalled and 0 for timed out, and
    // notes the thread on which the coroutine went on.
    IAsyncOperation<int32_t> SignalledWithin(HANDLE Signal, TimeSpan Timeout, DWORD& Thread)
    {
        const bool Signalled = co_await winrt::resume_on_signal(Signal, Timeout);
        Thread = GetCurrentThreadId();
        co_return Signalled ? 1 : 0;
    }

    TEST(AsyncTest, ResumeOnSignalTimesOutWithFalse)
    {
        wil::unique_event NeverSet(wil::EventOptions::ManualReset);
        DWORD Thread = 0;
        // Nobody sets this event, so the 20 ms must run out. The wait then yields false and the
        // operation returns 0 without an error.
        IAsyncOperation<int32_t> Operation = SignalledWithin(NeverSet.get(), std::chrono::milliseconds(20), Thread);
        EXPECT_EQ(Operation.get(), 0);
        EXPECT_NE(Thread, GetCurrentThreadId()) << "a timed-out wait also continues on a thread-pool thread";
    }

    TEST(AsyncTest, ResumeOnSignalWithinTheTimeOutGivesTrue)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        DWORD Thread = 0;
        // The long limit keeps a slow machine from timing out between this call and SetEvent().
        IAsyncOperation<int32_t> Operation = SignalledWithin(Signal.get(), Patience, Thread);
        Signal.SetEvent();
        EXPECT_EQ(Operation.get(), 1);
    }

    TEST(AsyncTest, ZeroTimeOutOnlyTestsTheHandle)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        DWORD Thread = 0;
        IAsyncOperation<int32_t> Operation = SignalledWithin(Signal.get(), TimeSpan::zero(), Thread);
        // A zero limit does not suspend: the handle is tested on the calling thread and the
        // coroutine runs to its end inside the call. The event is unset, hence the result 0.
        EXPECT_EQ(Operation.Status(), AsyncStatus::Completed);
        EXPECT_EQ(Operation.GetResults(), 0);
        EXPECT_EQ(Thread, GetCurrentThreadId());
    }

    TEST(AsyncTest, WaitOnAnInvalidHandleFailsInsteadOfHanging)
    {
        Threads Seen;
        IAsyncAction Action = WaitForSignal(reinterpret_cast<HANDLE>(0x7FFFFFF0), Seen);
        // A bounded wait instead of get(), because a wait that never ends is just the fault this
        // test looks for.
        ASSERT_EQ(Action.wait_for(Patience), AsyncStatus::Error);
        EXPECT_EQ(Action.ErrorCode(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
        // Still zero, so the failure was thrown out of the co_await and the line after it did not
        // run.
        EXPECT_EQ(Seen.AfterWait, 0u);
    }

    TEST(AsyncTest, AutoResetSignalIsConsumedByTheWait)
    {
        // None means neither manual reset nor initially signalled, so a single successful wait
        // takes the signal away again.
        wil::unique_event Signal(wil::EventOptions::None);
        Threads Seen;
        IAsyncAction Action = WaitForSignal(Signal.get(), Seen);
        Signal.SetEvent();
        Action.get();
        EXPECT_FALSE(Signal.is_signaled()) << "the wait must consume an auto-reset event's signal";
    }

    // Shared by the handler and the test thread. The handler writes the plain fields first and
    // sets m_HandlerDone last; the test reads them only after waiting for that event. When the
    // handler runs on the test's own thread, no wait is needed.
    class CompletionTest : public testing::Test
    {
    protected:
        wil::unique_event m_Signal{wil::EventOptions::ManualReset};
        wil::unique_event m_HandlerDone{wil::EventOptions::ManualReset};
        std::atomic<int> m_Calls{0};
        // Started is not a final status, so a handler that was never called shows up in the
        // comparison.
        AsyncStatus m_Status = AsyncStatus::Started;
        DWORD m_HandlerThread = 0;
    };

    TEST_F(CompletionTest, HandlerIsCalledOnceWithTheFinalStatus)
    {
        bool ReachedEnd = false;
        IAsyncAction Action = WaitThenMark(m_Signal.get(), ReachedEnd);
        Action.Completed([this](const IAsyncAction& Sender, AsyncStatus Status) {
            m_Status = Status;
            EXPECT_EQ(Sender.Status(), Status);
            ++m_Calls;
            // Must stay the last step: it releases the test thread, which then reads m_Status and
            // may leave the test.
            m_HandlerDone.SetEvent();
        });
        // The coroutine is still held at the unset signal, so assigning a handler must not call
        // it.
        EXPECT_EQ(m_Calls, 0);
        m_Signal.SetEvent();
        ASSERT_TRUE(m_HandlerDone.wait(PatienceMilliseconds));
        EXPECT_EQ(m_Calls, 1);
        EXPECT_EQ(m_Status, AsyncStatus::Completed);
        EXPECT_TRUE(ReachedEnd);
    }

    TEST_F(CompletionTest, HandlerAssignedAfterTheEndIsCalledAtOnceOnTheAssigningThread)
    {
        IAsyncOperation<int32_t> Operation = ValueAtOnce(3);
        // The operation is already complete, so the handler runs inside this assignment. That is
        // why the checks below do not wait for m_HandlerDone.
        Operation.Completed([this](const IAsyncOperation<int32_t>& Sender, AsyncStatus Status) {
            m_Status = Status;
            m_HandlerThread = GetCurrentThreadId();
            EXPECT_EQ(Sender.GetResults(), 3);
            ++m_Calls;
        });
        EXPECT_EQ(m_Calls, 1);
        EXPECT_EQ(m_Status, AsyncStatus::Completed);
        EXPECT_EQ(m_HandlerThread, GetCurrentThreadId());
    }

    TEST_F(CompletionTest, HandlerIsAssignedOnlyOnce)
    {
        bool ReachedEnd = false;
        IAsyncAction Action = WaitThenMark(m_Signal.get(), ReachedEnd);
        Action.Completed([this](const IAsyncAction&, AsyncStatus) {
            ++m_Calls;
            m_HandlerDone.SetEvent();
        });
        // The first handler is still pending here. The refusal must leave it in place, which the
        // call count of 1 confirms later.
        EXPECT_THROW(Action.Completed([](const IAsyncAction&, AsyncStatus) {}), winrt::hresult_illegal_method_call);
        m_Signal.SetEvent();
        ASSERT_TRUE(m_HandlerDone.wait(PatienceMilliseconds));
        EXPECT_EQ(m_Calls, 1);
        // Having been called does not free the place: a second handler is refused after the end
        // too, rather than being called at once.
        EXPECT_THROW(Action.Completed([](const IAsyncAction&, AsyncStatus) {}), winrt::hresult_illegal_method_call);
    }

    TEST_F(CompletionTest, CancelledOperationReportsCanceledToItsHandler)
    {
        bool ReachedEnd = false;
        IAsyncAction Action = WaitThenMark(m_Signal.get(), ReachedEnd);
        Action.Completed([this](const IAsyncAction&, AsyncStatus Status) {
            m_Status = Status;
            m_HandlerDone.SetEvent();
        });
        // The test waits only after both Cancel() and SetEvent(), so it does not depend on which
        // of the two leads to the handler's call.
        Action.Cancel();
        m_Signal.SetEvent();
        ASSERT_TRUE(m_HandlerDone.wait(PatienceMilliseconds));
        EXPECT_EQ(m_Status, AsyncStatus::Canceled);
    }

    TEST(AsyncTest, CloseIsRefusedWhileRunningAndEndsTheOperationsUseAfterwards)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        bool ReachedEnd = false;
        IAsyncAction Action = WaitThenMark(Signal.get(), ReachedEnd);
        // Closing a running action throws and leaves it intact, as it still completes normally
        // below.
        EXPECT_THROW(Action.Close(), winrt::hresult_illegal_method_call);
        Signal.SetEvent();
        // Waits for the end without fetching the results, so that the GetResults() after Close()
        // is the first attempt to do so.
        ASSERT_EQ(Action.wait_for(Patience), AsyncStatus::Completed);
        Action.Close();
        EXPECT_THROW(Action.GetResults(), winrt::hresult_illegal_method_call);
    }

    // Sets its event when destroyed: as a coroutine parameter it lives as long as the frame.
    struct FrameWitness
    {
        // Borrowed, not closed here. Null marks a witness that was moved from and must stay
        // silent.
        HANDLE Destroyed;
        explicit FrameWitness(HANDLE Event) : Destroyed(Event)
        {
        }
        // Passing the parameter moves it into the coroutine frame. The source gives up its handle,
        // or the caller's temporary would set the event as it dies, long before the frame does.
        FrameWitness(FrameWitness&& Other) noexcept : Destroyed(std::exchange(Other.Destroyed, nullptr))
        {
        }
        ~FrameWitness()
        {
            if (Destroyed)
                SetEvent(Destroyed);
        }
    };

    // Witness is not used in the body; it exists to be destroyed with the frame. Local ends with
    // the inner block, after the wait but before the coroutine finishes. The two events thus tell
    // the end of the body from the end of the frame.
    IAsyncAction KeepWitness(FrameWitness Witness, HANDLE Signal, HANDLE LocalGone)
    {
        {
            FrameWitness Local(LocalGone);
            co_await winrt::resume_on_signal(Signal);
        }
    }

    TEST(AsyncTest, FrameLivesUntilTheCoroutineHasEndedAndTheLastReferenceIsGone)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        wil::unique_event FrameGone(wil::EventOptions::ManualReset);
        wil::unique_event LocalGone(wil::EventOptions::ManualReset);
        {
            IAsyncAction Action = KeepWitness(FrameWitness(FrameGone.get()), Signal.get(), LocalGone.get());
            IAsyncAction Copy = Action;
            // Drops one of two references while the coroutine is suspended. Copy still refers to
            // the action and is used to wait for it.
            Action = nullptr;
            EXPECT_FALSE(FrameGone.is_signaled()) << "a running coroutine keeps its frame";
            Signal.SetEvent();
            Copy.get();
            EXPECT_TRUE(LocalGone.is_signaled()) << "the coroutine's locals are gone before it counts as ended";
        }
        // Waits instead of just looking, since the pool thread may still be letting go of the
        // frame when get() has returned and Copy is gone.
        EXPECT_TRUE(FrameGone.wait(PatienceMilliseconds)) << "the frame must be freed after the last reference";
    }

    IAsyncAction SwitchThreads(HANDLE Signal, DWORD& Captured, DWORD& Background, DWORD& AfterWait, DWORD& AfterContext)
    {
        // Must be created before the first co_await, so that it captures the caller's context and
        // not that of a pool thread.
        winrt::apartment_context Context;
        Captured = GetCurrentThreadId();
        co_await winrt::resume_background();
        Background = GetCurrentThreadId();
        co_await winrt::resume_on_signal(Signal);
        AfterWait = GetCurrentThreadId();
        co_await Context;
        AfterContext = GetCurrentThreadId();
    }

    TEST(AsyncTest, ResumeBackgroundAndApartmentContextStayOnPoolThreadsInTheMultithreadedApartment)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        DWORD Captured = 0, Background = 0, AfterWait = 0, AfterContext = 0;
        IAsyncAction Action = SwitchThreads(Signal.get(), Captured, Background, AfterWait, AfterContext);
        // May come before or after the coroutine reaches its wait. The event is of the
        // manual-reset kind and stays set, so both orders work, and in both the coroutine is
        // already off the calling thread.
        Signal.SetEvent();
        Action.get();
        EXPECT_EQ(Captured, GetCurrentThreadId());
        EXPECT_NE(Background, GetCurrentThreadId()) << "resume_background must leave the calling thread";
        EXPECT_NE(AfterContext, GetCurrentThreadId()) << "the apartment context of the MTA is any of its threads";
        // The waiting thread already belongs to the captured apartment, so awaiting the context
        // goes on where it is. Background is not compared with AfterWait, as the wait may or may
        // not change the thread.
        EXPECT_EQ(AfterContext, AfterWait);
    }

    // Looks at the token before the wait and again while the cancellation is being thrown.
    // Callbacks is captured by reference and must therefore outlive the action.
    IAsyncAction WatchCancellation(HANDLE Signal, bool& SeenBefore, bool& SeenAfter, std::atomic<int>& Callbacks)
    {
        // Fetching the token does not suspend, so SeenBefore is written before the call returns
        // and the test can read it at once.
        auto Token = co_await winrt::get_cancellation_token();
        SeenBefore = Token();
        Token.callback([&Callbacks] { ++Callbacks; });
        try
        {
            co_await winrt::resume_on_signal(Signal);
        }
        catch (const winrt::hresult_canceled&)
        {
            SeenAfter = Token();
            // Rethrown so that the action still ends as cancelled after this look at the token.
            throw;
        }
    }

    TEST(AsyncTest, CancellationTokenSeesCancelAndRunsItsCallback)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        // Both flags start with the opposite of the expected value, so each check fails unless the
        // coroutine really wrote to it.
        bool SeenBefore = true;
        bool SeenAfter = false;
        std::atomic<int> Callbacks{0};
        IAsyncAction Action = WatchCancellation(Signal.get(), SeenBefore, SeenAfter, Callbacks);
        EXPECT_FALSE(SeenBefore);
        Action.Cancel();
        // The signal is still unset, so the callback must have run inside Cancel() and not when
        // the coroutine resumed.
        EXPECT_EQ(Callbacks, 1) << "Cancel() runs the token's callback";
        Signal.SetEvent();
        EXPECT_THROW(Action.get(), winrt::hresult_canceled);
        EXPECT_TRUE(SeenAfter);
    }
} // namespace
