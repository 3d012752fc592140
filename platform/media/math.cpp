// Time arithmetic of the media platform.
#include <mfapi.h>

#include <limits>

STDAPI_(LONGLONG) MFllMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d)
{
    constexpr LONGLONG Largest = std::numeric_limits<LONGLONG>::max();
    constexpr LONGLONG Smallest = std::numeric_limits<LONGLONG>::min();
    // |a * b| < 2^126, so adding d cannot leave the 128-bit range.
    const __int128 Dividend = static_cast<__int128>(a) * b + d;
    if (c == 0)
        return Dividend < 0 ? Smallest : Largest;
    const __int128 Quotient = Dividend / c; // rounds toward zero
    if (Quotient > Largest)
        return Largest;
    if (Quotient < Smallest)
        return Smallest;
    return static_cast<LONGLONG>(Quotient);
}
