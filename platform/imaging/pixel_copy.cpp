#include "pixel_copy.h"

#include <cstring>

namespace Standin::Imaging
{
    bool SupportedPixelFormat(REFGUID Format)
    {
        return Format == GUID_WICPixelFormat32bppBGRA;
    }

    UINT64 RequiredBufferSize(UINT Stride, UINT Height, UINT64 RowBytes)
    {
        if (Height == 0)
            return 0;
        return static_cast<UINT64>(Stride) * (Height - 1) + RowBytes;
    }

    HRESULT CopyPixelRect(const BYTE* Pixels, UINT Stride, UINT Width, UINT Height, const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                          BYTE* pbBuffer)
    {
        WICRect Rect = prc ? *prc : WICRect{0, 0, static_cast<INT>(Width), static_cast<INT>(Height)};
        if (!pbBuffer || Rect.X < 0 || Rect.Y < 0 || Rect.Width <= 0 || Rect.Height <= 0 ||
            static_cast<UINT64>(Rect.X) + static_cast<UINT>(Rect.Width) > Width ||
            static_cast<UINT64>(Rect.Y) + static_cast<UINT>(Rect.Height) > Height)
            return E_INVALIDARG;
        UINT64 RowBytes = static_cast<UINT64>(Rect.Width) * kBytesPerPixel;
        if (cbStride < RowBytes)
            return E_INVALIDARG;
        if (cbBufferSize < RequiredBufferSize(cbStride, static_cast<UINT>(Rect.Height), RowBytes))
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        const BYTE* Source = Pixels + static_cast<size_t>(Rect.Y) * Stride + static_cast<size_t>(Rect.X) * kBytesPerPixel;
        for (INT Row = 0; Row < Rect.Height; ++Row)
            std::memcpy(pbBuffer + static_cast<size_t>(Row) * cbStride, Source + static_cast<size_t>(Row) * Stride, RowBytes);
        return S_OK;
    }
} // namespace Standin::Imaging
