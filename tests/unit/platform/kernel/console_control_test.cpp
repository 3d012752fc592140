/*
 * Raises POSIX signals in the test process and checks which console control handlers run, in what
 * order and on which thread. The handlers are plain functions with no context argument, so the
 * fixture publishes its record through a global pointer; a handler adds its entry, and the
 * handling one then sets an event that the test waits for. Cases in which the process may end run
 * as death tests, where the exit code or the fatal signal tells what happened.
 */
#include "kernel_test_support.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace KernelTest;

namespace
{
    // What the handlers saw, in the order they ran.
    struct Calls
    {
        // The handlers run on another thread, so the vectors are read and written under this lock.
        std::mutex Lock;
        std::vector<char> Order;
        std::vector<DWORD> Threads;
        std::vector<DWORD> Types;
        // One test waits on this event once for each signal and never resets it, so a satisfied
        // wait has to clear it.
        UniqueHandle Handled = NewEvent(false);

        void Add(char Name, DWORD Type)
        {
            std::lock_guard Guard(Lock);
            Order.push_back(Name);
            Threads.push_back(GetCurrentThreadId());
            Types.push_back(Type);
        }
    };
    // It points into the running fixture, so a handler that uses it must not run after that
    // fixture is gone.
    Calls* g_Calls = nullptr;

    BOOL WINAPI Handles(DWORD Type)
    {
        g_Calls->Add('H', Type);
        // The event is set after the entry is added, so a test that wakes up finds the record
        // complete.
        SetEvent(g_Calls->Handled.get());
        return TRUE;
    }

    BOOL WINAPI PassesOn(DWORD Type)
    {
        g_Calls->Add('P', Type);
        return FALSE;
    }

    class ConsoleControl : public testing::Test
    {
    protected:
        void SetUp() override { g_Calls = &m_Calls; }
        void TearDown() override
        {
            // Registrations belong to the process and would outlast the fixture. Both removals are
            // tried whatever the test registered, and a failed one is ignored.
            SetConsoleCtrlHandler(PassesOn, FALSE);
            SetConsoleCtrlHandler(Handles, FALSE);
        }
        Calls m_Calls;
    };

    TEST_F(ConsoleControl, HandlersRunOnANewThreadNewestFirstUntilOneHandles)
    {
        ASSERT_TRUE(SetConsoleCtrlHandler(Handles, TRUE));
        // PassesOn is registered last and so runs first. It returns FALSE, which lets Handles run
        // next and gives "PH".
        ASSERT_TRUE(SetConsoleCtrlHandler(PassesOn, TRUE));
        raise(SIGINT);
        ASSERT_EQ(WaitForSingleObject(m_Calls.Handled.get(), Generous), WAIT_OBJECT_0) << "no handler ran";
        std::lock_guard Guard(m_Calls.Lock);
        EXPECT_EQ(std::string(m_Calls.Order.begin(), m_Calls.Order.end()), "PH") << "the newest handler did not run first";
        EXPECT_EQ(m_Calls.Threads[0], m_Calls.Threads[1]) << "one arrival ran its handlers on two threads";
        EXPECT_NE(m_Calls.Threads[0], GetCurrentThreadId()) << "the handler ran on the signalled thread";
        EXPECT_EQ(m_Calls.Types[0], DWORD(CTRL_C_EVENT));
    }

    TEST_F(ConsoleControl, EachSignalMapsToItsControlEvent)
    {
        ASSERT_TRUE(SetConsoleCtrlHandler(Handles, TRUE));
        const std::pair<int, DWORD> Cases[] = {
            {SIGINT, CTRL_C_EVENT}, {SIGQUIT, CTRL_BREAK_EVENT}, {SIGHUP, CTRL_CLOSE_EVENT}, {SIGTERM, CTRL_SHUTDOWN_EVENT}};
        for (auto [Signal, Type] : Cases)
        {
            raise(Signal);
            // Waiting before the next signal is raised keeps one arrival at a time, so the last
            // entry belongs to this signal.
            ASSERT_EQ(WaitForSingleObject(m_Calls.Handled.get(), Generous), WAIT_OBJECT_0) << "signal " << Signal;
            std::lock_guard Guard(m_Calls.Lock);
            EXPECT_EQ(m_Calls.Types.back(), Type) << "signal " << Signal;
        }
    }

    TEST_F(ConsoleControl, ABlockedHandlerDoesNotHoldBackTheNextArrival)
    {
        // These are static because a handler must convert to a plain function pointer, which a
        // lambda with captures cannot do. They keep their values between runs of the test, so they
        // are set again below.
        static std::atomic<int> Arrivals;
        static std::atomic<bool> SawSecond;
        static UniqueHandle FirstStarted, SecondArrived, BothDone;
        Arrivals = 0;
        SawSecond = false;
        FirstStarted = NewEvent(true);
        SecondArrived = NewEvent(true);
        BothDone = NewEvent(true);
        auto Blocking = [](DWORD) -> BOOL {
            // The first arrival waits inside its handler for an event that the second one sets. If
            // arrivals were served one after another, that wait would time out and SawSecond would
            // stay false.
            if (++Arrivals == 1)
            {
                SetEvent(FirstStarted.get());
                SawSecond = WaitForSingleObject(SecondArrived.get(), Generous) == WAIT_OBJECT_0;
                SetEvent(BothDone.get());
            }
            else
                SetEvent(SecondArrived.get());
            return TRUE;
        };
        ASSERT_TRUE(SetConsoleCtrlHandler(Blocking, TRUE));
        raise(SIGINT);
        ASSERT_EQ(WaitForSingleObject(FirstStarted.get(), Generous), WAIT_OBJECT_0);
        raise(SIGINT);
        ASSERT_EQ(WaitForSingleObject(BothDone.get(), Generous), WAIT_OBJECT_0);
        EXPECT_TRUE(SawSecond.load()) << "the second arrival waited for the first one's handler";
        // TearDown does not know this handler, so the test removes it itself.
        EXPECT_TRUE(SetConsoleCtrlHandler(Blocking, FALSE));
    }

    TEST_F(ConsoleControl, RemovingAHandlerThatIsNotRegisteredFails)
    {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetConsoleCtrlHandler(PassesOn, FALSE));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }

    BOOL WINAPI ExitsThree(DWORD)
    {
        // The status 3 tells that this handler ran, as the helpers below leave with 0 when nothing
        // ends the process earlier. _exit also skips static destructors and exit handlers.
        _exit(3);
    }

    BOOL WINAPI DeclinesEverything(DWORD)
    {
        return FALSE;
    }

    void RaiseAfter(PHANDLER_ROUTINE Handler, int Signal)
    {
        if (Handler)
            SetConsoleCtrlHandler(Handler, TRUE);
        // Handlers run on another thread, so raise can return before they have finished; the sleep
        // gives them time. Reaching the exit with 0 means that the process survived.
        raise(Signal);
        Sleep(Generous); // the handler thread ends the process before this
        _exit(0);
    }

    TEST(ConsoleControlDefaults, WithoutHandlersSigintEndsTheProcessAsItsDefault)
    {
        // In this style the child starts the test program afresh, so it does not inherit threads
        // or handlers from earlier tests.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(RaiseAfter(nullptr, SIGINT), testing::KilledBySignal(SIGINT), "");
    }

    TEST(ConsoleControlDefaults, WhenNoHandlerHandlesTheSignalEndsTheProcess)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A handler that returns FALSE leaves the signal to its default action. The process must
        // die by the signal itself; an ordinary exit with an error code would not match.
        EXPECT_EXIT(RaiseAfter(DeclinesEverything, SIGINT), testing::KilledBySignal(SIGINT), "");
        EXPECT_EXIT(RaiseAfter(DeclinesEverything, SIGTERM), testing::KilledBySignal(SIGTERM), "");
    }

    void IgnoreThenHandle()
    {
        SetConsoleCtrlHandler(ExitsThree, TRUE);
        // A null handler with TRUE turns ignoring on and with FALSE turns it off. ExitsThree stays
        // registered through both, so the second SIGINT reaches it.
        SetConsoleCtrlHandler(nullptr, TRUE);
        raise(SIGINT); // ignored: nothing runs
        SetConsoleCtrlHandler(nullptr, FALSE);
        raise(SIGINT);
        Sleep(Generous);
        _exit(0);
    }

    TEST(ConsoleControlDefaults, IgnoringControlCSkipsHandlersUntilItIsUndone)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(IgnoreThenHandle(), testing::ExitedWithCode(3), "");
    }

    void IgnoreWithoutHandlers()
    {
        // With no handler registered, SIGINT would otherwise take its default action and end the
        // process before the exit with 0.
        SetConsoleCtrlHandler(nullptr, TRUE);
        raise(SIGINT);
        _exit(0);
    }

    TEST(ConsoleControlDefaults, IgnoringControlCWithoutHandlersKeepsTheProcess)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(IgnoreWithoutHandlers(), testing::ExitedWithCode(0), "");
    }
} // namespace
