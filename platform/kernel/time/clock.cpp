// QueryPerformanceCounter is CLOCK_MONOTONIC at 10 MHz, the system time CLOCK_REALTIME as
// a FILETIME; a test may put a fake clock in their place.
#include "kernel/time/clock.h"

#include <standin/testing/clock.h>

#include <algorithm>
#include <atomic>
#include <ctime>

namespace
{
    // Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01 (the Unix epoch).
    constexpr LONGLONG FileTimeEpochOffsetSeconds = 11644473600LL;

    // The flag selects the source of time. It is stored with release and loaded with acquire, so a
    // reader that sees it set also sees the values stored before it.
    std::atomic<bool> g_FakeClock{false};
    std::atomic<LONGLONG> g_FakeCounter{0};
    std::atomic<LONGLONG> g_FakeSystemTime{0};

    LONGLONG TicksOf(const timespec& Time)
    {
        // Whole 100 ns units; the rest is dropped. 2 s and 250 ns give 20000000 + 2 = 20000002.
        return LONGLONG(Time.tv_sec) * Standin::TicksPerSecond + Time.tv_nsec / 100;
    }

    LONGLONG MonotonicTicks()
    {
        return g_FakeClock.load(std::memory_order_acquire) ? g_FakeCounter.load(std::memory_order_relaxed) : Standin::RealMonotonicTicks();
    }

    LONGLONG SystemTime()
    {
        return g_FakeClock.load(std::memory_order_acquire) ? g_FakeSystemTime.load(std::memory_order_relaxed) : Standin::RealSystemTime();
    }

    void StoreFileTime(LPFILETIME Target, LONGLONG Value)
    {
        // The unsigned casts make the split into two 32-bit halves a plain bit operation;
        // FileTimeValue in the header joins them again.
        Target->dwLowDateTime = DWORD(ULONGLONG(Value) & 0xFFFFFFFFu);
        Target->dwHighDateTime = DWORD(ULONGLONG(Value) >> 32);
    }
} // namespace

namespace Standin
{
    LONGLONG RealMonotonicTicks()
    {
        timespec Now;
        clock_gettime(CLOCK_MONOTONIC, &Now);
        return TicksOf(Now);
    }

    LONGLONG RealSystemTime()
    {
        timespec Now;
        clock_gettime(CLOCK_REALTIME, &Now);
        // The offset is scaled to ticks before it is added, so the Unix epoch itself comes out as
        // 116444736000000000.
        return TicksOf(Now) + FileTimeEpochOffsetSeconds * TicksPerSecond;
    }

    MonotonicClock::time_point DeadlineOfDueTime(LONGLONG DueTime)
    {
        // Further than a century away is as good as never, and stays clear of overflow.
        constexpr LONGLONG Century = 100LL * 365 * 24 * 3600 * TicksPerSecond;
        // A DueTime of -50000000 gives a deadline 5 s from now. The test against -Century comes
        // before the negation, so the smallest LONGLONG is never negated. An absolute time already
        // past, zero included, clamps to 0 and is due at once. The real system time is used here
        // even while a fake clock is set.
        const LONGLONG Relative = DueTime < 0 ? (DueTime < -Century ? Century : -DueTime)
                                              : std::clamp<LONGLONG>(DueTime - RealSystemTime(), 0, Century);
        // A century is about 3.15e16 ticks, so the product of about 3.15e18 ns still fits in 64
        // bits.
        return MonotonicClock::now() + std::chrono::nanoseconds(Relative * 100);
    }
} // namespace Standin

namespace Standin::Testing
{
    void UseFakeClock(LONGLONG PerformanceCounter, LONGLONG SystemTime)
    {
        // Both values go in before the flag, whose release store publishes them.
        g_FakeCounter.store(PerformanceCounter, std::memory_order_relaxed);
        g_FakeSystemTime.store(SystemTime, std::memory_order_relaxed);
        g_FakeClock.store(true, std::memory_order_release);
    }

    void AdvanceFakeClock(LONGLONG Interval)
    {
        // The counter and the system time advance by the same number of 100 ns units.
        g_FakeCounter.fetch_add(Interval, std::memory_order_relaxed);
        g_FakeSystemTime.fetch_add(Interval, std::memory_order_relaxed);
    }

    void UseRealClock()
    {
        g_FakeClock.store(false, std::memory_order_release);
    }

    // Starts from the present real readings, after which time stands still until AdvanceFakeClock
    // moves it.
    FakeClockScope::FakeClockScope() : FakeClockScope(RealMonotonicTicks(), RealSystemTime()) {}

    FakeClockScope::FakeClockScope(LONGLONG PerformanceCounter, LONGLONG SystemTime)
    {
        UseFakeClock(PerformanceCounter, SystemTime);
    }

    FakeClockScope::~FakeClockScope()
    {
        // Goes back to the real clock, not to an earlier fake one, so an inner scope's end also
        // ends the outer scope's fake time.
        UseRealClock();
    }
} // namespace Standin::Testing

EXTERN_C BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    lpPerformanceCount->QuadPart = MonotonicTicks();
    return TRUE;
}

EXTERN_C BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    lpFrequency->QuadPart = Standin::TicksPerSecond;
    return TRUE;
}

EXTERN_C void WINAPI GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    StoreFileTime(lpSystemTimeAsFileTime, SystemTime());
}

EXTERN_C void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    StoreFileTime(lpSystemTimeAsFileTime, SystemTime());
}

EXTERN_C ULONGLONG WINAPI GetTickCount64()
{
    // Milliseconds, rounded down: 15009999 ticks give 1500.
    return ULONGLONG(MonotonicTicks() / Standin::TicksPerMillisecond);
}
