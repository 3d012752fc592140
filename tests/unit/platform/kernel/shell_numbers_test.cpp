// StrToInt64ExW and StrToIntExW.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <climits>

TEST(ShellNumbers, ReadsDecimalOrHexadecimalUpToTheFirstMisfit)
{
    struct Case
    {
        const wchar_t* Text;
        int Flags;
        BOOL Read;
        LONGLONG Value;
    };
    // Reading stops at the first character that does not fit: "0x00am123" gives 0x00a, which is
    // 10. Too many digits wrap instead of failing: 18446744073709551617 is 2^64 + 1 and gives 1,
    // and the seventeen hexadecimal digits leave 64 set bits, which is -1.
    const Case Cases[] = {
        {L"0x4D2", STIF_SUPPORT_HEX, TRUE, 1234},
        {L"0X4d2", STIF_SUPPORT_HEX, TRUE, 1234},
        {L"0x4D2", STIF_DEFAULT, TRUE, 0}, // without the flag "0x" ends the number after the 0
        {L" -12", STIF_DEFAULT, TRUE, -12},
        {L"+7", STIF_DEFAULT, TRUE, 7},
        {L"\t\n 42abc", STIF_SUPPORT_HEX, TRUE, 42},
        {L"7zFM.exe", STIF_SUPPORT_HEX, TRUE, 7},
        {L"0x00am123", STIF_SUPPORT_HEX, TRUE, 10},
        {L"-0x10", STIF_SUPPORT_HEX, TRUE, 16}, // the sign of a hexadecimal number is ignored
        {L"0x", STIF_SUPPORT_HEX, TRUE, 0},    // no hexadecimal digit: the 0 is read as decimal
        {L"", STIF_DEFAULT, FALSE, 0},
        {L"x", STIF_SUPPORT_HEX, FALSE, 0},
        {L"-", STIF_DEFAULT, FALSE, 0},
        {L"- 5", STIF_DEFAULT, FALSE, 0},
        {L"9223372036854775807", STIF_DEFAULT, TRUE, LLONG_MAX},
        {L"9223372036854775808", STIF_DEFAULT, TRUE, LLONG_MIN},   // wraps as the 64-bit value
        {L"18446744073709551617", STIF_DEFAULT, TRUE, 1},          // only the low 64 bits remain
        {L"0x1FFFFFFFFFFFFFFFF", STIF_SUPPORT_HEX, TRUE, -1},
    };
    for (const Case& Case : Cases)
    {
        // The table does not contain this value, so the comparison shows that a failed reading
        // also stores 0.
        LONGLONG Value = 12345;
        EXPECT_EQ(StrToInt64ExW(Case.Text, Case.Flags, &Value), Case.Read) << "text \"" << Case.Text << "\"";
        EXPECT_EQ(Value, Case.Value) << "text \"" << Case.Text << "\"";
        EXPECT_EQ(StrToInt64ExW(Case.Text, Case.Flags, nullptr), Case.Read) << "without a result pointer";
    }
    // A null text fails as an empty one does and still replaces the 5 with 0.
    LONGLONG Value = 5;
    EXPECT_FALSE(StrToInt64ExW(nullptr, STIF_DEFAULT, &Value));
    EXPECT_EQ(Value, 0);
}

TEST(ShellNumbers, ThirtyTwoBitReadingKeepsTheLowBits)
{
    int Value = 0;
    EXPECT_TRUE(StrToIntExW(L"0x1826", STIF_SUPPORT_HEX, &Value));
    EXPECT_EQ(Value, 0x1826);
    // 4294967297 is 2^32 + 1, so the low 32 bits hold 1.
    EXPECT_TRUE(StrToIntExW(L"4294967297", STIF_DEFAULT, &Value));
    EXPECT_EQ(Value, 1);
    EXPECT_TRUE(StrToIntExW(L"0xFFFFFFFF", STIF_SUPPORT_HEX, &Value));
    EXPECT_EQ(Value, -1);
    // F is a hexadecimal digit, but without a leading 0x it does not start a number, so the
    // reading fails and stores 0.
    EXPECT_FALSE(StrToIntExW(L"Full", STIF_SUPPORT_HEX, &Value));
    EXPECT_EQ(Value, 0);
}
