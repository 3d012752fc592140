// UTF-8 for the stand-in's own boundaries (debug strings, file paths): wide text is
// UTF-32 here. Code points that are no Unicode scalar value become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Standin::Utf8
{
    // Bytes that Encode writes for the first Length characters.
    size_t EncodedLength(const wchar_t* Text, size_t Length);
    // Bytes that Encode writes for the longest prefix of the first Length characters that
    // fits into MaxBytes; Length becomes that prefix's length.
    size_t EncodedLengthWithin(const wchar_t* Text, size_t& Length, size_t MaxBytes);
    // Writes EncodedLength(Text, Length) bytes and returns the end of what it wrote.
    char* Encode(const wchar_t* Text, size_t Length, char* Out);
    std::string FromWide(std::wstring_view Text);

    // Each maximal ill-formed subsequence becomes one U+FFFD, as the Unicode standard
    // recommends and as Windows' conversion does.
    std::wstring ToWide(std::string_view Text);

    // The longest prefix of at most MaxBytes bytes that does not split a sequence.
    size_t PrefixWithin(std::string_view Text, size_t MaxBytes);
} // namespace Standin::Utf8
