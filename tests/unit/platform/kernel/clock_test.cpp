/*
 * Compares the Windows clock functions with the POSIX clocks, then puts a fake clock in their
 * place. The performance counter, the tick count and the system time are expected to share a tick
 * of 100 ns, so one scale serves the comparisons. A FakeClockScope takes over the counters for as
 * long as it lives and moves them by Advance, while waits go on in real time.
 */
#include "kernel_test_support.h"

#include <standin/testing/clock.h>

#include <ctime>

namespace
{
    constexpr LONGLONG TicksPerSecond = 10000000;
    constexpr LONGLONG UnixEpochAsFileTime = 116444736000000000LL; // 1970-01-01 in FILETIME units

    LONGLONG Counter()
    {
        LARGE_INTEGER Value;
        // ASSERT_TRUE cannot be used in a function that returns a value.
        EXPECT_TRUE(QueryPerformanceCounter(&Value));
        return Value.QuadPart;
    }

    TEST(Clock, ThePerformanceCounterIsTheMonotonicClockAt10MHz)
    {
        LARGE_INTEGER Frequency;
        ASSERT_TRUE(QueryPerformanceFrequency(&Frequency));
        EXPECT_EQ(Frequency.QuadPart, TicksPerSecond);
        timespec Now;
        clock_gettime(CLOCK_MONOTONIC, &Now);
        // Nanoseconds become 100 ns ticks: 1.5 seconds gives 10000000 + 5000000 = 15000000.
        const LONGLONG Expected = LONGLONG(Now.tv_sec) * TicksPerSecond + Now.tv_nsec / 100;
        EXPECT_NEAR(double(Counter()), double(Expected), double(TicksPerSecond)) << "more than a second off CLOCK_MONOTONIC";
        EXPECT_NEAR(double(GetTickCount64()), double(Expected / 10000), 1000.0) << "GetTickCount64 is not milliseconds of it";
    }

    TEST(Clock, TheSystemTimeIsTheRealTimeClockSince1601)
    {
        // time() drops the fraction of a second, so Expected may lag by nearly one second; the
        // tolerance of two covers that.
        const LONGLONG Expected = LONGLONG(time(nullptr)) * TicksPerSecond + UnixEpochAsFileTime;
        EXPECT_NEAR(double(KernelTest::SystemTimeNow()), double(Expected), 2.0 * TicksPerSecond);
        FILETIME Coarse;
        GetSystemTimeAsFileTime(&Coarse);
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        const LONGLONG CoarseValue = LONGLONG((ULONGLONG(Coarse.dwHighDateTime) << 32) | Coarse.dwLowDateTime);
        EXPECT_NEAR(double(CoarseValue), double(Expected), 2.0 * TicksPerSecond);
    }

    TEST(Clock, AFakeClockStandsStillAndMovesOnlyWhenAdvanced)
    {
        {
            Standin::Testing::FakeClockScope Fake(50000000, UnixEpochAsFileTime);
            EXPECT_EQ(Counter(), 50000000);
            EXPECT_EQ(Counter(), 50000000) << "the fake counter moved by itself";
            // A millisecond is 10000 ticks, so 50000000 ticks read as 5000.
            EXPECT_EQ(GetTickCount64(), 5000u);
            EXPECT_EQ(KernelTest::SystemTimeNow(), UnixEpochAsFileTime);
            // One Advance moves the counter and the system time by the same number of ticks.
            Fake.Advance(12345);
            EXPECT_EQ(Counter(), 50012345);
            EXPECT_EQ(KernelTest::SystemTimeNow(), UnixEpochAsFileTime + 12345);
        }
        EXPECT_GT(KernelTest::SystemTimeNow(), UnixEpochAsFileTime + 12345) << "the real clock did not come back";
    }

    TEST(Clock, WaitsKeepTheRealClockUnderAFakeOne)
    {
        Standin::Testing::FakeClockScope Fake;
        KernelTest::UniqueHandle Event = KernelTest::NewEvent(true);
        // Nothing sets the event or advances the clock, so the wait can end only by real time
        // passing.
        EXPECT_EQ(WaitForSingleObject(Event.get(), 10), WAIT_TIMEOUT) << "a time-out did not run out while the fake clock stood";
    }
} // namespace
