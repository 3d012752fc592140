// PNG scanline filtering of 8-bit RGBA rows: each row gets the filter whose output has
// the smallest sum of magnitudes (the heuristic the PNG format recommends), which
// keeps flat and repeated screen content near zero for the compressor.
#pragma once

#include <windows.h>

#include <vector>

namespace Standin::Imaging
{
    class RowFilter
    {
    public:
        explicit RowFilter(size_t RowBytes);

        // Writes the filter type byte and the filtered row (RowBytes + 1 bytes) to Out.
        // Previous is the row above, unfiltered, or null for the first row.
        void Filter(const BYTE* Row, const BYTE* Previous, BYTE* Out);

    private:
        size_t m_RowBytes;
        std::vector<BYTE> m_Candidates; // one row for each filter but None
    };
} // namespace Standin::Imaging
