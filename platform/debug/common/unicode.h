// Conversions between the host's wide text (UTF-32 wchar_t), the UTF-16 that debug
// strings and minidumps carry, and UTF-8 (file paths, narrow text). Ill-formed input
// becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace Standin::Debug
{
    std::u16string WideToUtf16(std::wstring_view Text);
    std::string WideToUtf8(std::wstring_view Text);
    std::wstring Utf8ToWide(std::string_view Text);
    std::wstring Utf16ToWide(std::u16string_view Text);
} // namespace Standin::Debug
