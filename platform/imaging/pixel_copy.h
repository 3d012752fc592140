// Checks and copies for pixel rectangles of 32-bit BGRA images.
#pragma once

#include <wincodec.h>

namespace Standin::Imaging
{
    inline constexpr UINT kBytesPerPixel = 4;

    // Whether the stand-in can hold this pixel format (32-bit BGRA only).
    bool SupportedPixelFormat(REFGUID Format);

    // Bytes a buffer of Height rows, Stride apart, of RowBytes each must hold; 0 on overflow.
    UINT64 RequiredBufferSize(UINT Stride, UINT Height, UINT64 RowBytes);

    // CopyPixels of an image of Width x Height held Stride bytes a row: validates the
    // rectangle (null for the whole image) and the caller's buffer, then copies.
    HRESULT CopyPixelRect(const BYTE* Pixels, UINT Stride, UINT Width, UINT Height, const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                          BYTE* pbBuffer);
} // namespace Standin::Imaging
