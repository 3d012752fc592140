// ABI interfaces of Windows.Graphics.DirectX.Direct3D11: a Direct3D device and surface as
// Windows Runtime objects. Both also implement IClosable and, for the native interfaces
// behind them, IDirect3DDxgiInterfaceAccess.
#pragma once

#include <inspectable.h>
#include <windows.graphics.directx.h>

namespace ABI::Windows::Graphics::DirectX::Direct3D11
{
    struct Direct3DMultisampleDescription
    {
        INT32 Count;
        INT32 Quality;
    };

    struct Direct3DSurfaceDescription
    {
        DirectXPixelFormat Format;
        INT32 Width;
        INT32 Height;
        Direct3DMultisampleDescription MultisampleDescription;
    };

    struct IDirect3DDevice : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
    };

    struct IDirect3DSurface : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE get_Description(Direct3DSurfaceDescription* value) = 0;
    };
} // namespace ABI::Windows::Graphics::DirectX::Direct3D11
