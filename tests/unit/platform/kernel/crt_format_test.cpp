// The C runtime's formatting functions with the Windows runtime's directives.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace
{
    // Runs the C runtime's checked formatting functions and compares their text, return values and
    // buffers with exact expectations. The two directive tables go through Wide and Narrow, which
    // format into a fixed buffer and build a string from the returned length. A refused format
    // comes back as "<refused>", so the table entry fails too, beside the helper's own check. The
    // later tests call the functions directly, because there the refusal, the cut or the count is
    // itself the result.
    std::wstring Wide(const wchar_t* Format, ...)
    {
        wchar_t Buffer[512];
        va_list Arguments;
        va_start(Arguments, Format);
        const int Length = vswprintf_s(Buffer, ARRAYSIZE(Buffer), Format, Arguments);
        va_end(Arguments);
        EXPECT_GE(Length, 0) << "format refused";
        return Length < 0 ? L"<refused>" : std::wstring(Buffer, static_cast<size_t>(Length));
    }

    // The string is built from the returned length and not up to the null, so a wrong count shows
    // as wrong text. A negative length is sorted out before the cast, which would turn it into a
    // huge size.
    std::string Narrow(const char* Format, ...)
    {
        char Buffer[512];
        va_list Arguments;
        va_start(Arguments, Format);
        const int Length = vsprintf_s(Buffer, sizeof(Buffer), Format, Arguments);
        va_end(Arguments);
        EXPECT_GE(Length, 0) << "format refused: " << Format;
        return Length < 0 ? "<refused>" : std::string(Buffer, static_cast<size_t>(Length));
    }

    // Counts with one va_list, then formats with the same one: the way a helper that sizes
    // its buffer first uses these functions.
    std::wstring CountThenFormat(int& Counted, const wchar_t* Format, ...)
    {
        va_list Arguments;
        va_start(Arguments, Format);
        // The list is passed on without va_copy. This works only if counting leaves the caller's
        // list unread; otherwise the call below would start behind the last argument.
        Counted = _vscwprintf(Format, Arguments);
        // One character more than the count leaves room for the null: a count of 25 gives 26. A
        // failed count still gives one character, so the buffer is never empty.
        std::wstring Text(static_cast<size_t>(Counted > 0 ? Counted : 0) + 1, L'\0');
        const int Written = vswprintf_s(Text.data(), Text.size(), Format, Arguments);
        va_end(Arguments);
        // This cuts off the room for the null, or everything when formatting failed.
        Text.resize(Written > 0 ? static_cast<size_t>(Written) : 0);
        return Text;
    }

    struct WideCase
    {
        std::wstring Formatted;
        std::wstring Expected;
    };

    struct NarrowCase
    {
        std::string Formatted;
        std::string Expected;
    };
} // namespace

TEST(CrtFormat, WideDirectivesHaveTheWindowsRuntimeMeaning)
{
    // Some rows rest on less obvious rules. The h and hh prefixes keep the low 16 or 8 bits: 70000
    // - 65536 = 4464 and 300 - 256 = 44. A negative width from an argument means left-aligned, so
    // -3 with 9 gives "9  ". A precision switches zero padding off for integers, hence "     005"
    // for %08.3d, and precision 0 prints nothing for the value 0. The tie 2.25 goes to the even
    // digit, 2.2.
    const WideCase Cases[] = {
        {Wide(L"%p", reinterpret_cast<void*>(0x1234ABCDull)), L"000000001234ABCD"},
        {Wide(L"this 0x%p", nullptr), L"this 0x0000000000000000"},
        {Wide(L"[%20p]", reinterpret_cast<void*>(0xFFull)), L"[    00000000000000FF]"},
        {Wide(L"%I64d %I64u", -9000000000ll, 18446744073709551615ull), L"-9000000000 18446744073709551615"},
        {Wide(L"%I64X", 0x123456789ABCDEFull), L"123456789ABCDEF"},
        {Wide(L"%hs", "caf\xC3\xA9"), L"caf\u00E9"},
        {Wide(L"%S|%s|%ls|%ws", "narrow", L"own", L"long", L"wide"), L"narrow|own|long|wide"},
        {Wide(L"%hs|%ls", nullptr, nullptr), L"(null)|(null)"},
        {Wide(L"%c%hc%lc%C", L'w', 'n', L'\u00E9', 'x'), L"wn\u00E9x"},
        {Wide(L"0x%08X %08X", 0x80070057u, 0xBEEFu), L"0x80070057 0000BEEF"},
        {Wide(L"%06u %06u", 42u, 1234567u), L"000042 1234567"},
        {Wide(L"%zu %Iu %Id", size_t(12345678901234), size_t(7), ptrdiff_t(-7)), L"12345678901234 7 -7"},
        {Wide(L"%.3f", 3.14159), L"3.142"},
        {Wide(L"%u %d %X %x %o", 4000000000u, -5, 255, 255, 8), L"4000000000 -5 FF ff 10"},
        {Wide(L"%lu %ld %I32d", 4294967295u, -1, -2), L"4294967295 -1 -2"},
        {Wide(L"%hd %hhu %lld %jd %td", 70000, 300, -1ll, intmax_t(-2), ptrdiff_t(-3)), L"4464 44 -1 -2 -3"},
        {Wide(L"%-5d|%5d|%+d|% d|%+d", 7, 7, 7, 7, -7), L"7    |    7|+7| 7|-7"},
        {Wide(L"%*d|%-*d|%.*d|%*d", 4, 1, 3, 2, 3, 5, -3, 9), L"   1|2  |005|9  "},
        {Wide(L"%010d|%-010d|%08.3d", -42, -42, 5), L"-000000042|-42       |     005"},
        {Wide(L"%#x %#X %#o %#x %o", 255, 255, 8, 0, 0), L"0xff 0XFF 010 0 0"},
        {Wide(L"[%.0d] [%5.3d] [%.0x]", 0, 7, 0), L"[] [  007] []"},
        {Wide(L"%.2s|%5.1s|%-4s|%05s", L"abc", L"xyz", L"q", L"ab"), L"ab|    x|q   |000ab"},
        {Wide(L"%e|%E|%g|%G", 12345.678, 0.00012, 1e-5, 1e20), L"1.234568e+04|1.200000E-04|1e-05|1E+20"},
        {Wide(L"%8.2f|%-8.2f|%+.1f|%08.2f", 3.14159, 2.5, 1.26, -1.5), L"    3.14|2.50    |+1.3|-0001.50"},
        {Wide(L"%Lf %.1F", static_cast<long double>(1.5), 2.25), L"1.500000 2.2"},
        {Wide(L"100%% %5.1f%%", 99.5), L"100%  99.5%"},
    };
    for (const WideCase& Case : Cases)
        EXPECT_EQ(Case.Formatted, Case.Expected);
}

TEST(CrtFormat, NarrowDirectivesHaveTheWindowsRuntimeMeaning)
{
    const NarrowCase Cases[] = {
        {Narrow("%p", reinterpret_cast<void*>(0xABCDEFull)), "0000000000ABCDEF"},
        {Narrow("%ls", L"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {Narrow("%S|%s|%hs|%ws", L"wide", "own", "short", L"w"), "wide|own|short|w"},
        {Narrow("%lc|%C|%c", L'\u20AC', L'w', 'n'), "\xE2\x82\xAC|w|n"},
        {Narrow("%5ls|", L"\u00E9"), "   \xC3\xA9|"},
        {Narrow("%I64X %zu %08X", 0x123456789ABCDEFull, size_t(99), 0x57u), "123456789ABCDEF 99 00000057"},
        {Narrow("%.3f %d", 2.0005, -1), "2.001 -1"},
        {Narrow("%s|%ls", nullptr, nullptr), "(null)|(null)"},
        {Narrow("Warning, command line argument not recognized: %ls", L"/?"), "Warning, command line argument not recognized: /?"},
    };
    for (const NarrowCase& Case : Cases)
        EXPECT_EQ(Case.Formatted, Case.Expected);
}

TEST(CrtFormat, TextOfTheOtherWidthIsConvertedAsUtf8)
{
    // The byte FF can start no character and gives one U+FFFD; E2 82 is the start of a three-byte
    // character cut short and gives one for both bytes. The literal is split after \xFF because
    // the following a would be read as another hexadecimal digit.
    EXPECT_EQ(Wide(L"%hs", "\xFF" "a\xE2\x82"), L"\uFFFDa\uFFFD") << "ill-formed UTF-8 gives one U+FFFD per maximal subpart";
    // D800 is a surrogate and 110000 lies just past the last code point, 10FFFF. The second value
    // needs a wchar_t of more than 16 bits.
    EXPECT_EQ(Narrow("%ls", L"\xD800|\x110000"), "\xEF\xBF\xBD|\xEF\xBF\xBD") << "a wide value that is no character gives U+FFFD";
    EXPECT_EQ(Wide(L"%.3hs", "abcdef"), L"abc") << "the precision counts the argument's own units";
    const char Counted[3] = {'x', 'y', 'z'}; // no terminating null
    // The precision must end the reading itself. Looking for a null first would run past the
    // array.
    EXPECT_EQ(Wide(L"%.*hs", 3, Counted), L"xyz");
    const wchar_t CountedWide[2] = {L'\u00E9', L'!'};
    // The precision 2 counts wide characters, although they become three bytes.
    EXPECT_EQ(Narrow("%.*ls", 2, CountedWide), "\xC3\xA9!");
}

TEST(CrtFormat, RefusedDirectivesGiveMinusOneAndAnEmptyBuffer)
{
    // The formats are a banned directive, an unknown one, a percent sign with nothing after it and
    // an unfinished size prefix. The valid text before %k must not survive in the buffer either.
    for (const wchar_t* Format : {L"%n", L"abc %k", L"trailing %", L"%I6"})
    {
        // The buffer starts with text, so the check for an empty string shows that the refusal
        // cleared it.
        wchar_t Buffer[32] = L"unchanged";
        int Written = 0;
        EXPECT_EQ(swprintf_s(Buffer, ARRAYSIZE(Buffer), Format, &Written), -1) << "format " << Format;
        EXPECT_EQ(Buffer[0], L'\0');
        EXPECT_EQ(Written, 0) << "%n must not write through its argument";
        EXPECT_EQ(_scwprintf(Format, &Written), -1);
    }
}

TEST(CrtFormat, ATextTooLongForTheBufferLeavesItEmpty)
{
    wchar_t Wide5[5];
    EXPECT_EQ(swprintf_s(Wide5, ARRAYSIZE(Wide5), L"%d", 1234), 4) << "four characters and the null fit";
    EXPECT_STREQ(Wide5, L"1234");
    // Five digits and the null need six places. The buffer still holds 1234 from the call before,
    // so an empty result proves it was reset and not merely left alone.
    EXPECT_EQ(swprintf_s(Wide5, ARRAYSIZE(Wide5), L"%d", 12345), -1);
    EXPECT_STREQ(Wide5, L"");

    char Narrow5[5];
    EXPECT_EQ(sprintf_s(Narrow5, sizeof(Narrow5), "%s", "abcde"), -1);
    EXPECT_STREQ(Narrow5, "");
    EXPECT_EQ(sprintf_s(nullptr, 5, "x"), -1);
}

TEST(CrtFormat, CountedFormattingTruncatesOnlyWhenAllowed)
{
    struct Case
    {
        // This is the size the function is told. It is at most 10, below the 16 places of the real
        // buffers.
        size_t BufferCount;
        size_t MaxCount;
        int Result;
        const wchar_t* Text;
    };
    // The text has seven characters. A result of -1 stands both for a permitted cut and for a
    // failure; only the buffer tells them apart: "abcd" when 5 places may be filled by truncating,
    // but "" when a count of 10 demands the whole text.
    const Case Cases[] = {
        {5, _TRUNCATE, -1, L"abcd"},   // cut to what fits
        {8, _TRUNCATE, 7, L"abcdefg"}, // all fits
        {10, 3, -1, L"abc"},           // cut at the count
        {10, 7, 7, L"abcdefg"},        // the count is the length
        {5, 10, -1, L""},              // the count exceeds the buffer: everything must fit
    };
    for (const Case& Case : Cases)
    {
        wchar_t Buffer[16];
        EXPECT_EQ(_snwprintf_s(Buffer, Case.BufferCount, Case.MaxCount, L"%ls", L"abcdefg"), Case.Result)
            << "buffer " << Case.BufferCount << ", count " << Case.MaxCount;
        EXPECT_STREQ(Buffer, Case.Text);

        char NarrowBuffer[16];
        EXPECT_EQ(_snprintf_s(NarrowBuffer, Case.BufferCount, Case.MaxCount, "%hs", "abcdefg"), Case.Result);
        // The narrow text is widened one char at a time, which is exact only because it is plain
        // ASCII.
        EXPECT_EQ(std::wstring(NarrowBuffer, NarrowBuffer + std::strlen(NarrowBuffer)), std::wstring(Case.Text));
    }
}

TEST(CrtFormat, CountingGivesTheLengthWithoutTheNull)
{
    // The sum is 5 + 1 + 3 + 1 + 1 = 11: the two bytes C3 A9 become one wide character.
    EXPECT_EQ(_scwprintf(L"%d-%ls-%hs", 12345, L"abc", "\xC3\xA9"), 11);
    EXPECT_EQ(_scprintf("%ls", L"\u20AC"), 3) << "a narrow count is in bytes";
    int Counted = 0;
    // The length is 5 + 1 + 2 + 1 + 16 = 25, since a pointer prints as 16 digits. This call also
    // fills Counted for the check below.
    EXPECT_EQ(CountThenFormat(Counted, L"%ls %d %p", L"value", 42, reinterpret_cast<void*>(1)), L"value 42 0000000000000001");
    EXPECT_EQ(Counted, 25) << "the va_list must still be unread after counting";
}
