#include "media_test.h"

#include <limits>

TEST(MFllMulDiv, KeepsTheFullProductAndRoundsAsAsked)
{
    constexpr LONGLONG Max = std::numeric_limits<LONGLONG>::max();
    constexpr LONGLONG Min = std::numeric_limits<LONGLONG>::min();
    struct Case
    {
        LONGLONG A, B, C, D, Expected;
    };
    const Case Cases[] = {
        {10, 3, 4, 0, 7},                                   // 7.5 rounds toward zero
        {10, 3, 4, 2, 8},                                   // half the divisor rounds to nearest
        {-10, 3, 4, 0, -7},                                 // toward zero for negatives too
        {Max, 10, 20, 0, Max / 2},                          // the product needs more than 64 bits
        {Max, Max, Max, 0, Max},
        {1ll << 40, 1ll << 40, 1ll << 20, 0, 1ll << 60},
        {123456789012345ll, 10000000, 48000, 0, 25720164377571875ll}, // frames to 100-ns units
        {Max, 2, 1, 0, Max},                                // overflow clamps
        {Min, 2, 1, 0, Min},
        {5, 1, 0, 0, Max},                                  // a zero divisor counts as overflow
        {-5, 1, 0, 0, Min},
    };
    for (const auto& Test : Cases)
        EXPECT_EQ(Test.Expected, MFllMulDiv(Test.A, Test.B, Test.C, Test.D))
            << "(" << Test.A << " * " << Test.B << " + " << Test.D << ") / " << Test.C;
}

TEST(MFGetSystemTime, IsThePerformanceCounterIn100NanosecondUnits)
{
    LARGE_INTEGER Frequency, Before, After;
    QueryPerformanceFrequency(&Frequency);
    QueryPerformanceCounter(&Before);
    const MFTIME Now = MFGetSystemTime();
    QueryPerformanceCounter(&After);
    EXPECT_LE(MFllMulDiv(Before.QuadPart, 10000000, Frequency.QuadPart, 0), Now);
    EXPECT_GE(MFllMulDiv(After.QuadPart, 10000000, Frequency.QuadPart, 0), Now);
}
