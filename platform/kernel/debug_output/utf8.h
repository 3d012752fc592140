// UTF-8 measuring and encoding of wide text in place, for the debug-output channel's
// bounded records; whole-string conversions are those of kernel/text/utf8.h.
#pragma once

#include "kernel/text/utf8.h"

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

    // The longest prefix of at most MaxBytes bytes that does not split a sequence.
    size_t PrefixWithin(std::string_view Text, size_t MaxBytes);
} // namespace Standin::Utf8
