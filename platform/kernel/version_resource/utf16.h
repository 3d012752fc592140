// UTF-16, the text of version blocks, to and from the stand-in's UTF-32 wide text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Standin::VersionResource
{
    // Characters beyond U+FFFF become surrogate pairs; no scalar value becomes U+FFFD.
    std::u16string ToUtf16(std::wstring_view Text);

    // Converts Count UTF-16 units read from unaligned little-endian bytes into Out, which
    // has room for Count characters (a pair becomes one); an unpaired surrogate becomes
    // U+FFFD. Returns the characters written.
    size_t FromUtf16(const uint8_t* Units, size_t Count, wchar_t* Out);
} // namespace Standin::VersionResource
