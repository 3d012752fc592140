// UTF-8 and UTF-32 (this host's wide text) in one place, so that every conversion of the
// stand-in treats ill-formed text the same way: one U+FFFD per maximal subpart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Standin::Utf8
{
    constexpr char32_t ReplacementCharacter = 0xFFFD;

    struct DecodedCharacter
    {
        char32_t CodePoint; // U+FFFD when the sequence is ill-formed
        size_t Length;      // bytes consumed, at least 1
        bool WellFormed;
    };

    // Decodes the character at Begin (Begin < End). An ill-formed sequence consumes its
    // maximal subpart: the longest prefix of a well-formed sequence, or one byte.
    DecodedCharacter Decode(const char* Begin, const char* End);

    // A Unicode scalar value: not a surrogate, not beyond U+10FFFF.
    constexpr bool IsScalarValue(char32_t CodePoint)
    {
        return CodePoint < 0xD800 || (CodePoint > 0xDFFF && CodePoint <= 0x10FFFF);
    }

    // Writes the UTF-8 form of CodePoint (U+FFFD for a value that is not a scalar value)
    // into Out and returns its length, 1 to 4.
    size_t Encode(char32_t CodePoint, char (&Out)[4]);

    // Whole strings, ill-formed parts replaced.
    std::wstring ToWide(std::string_view Text);
    std::string FromWide(std::wstring_view Text);
} // namespace Standin::Utf8
