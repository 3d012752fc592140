// Between Direct3D 11 and its Windows Runtime objects: a WinRT device from a DXGI device,
// and the native interfaces behind a WinRT device or surface. (Surfaces come from capture
// frames only; the stand-in's DXGI has no IDXGISurface to wrap.)
#pragma once

#include <dxgi.h>
#include <inspectable.h>

// graphicsDevice receives an object that implements IDirect3DDevice.
STDAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice);

namespace Windows::Graphics::DirectX::Direct3D11
{
    struct IDirect3DDxgiInterfaceAccess : public ::IUnknown
    {
        // The device's ID3D11Device or IDXGIDevice; the surface's ID3D11Texture2D or IDXGISurface.
        virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** p) = 0;
    };
} // namespace Windows::Graphics::DirectX::Direct3D11
