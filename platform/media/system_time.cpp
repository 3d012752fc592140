// The media platform's clock: the performance counter in 100-nanosecond units.
#include <mfapi.h>

STDAPI_(MFTIME) MFGetSystemTime()
{
    constexpr LONGLONG HundredNanosecondsPerSecond = 10000000;
    LARGE_INTEGER Counter, Frequency;
    QueryPerformanceCounter(&Counter);
    QueryPerformanceFrequency(&Frequency);
    return MFllMulDiv(Counter.QuadPart, HundredNanosecondsPerSecond, Frequency.QuadPart, 0);
}
