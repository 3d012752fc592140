#include "kernel_test_support.h"

#include <thread>

using namespace KernelTest;

namespace
{
    TEST(WaitableTimers, APeriodicAutoResetTimerSignalsAgainAndAgain)
    {
        UniqueHandle Timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        ASSERT_TRUE(Timer);
        const LARGE_INTEGER Due = RelativeMilliseconds(5);
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 5, nullptr, nullptr, FALSE));
        for (int Expiry = 0; Expiry < 4; ++Expiry)
            ASSERT_EQ(WaitForSingleObject(Timer.get(), Generous), WAIT_OBJECT_0) << "expiry " << Expiry << " never came";
        ASSERT_TRUE(CancelWaitableTimer(Timer.get()));
    }

    TEST(WaitableTimers, AnAutoResetExpiryReleasesOneWait)
    {
        UniqueHandle Timer(CreateWaitableTimerExW(nullptr, nullptr, 0, SYNCHRONIZE));
        const LARGE_INTEGER Due = RelativeMilliseconds(1);
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 0, nullptr, nullptr, FALSE));
        ASSERT_EQ(WaitForSingleObject(Timer.get(), Generous), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(Timer.get(), 0), WAIT_TIMEOUT) << "one expiry released a second wait";
    }

    struct DueCase
    {
        const char* Name;
        bool Absolute;
    };

    class ManualResetDueTimes : public testing::TestWithParam<DueCase>
    {
    };

    TEST_P(ManualResetDueTimes, SignalAtTheirDueTimeAndStaySignaled)
    {
        const DueCase Case = GetParam();
        UniqueHandle Timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET, SYNCHRONIZE));
        ASSERT_TRUE(Timer);
        EXPECT_EQ(WaitForSingleObject(Timer.get(), 0), WAIT_TIMEOUT) << "a new timer is signaled";
        LARGE_INTEGER Due = RelativeMilliseconds(20);
        if (Case.Absolute)
            Due.QuadPart = SystemTimeNow() + 20 * 10000;
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 0, nullptr, nullptr, FALSE));
        ASSERT_EQ(WaitForSingleObject(Timer.get(), Generous), WAIT_OBJECT_0) << Case.Name << ": never signaled";
        EXPECT_EQ(WaitForSingleObject(Timer.get(), 0), WAIT_OBJECT_0) << Case.Name << ": a manual-reset timer was reset by a wait";
    }

    INSTANTIATE_TEST_SUITE_P(Cases, ManualResetDueTimes, testing::Values(DueCase{"relative", false}, DueCase{"absolute", true}),
                             CaseName());

    TEST(WaitableTimers, SettingATimerAgainResetsItsSignal)
    {
        UniqueHandle Timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
        LARGE_INTEGER Due = RelativeMilliseconds(1);
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 0, nullptr, nullptr, FALSE));
        ASSERT_EQ(WaitForSingleObject(Timer.get(), Generous), WAIT_OBJECT_0);
        Due = RelativeMilliseconds(60000);
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(Timer.get(), 0), WAIT_TIMEOUT);
    }

    TEST(WaitableTimers, ACancelledTimerDoesNotSignal)
    {
        UniqueHandle Timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
        const LARGE_INTEGER Due = RelativeMilliseconds(20);
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 0, nullptr, nullptr, FALSE));
        ASSERT_TRUE(CancelWaitableTimer(Timer.get()));
        EXPECT_EQ(WaitForSingleObject(Timer.get(), 200), WAIT_TIMEOUT) << "the timer signaled after it was cancelled";
    }

    TEST(WaitableTimers, BadArgumentsAreRefused)
    {
        UniqueHandle Timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        const LARGE_INTEGER Due = RelativeMilliseconds(1);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetWaitableTimer(Timer.get(), &Due, -1, nullptr, nullptr, FALSE));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(SetWaitableTimer(Timer.get(), &Due, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE))
            << "completion routines are not offered";
        UniqueHandle Event = NewEvent(true);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetWaitableTimer(Event.get(), &Due, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CancelWaitableTimer(Event.get()));
        EXPECT_EQ(CreateWaitableTimerExW(nullptr, nullptr, 0x100, SYNCHRONIZE), nullptr) << "an unknown flag was accepted";
    }

    TEST(WaitableTimers, AThreadWaitsOnATimerAndAnEventTogether)
    {
        UniqueHandle Timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
        UniqueHandle Event = NewEvent(true);
        const HANDLE Handles[] = {Event.get(), Timer.get()};
        const LARGE_INTEGER Due = RelativeMilliseconds(5);
        ASSERT_TRUE(SetWaitableTimer(Timer.get(), &Due, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForMultipleObjects(2, Handles, FALSE, Generous), WAIT_OBJECT_0 + 1);
    }
} // namespace
