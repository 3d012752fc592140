// Opening a texture of one graphics device on another device of the same adapter.
#pragma once

#include <d3d11.h>
#include <winrt/base.h>

// The texture must have been created shareable: with D3D11_RESOURCE_MISC_SHARED_NTHANDLE
// it is opened through an NT handle (closed again here), otherwise through its legacy
// shared handle.
winrt::com_ptr<ID3D11Texture2D> OpenSharedTexture(ID3D11Texture2D* Texture, ID3D11Device* Device);
