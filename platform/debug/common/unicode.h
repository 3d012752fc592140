// UTF-16, which debug strings and minidumps carry, to and from the host's wide text
// (UTF-32 wchar_t). Characters beyond U+FFFF are surrogate pairs; a value that is not a
// scalar value, and an unpaired surrogate, becomes U+FFFD. UTF-8 is kernel/text/utf8.h.
#pragma once

#include <string>
#include <string_view>

namespace Standin::Debug
{
    std::u16string WideToUtf16(std::wstring_view Text);
    std::wstring Utf16ToWide(std::u16string_view Text);
} // namespace Standin::Debug
