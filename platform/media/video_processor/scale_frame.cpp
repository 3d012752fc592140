// Scaling with libyuv's box filter: every output pixel averages the source pixels it
// covers, so a downscaled capture keeps thin lines and text instead of aliasing them.
#include "scale_frame.h"

#include "graphics/d3d11/texture_access.h"

#include <libyuv/scale_argb.h>

namespace Standin::Media
{
    namespace
    {
        bool IsFourByteBgra(DXGI_FORMAT Format)
        {
            return Format == DXGI_FORMAT_B8G8R8A8_UNORM || Format == DXGI_FORMAT_B8G8R8X8_UNORM;
        }
    } // namespace

    HRESULT ScaleFrame(ID3D11Texture2D* SourceTexture, UINT SourceSubresource, const RECT& Source, ID3D11Texture2D* Destination)
    {
        const D3D11::TextureAccess From(SourceTexture, SourceSubresource, D3D11::TextureAccess::Use::Read);
        const D3D11::TextureAccess To(Destination, 0);
        if (!From || !To)
            return E_OUTOFMEMORY;
        if (!IsFourByteBgra(From.Format()) || !IsFourByteBgra(To.Format()))
            return E_INVALIDARG;
        if (Source.left < 0 || Source.top < 0 || Source.right <= Source.left || Source.bottom <= Source.top ||
            static_cast<UINT>(Source.right) > From.Width() || static_cast<UINT>(Source.bottom) > From.Height())
            return E_INVALIDARG;
        // libyuv's ARGB is B, G, R, A in memory: the same bytes as B8G8R8A8.
        const uint8_t* First = From.Pixels() + static_cast<size_t>(Source.top) * From.RowPitch() + static_cast<size_t>(Source.left) * 4;
        const int Result = libyuv::ARGBScale(First, static_cast<int>(From.RowPitch()), Source.right - Source.left, Source.bottom - Source.top,
                                             To.Data(), static_cast<int>(To.RowPitch()), static_cast<int>(To.Width()),
                                             static_cast<int>(To.Height()), libyuv::kFilterBox);
        if (Result != 0)
            return E_FAIL;
        // The output is opaque, as the video processor fills alpha by default: the filter's
        // rounding would otherwise leave an opaque capture with alpha values of 253 or 254.
        for (UINT Y = 0; Y < To.Height(); ++Y)
        {
            uint8_t* Row = To.Data() + static_cast<size_t>(Y) * To.RowPitch();
            for (UINT X = 0; X < To.Width(); ++X)
                Row[4 * X + 3] = 0xFF;
        }
        return S_OK;
    }
} // namespace Standin::Media
