// The version information that GetFileVersionInfoExW hands to its caller: the raw block
// as the file holds it (UTF-16, as on Windows) followed by a wide copy of every text
// value, because VerQueryValueW returns wchar_t text and wchar_t is 32 bits here.
//
//   [raw block, R bytes] [padding to 8] [Trailer] [wide area]
//
// A text value at raw offset V has its NUL-terminated copy at wide character V / 2 of
// the area: a UTF-16 unit becomes at most one 32-bit character, so copies never overlap.
// The whole is about three times the raw block, which is the size
// GetFileVersionInfoSizeExW reports.
#pragma once

#include "block_parser.h"

#include <cstddef>
#include <cstdint>

namespace Standin::VersionResource
{
    size_t InfoBufferSize(size_t RawSize);

    // Buffer has InfoBufferSize(RawSize) bytes; Raw is a block whose root ParseRoot accepts.
    void LayOutInfoBuffer(const uint8_t* Raw, size_t RawSize, uint8_t* Buffer);

    // The wide copy of a text node's value, or nullptr when Buffer holds no wide copies.
    const wchar_t* WideTextOf(const uint8_t* Buffer, const Node& TextNode);
} // namespace Standin::VersionResource
