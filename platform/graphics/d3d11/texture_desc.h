// Checks of a texture description and its initial data, as the runtime makes them before
// it creates a texture.
#pragma once

#include <d3d11.h>

namespace Standin::D3D11
{
    // E_INVALIDARG for a description the runtime refuses; on success Resolved holds the
    // description with MipLevels 0 replaced by the length of the full chain.
    HRESULT ValidateTextureDesc(const D3D11_TEXTURE2D_DESC& Desc, D3D11_TEXTURE2D_DESC* Resolved);

    // Initial data must give every subresource of the resolved description a source.
    HRESULT ValidateInitialData(const D3D11_TEXTURE2D_DESC& Resolved, const D3D11_SUBRESOURCE_DATA* InitialData);
} // namespace Standin::D3D11
