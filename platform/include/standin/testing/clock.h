// Test control of the clock that QueryPerformanceCounter, GetTickCount64 and
// GetSystemTime(Precise)AsFileTime read. A fake clock stands still until the test moves
// it. Waits, Sleep, waitable timers and the thread pool keep the real monotonic clock.
#pragma once

#include <windows.h>

namespace Standin::Testing
{
    // From now on the counter reads PerformanceCounter (10 MHz ticks; GetTickCount64 is
    // that in milliseconds) and the system time reads SystemTime (FILETIME units).
    void UseFakeClock(LONGLONG PerformanceCounter, LONGLONG SystemTime);
    // Moves both fake readings forward by Interval (100 ns units).
    void AdvanceFakeClock(LONGLONG Interval);
    void UseRealClock();

    // A fake clock for one scope, starting at the real readings of the moment.
    class FakeClockScope
    {
    public:
        FakeClockScope();
        FakeClockScope(LONGLONG PerformanceCounter, LONGLONG SystemTime);
        ~FakeClockScope();
        FakeClockScope(const FakeClockScope&) = delete;
        FakeClockScope& operator=(const FakeClockScope&) = delete;

        void Advance(LONGLONG Interval) { AdvanceFakeClock(Interval); }
    };
} // namespace Standin::Testing
