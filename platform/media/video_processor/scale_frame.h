// The video processor's pixel work: one rectangle of a B8G8R8A8 texture scaled onto the
// whole of another, done on the textures' memory as a graphics processor would on its own.
#pragma once

#include <d3d11.h>

namespace Standin::Media
{
    // The result is opaque whatever the source's alpha. Source must lie inside the source
    // subresource and be non-empty. Both textures are
    // B8G8R8A8 (or B8G8R8X8); E_INVALIDARG otherwise, E_OUTOFMEMORY when the destination
    // has no memory for its pixels.
    HRESULT ScaleFrame(ID3D11Texture2D* SourceTexture, UINT SourceSubresource, const RECT& Source, ID3D11Texture2D* Destination);
} // namespace Standin::Media
