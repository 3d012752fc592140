// The C runtime's checked copies, case-blind comparisons and decimal conversions.
#include "kernel/private_values.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

// Pins down the return codes of the checked string functions and what they leave in the
// destination. The copy tests reuse one buffer from call to call, so each failure has to clear
// text that an earlier call left, and the order of the calls matters. The comparison and
// conversion tests keep no such state, apart from errno at the very end.
TEST(CrtStrings, CopiesThatDoNotFitLeaveTheDestinationEmpty)
{
    wchar_t Buffer[6] = L"xxxxx";
    EXPECT_EQ(wcscpy_s(Buffer, ARRAYSIZE(Buffer), L"hello"), 0);
    EXPECT_STREQ(Buffer, L"hello");
    // Six characters and the null need seven places and the buffer has six. No partial text stays
    // behind.
    EXPECT_EQ(wcscpy_s(Buffer, ARRAYSIZE(Buffer), L"hello!"), ERANGE);
    EXPECT_STREQ(Buffer, L"");
    EXPECT_EQ(wcscpy_s(Buffer, ARRAYSIZE(Buffer), nullptr), EINVAL);
    EXPECT_EQ(wcscpy_s(nullptr, 6, L"a"), EINVAL);

    EXPECT_EQ(wcscpy_s(Buffer, ARRAYSIZE(Buffer), L"ab"), 0);
    EXPECT_EQ(wcscat_s(Buffer, ARRAYSIZE(Buffer), L"cde"), 0);
    EXPECT_STREQ(Buffer, L"abcde");
    // A failed append also destroys the text that was there before, so a caller cannot go on with
    // "abcde".
    EXPECT_EQ(wcscat_s(Buffer, ARRAYSIZE(Buffer), L"f"), ERANGE);
    EXPECT_STREQ(Buffer, L"");

    char Narrow[4];
    EXPECT_EQ(strcpy_s(Narrow, sizeof(Narrow), "abc"), 0);
    EXPECT_EQ(strcat_s(Narrow, sizeof(Narrow), "d"), ERANGE);
    EXPECT_STREQ(Narrow, "");
    EXPECT_EQ(strcpy_s(Narrow, sizeof(Narrow), "a"), 0);
    EXPECT_EQ(strcat_s(Narrow, sizeof(Narrow), "bc"), 0);
    EXPECT_STREQ(Narrow, "abc");
}

TEST(CrtStrings, CountedCopyStopsAtTheCountOrTruncatesOnRequest)
{
    wchar_t Buffer[5];
    // The count ends the copy after three characters and a null is added, so four of the five
    // places are used.
    EXPECT_EQ(wcsncpy_s(Buffer, ARRAYSIZE(Buffer), L"abcdef", 3), 0);
    EXPECT_STREQ(Buffer, L"abc");
    EXPECT_EQ(wcsncpy_s(Buffer, ARRAYSIZE(Buffer), L"abcdef", 5), ERANGE) << "five characters and a null need six";
    EXPECT_STREQ(Buffer, L"");
    // With _TRUNCATE the copy keeps what fits, four characters and the null, and reports the cut
    // through its own status.
    EXPECT_EQ(wcsncpy_s(Buffer, ARRAYSIZE(Buffer), L"abcdef", _TRUNCATE), Standin::CrtTruncated);
    EXPECT_STREQ(Buffer, L"abcd");
    EXPECT_EQ(wcsncpy_s(Buffer, ARRAYSIZE(Buffer), L"ab", _TRUNCATE), 0);
    EXPECT_STREQ(Buffer, L"ab");
}

TEST(CrtStrings, MemoryCopyZeroesATooSmallDestination)
{
    char Destination[4] = {'1', '2', '3', '4'};
    EXPECT_EQ(memcpy_s(Destination, sizeof(Destination), "abcd", 4), 0);
    EXPECT_EQ(std::string(Destination, 4), "abcd");
    EXPECT_EQ(memcpy_s(Destination, sizeof(Destination), "abcde", 5), ERANGE);
    // All four bytes must be zero, not just the first, so they are compared by length and not as a
    // C string.
    EXPECT_EQ(std::string(Destination, 4), std::string(4, '\0'));
    EXPECT_EQ(memcpy_s(Destination, sizeof(Destination), nullptr, 1), EINVAL);
    // With a count of 0 the null pointers do not matter; with a count of 1, as above, a null
    // source is an error.
    EXPECT_EQ(memcpy_s(nullptr, 0, nullptr, 0), 0) << "copying nothing always succeeds";
}

TEST(CrtStrings, CaseBlindComparisonFoldsBeyondAscii)
{
    EXPECT_EQ(_wcsicmp(L"EnumerateAdapters", L"enumerateadapters"), 0);
    EXPECT_EQ(_wcsicmp(L"\u00C9T\u00C9", L"\u00E9t\u00E9"), 0) << "Latin-1 letters fold";
    EXPECT_EQ(_wcsicmp(L"\u0394\u03A9", L"\u03B4\u03C9"), 0) << "Greek letters fold";
    // The order is decided after folding: c comes before d, although the capital D has a smaller
    // code than c.
    EXPECT_LT(_wcsicmp(L"abc", L"ABD"), 0);
    EXPECT_GT(_wcsicmp(L"abcd", L"ABC"), 0);
    EXPECT_EQ(_wcsnicmp(L"DEBUGx", L"debugY", 5), 0);
    // The sixth character is the first to differ, x against Y, so a limit of 5 finds the texts
    // equal and 6 does not.
    EXPECT_NE(_wcsnicmp(L"DEBUGx", L"debugY", 6), 0);
    EXPECT_EQ(_stricmp("Syntax", "SYNTAX"), 0);
    EXPECT_LT(_stricmp("a", "b"), 0);
    EXPECT_EQ(_wcsicmp(nullptr, L"a"), Standin::CrtCompareError);
}

TEST(CrtStrings, DecimalConversionReadsUpToTheFirstNonDigitAndClamps)
{
    struct Case
    {
        const wchar_t* Text;
        long long Expected64;
        int Expected32;
    };
    // Leading white space and one sign are accepted, then digits up to the first other character:
    // "0x10" stops at the x and gives 0. 2147483648 is INT_MAX + 1, so it is clamped in 32 bits
    // and exact in 64.
    const Case Cases[] = {
        {L"42", 42, 42},
        {L"  \t-17xyz", -17, -17},
        {L"+8", 8, 8},
        {L"", 0, 0},
        {L"abc", 0, 0},
        {L"0x10", 0, 0},
        {L"2147483648", 2147483648ll, INT_MAX},
        {L"-2147483649", -2147483649ll, INT_MIN},
        {L"99999999999999999999", LLONG_MAX, INT_MAX},
        {L"-9223372036854775808", LLONG_MIN, INT_MIN},
    };
    for (const Case& Case : Cases)
    {
        EXPECT_EQ(_wtoi64(Case.Text), Case.Expected64) << "text \"" << Case.Text << "\"";
        EXPECT_EQ(_wtoi(Case.Text), Case.Expected32) << "text \"" << Case.Text << "\"";
        EXPECT_EQ(_wtol(Case.Text), Case.Expected32) << "Windows' long has 32 bits";
    }
    // A successful call need not reset errno, so it is cleared first; otherwise an old ERANGE
    // could pass for the one expected here.
    errno = 0;
    _wtoi(L"3000000000");
    EXPECT_EQ(errno, ERANGE);
}
