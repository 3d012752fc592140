// The real clocks behind the time functions, in Windows units, and the due times of timers
// and waits turned into monotonic deadlines.
#pragma once

#include <windows.h>

#include "kernel/sync/dispatcher.h"

namespace Standin
{
    // 100 ns units.
    constexpr LONGLONG TicksPerSecond = 10000000;
    constexpr LONGLONG TicksPerMillisecond = 10000;

    LONGLONG RealMonotonicTicks();
    // FILETIME units: 100 ns since 1601-01-01 UTC.
    LONGLONG RealSystemTime();

    // A due time as SetWaitableTimer and the thread pool take it: negative is relative
    // (100 ns units), zero or positive an absolute system time. An absolute time is placed
    // against the system clock of the moment it is given.
    MonotonicClock::time_point DeadlineOfDueTime(LONGLONG DueTime);

    inline LONGLONG FileTimeValue(const FILETIME& Time)
    {
        return LONGLONG((ULONGLONG(Time.dwHighDateTime) << 32) | Time.dwLowDateTime);
    }
} // namespace Standin
