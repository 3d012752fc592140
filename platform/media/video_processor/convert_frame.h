// The video processor's colour conversion: one rectangle of a B8G8R8A8 texture stretched
// onto the whole of an NV12 texture, in BT.709 limited range (what an H.264 encoder expects
// of high-definition video), done on the textures' memory as a graphics processor would.
#pragma once

#include <d3d11.h>

#include <cstdint>
#include <vector>

namespace Standin::Media
{
    // Source must lie inside the source subresource and be non-empty; the destination is an
    // NV12 texture (even sides). Scratch holds the planes between conversion and stretch and
    // is kept by the caller for the next frame. E_INVALIDARG for other formats or rectangles,
    // E_OUTOFMEMORY when a texture has no memory for its pixels.
    HRESULT ConvertFrame(ID3D11Texture2D* SourceTexture, UINT SourceSubresource, const RECT& Source, ID3D11Texture2D* Destination,
                         std::vector<uint8_t>& Scratch);

    // Two rows of B8G8R8A8 pixels into two luma rows and one row each of U and V, each chroma
    // value from the 2x2 block it covers (of an odd width, the last block is one pixel wide).
    void ConvertRowPair(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width, uint8_t* LumaTop, uint8_t* LumaBottom, uint8_t* U,
                        uint8_t* V);
    // The same for an even Width into NV12 rows: the chroma row holds U and V interleaved.
    // The same values as ConvertRowPair's.
    void ConvertRowPairNv12(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width, uint8_t* LumaTop, uint8_t* LumaBottom,
                            uint8_t* Chroma);
    // The same in plain arithmetic, as used without AVX2 and for the vector path's tail.
    void ConvertRowPairPortable(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width, uint8_t* LumaTop, uint8_t* LumaBottom,
                                uint8_t* U, uint8_t* V);
} // namespace Standin::Media
