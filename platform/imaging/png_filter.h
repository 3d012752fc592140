// PNG scanline filtering of 8-bit RGBA rows, read as BGRA: each row gets the filter whose
// output has the smallest sum of magnitudes (the heuristic the PNG format recommends, taken
// over spans spread across a long row), which keeps flat and repeated screen content near
// zero for the compressor.
#pragma once

#include <windows.h>

#include <vector>

namespace Standin::Imaging
{
    class RowFilter
    {
    public:
        // Plain: with the code for processors without 256-bit vectors, whatever this one has
        // (both write the same bytes; tests compare them).
        explicit RowFilter(size_t RowBytes, bool Plain = false);

        // Filters a row of BGRA pixels: writes the filter type byte and the filtered row in
        // the file's RGBA order (RowBytes + 1 bytes) to Out. Previous is the row above, as
        // BGRA, or null for the first row.
        void Filter(const BYTE* Row, const BYTE* Previous, BYTE* Out);

        size_t RowBytes() const { return m_RowBytes; }

    private:
        size_t m_RowBytes;
        bool m_Plain;
        std::vector<BYTE> m_Scratch; // the filtered row before it is reordered
    };
} // namespace Standin::Imaging
