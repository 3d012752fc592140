// Memory layout of the texture formats the stand-in keeps in CPU memory.
#pragma once

#include <d3d11.h>

namespace Standin::D3D11
{
    struct FormatLayout
    {
        UINT BytesPerPixel = 0; // of the first plane
        bool TwoPlaneYuv = false; // NV12: full-size luma rows, then half as many interleaved chroma rows
    };

    // False for a format the stand-in cannot hold.
    bool DescribeFormat(DXGI_FORMAT Format, FormatLayout* Layout);

    // Bytes of one row of the first plane; the chroma rows of NV12 have as many.
    inline UINT RowBytes(const FormatLayout& Layout, UINT Width)
    {
        return Layout.BytesPerPixel * Width;
    }

    // All rows of all planes of a subresource of this height.
    inline UINT TotalRows(const FormatLayout& Layout, UINT Height)
    {
        return Layout.TwoPlaneYuv ? Height + Height / 2 : Height;
    }
} // namespace Standin::D3D11
