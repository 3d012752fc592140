// Builds a version-information block from strings per translation; the build writes
// the executable's block with it, and tests write blocks of any shape.
#pragma once

#include "block_format.h"

#include <winver.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Standin::VersionResource
{
    struct StringTable
    {
        WORD Language = 0;
        WORD CodePage = 0;
        std::vector<std::pair<std::wstring, std::wstring>> Strings; // key, value
    };

    struct BlockContent
    {
        VS_FIXEDFILEINFO FixedFileInfo{FixedFileInfoSignature, FixedFileInfoStructVersion};
        // One table and one translation per entry, in this order. Without tables the
        // block has neither "StringFileInfo" nor "VarFileInfo".
        std::vector<StringTable> Tables;
    };

    // The block, UTF-16 throughout as on Windows. Throws std::length_error when a node
    // would pass the 16-bit length limit.
    std::vector<uint8_t> BuildBlock(const BlockContent& Content);
} // namespace Standin::VersionResource
