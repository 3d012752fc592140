// MultiByteToWideChar and WideCharToMultiByte between UTF-8 and wide text (UTF-32 here).
#include "kernel/private_values.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
    // The two-call protocol: ask the length, then convert.
    std::wstring ToWide(const std::string& Bytes, DWORD Flags = 0)
    {
        // A null buffer of size 0 asks for the length needed. Empty input and a failed call both
        // give 0, so either comes back as an empty string.
        const int Length = MultiByteToWideChar(CP_UTF8, Flags, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
        std::wstring Text(static_cast<size_t>(Length), L'\0');
        if (Length > 0)
        {
            // The second call must write exactly as many characters as the first one promised.
            EXPECT_EQ(MultiByteToWideChar(CP_UTF8, Flags, Bytes.data(), static_cast<int>(Bytes.size()), Text.data(), Length), Length);
        }
        return Text;
    }

    std::string ToUtf8(const std::wstring& Text, DWORD Flags = 0)
    {
        // The length comes in bytes here, up to four for one wide character. The size is passed
        // explicitly, so no terminating null is converted or counted.
        const int Length = WideCharToMultiByte(CP_UTF8, Flags, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
        std::string Bytes(static_cast<size_t>(Length), '\0');
        if (Length > 0)
        {
            EXPECT_EQ(WideCharToMultiByte(CP_UTF8, Flags, Text.data(), static_cast<int>(Text.size()), Bytes.data(), Length, nullptr, nullptr),
                      Length);
        }
        return Bytes;
    }
} // namespace

TEST(CodePageConversion, MinusOneLengthConvertsAndCountsTheNull)
{
    // The text is 11 bytes: five of ASCII, counting the space, two for the accented letter and
    // four for the emoji. With the null that makes the 12 expected on the way back.
    const char* const Text = "h\xC3\xA9llo \xF0\x9F\x98\x80";
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, Text, -1, nullptr, 0), 8) << "seven characters and the null";
    wchar_t Buffer[8];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, Text, -1, Buffer, 8), 8);
    EXPECT_STREQ(Buffer, L"h\u00E9llo \U0001F600") << "a four-byte sequence is one wide character";

    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, Buffer, -1, nullptr, 0, nullptr, nullptr), 12);
    char Bytes[12];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, Buffer, -1, Bytes, 12, nullptr, nullptr), 12);
    EXPECT_STREQ(Bytes, Text);
}

TEST(CodePageConversion, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart)
{
    struct Case
    {
        std::string Bytes;
        std::wstring Expected;
    };
    // A sequence that starts well but breaks off gives one replacement for the part that was valid
    // so far; a byte that can start or continue nothing gives one of its own. In the first case F1
    // 80 80, E1 80 and C2 give one each before the b, while the 80 BF before the d gives two.
    const Case Cases[] = {
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", L"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                  // overlong
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},        // a surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\xF5x", L"\uFFFDx"},
        {"ok\xE2\x82", L"ok\uFFFD"}, // cut short at the end
        {"\xEF\xBF\xBD", L"\uFFFD"}, // a real U+FFFD stays one
    };
    for (const Case& Case : Cases)
    {
        EXPECT_EQ(ToWide(Case.Bytes), Case.Expected);
        // Clearing the error first keeps a value left by an earlier call from passing the check
        // below.
        SetLastError(0);
        // The strict flag applies even when just the length is asked for. The encoded U+FFFD is
        // valid input, so it counts as one character where the other cases give 0.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Case.Bytes.data(), static_cast<int>(Case.Bytes.size()), nullptr, 0),
                  Case.Bytes == "\xEF\xBF\xBD" ? 1 : 0);
        if (Case.Bytes != "\xEF\xBF\xBD")
        {
            EXPECT_EQ(GetLastError(), Standin::ErrorNoUnicodeTranslation);
        }
    }
}

TEST(CodePageConversion, WideValuesThatAreNoCharactersBecomeReplacements)
{
    // The last literal is split because a hex escape takes in as many hex digits as follow, and b
    // is one of them.
    EXPECT_EQ(ToUtf8(std::wstring{L'a', wchar_t(0xD800), wchar_t(0x110000), L'b'}), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    const std::wstring Surrogate{wchar_t(0xDC00)};
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Surrogate.data(), 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), Standin::ErrorNoUnicodeTranslation);
}

TEST(CodePageConversion, ExplicitLengthsConvertNoNull)
{
    // The buffer is filled with marks so that a stray terminator in the fourth place would show.
    wchar_t Buffer[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, Buffer, 4), 3);
    EXPECT_EQ(Buffer[3], L'#') << "nothing is written past the converted text";
    // The length of 3 is given to both strings, since building them from a plain literal would
    // stop at the null.
    EXPECT_EQ(ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3)) << "an embedded null is text like any other";
}

TEST(CodePageConversion, TheAnsiCodePageIsUtf8)
{
    wchar_t Buffer[4];
    // The two bytes make one wide character, and the length of -1 adds the null, giving 2. The way
    // back gives two bytes and the null, so 3.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9", -1, Buffer, 4), 2);
    EXPECT_STREQ(Buffer, L"\u00E9");
    char Bytes[4];
    // It starts as TRUE so that the check below shows the call wrote FALSE into it.
    BOOL UsedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00E9", -1, Bytes, 4, nullptr, &UsedDefault), 3);
    EXPECT_STREQ(Bytes, "\xC3\xA9");
    EXPECT_FALSE(UsedDefault);
}

TEST(CodePageConversion, ABufferTooSmallOrBadArgumentsFail)
{
    wchar_t Small[2];
    SetLastError(0);
    // With its null the text needs four places and the buffer has two.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, Small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char SmallBytes[2];
    // The euro sign takes three bytes in UTF-8. The call fails instead of filling the two
    // available.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", 1, SmallBytes, 2, nullptr, nullptr), 0) << "a character is never split";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    struct Case
    {
        UINT CodePage;
        DWORD Flags;
        const char* Text;
        int Length;
        DWORD Error;
    };
    // Each case has one fault: null text, a length of 0, a negative length other than -1, a code
    // page that is not supported, and a flag that is not accepted. The flag has an error code of
    // its own.
    const Case Cases[] = {
        {CP_UTF8, 0, nullptr, -1, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "abc", 0, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "abc", -2, ERROR_INVALID_PARAMETER},
        {1252, 0, "abc", -1, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 1 /* MB_PRECOMPOSED */, "abc", -1, Standin::ErrorInvalidFlags},
    };
    for (const Case& Case : Cases)
    {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(Case.CodePage, Case.Flags, Case.Text, Case.Length, nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), Case.Error) << "code page " << Case.CodePage << ", flags " << Case.Flags;
    }
    char Bytes[8];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, Bytes, 8, "?", nullptr), 0) << "UTF-8 takes no default character";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
