// Direct3D 11 devices and surfaces as Windows Runtime objects (IDirect3DDevice,
// IDirect3DSurface), each reaching its native interfaces through
// IDirect3DDxgiInterfaceAccess.
#pragma once

#include "graphics/capture/runtime_object.h"

#include <d3d11.h>
#include <windows.foundation.h>
#include <windows.graphics.directx.direct3d11.h>
#include <windows.graphics.directx.direct3d11.interop.h>

namespace Standin::Capture
{
    // Holds a DXGI device until Close. GetInterface is a query on that device, so it can also give
    // the ID3D11Device behind it, which NativeDevice relies on.
    class Direct3DDevice final
        : public RuntimeObject<Direct3DDevice, ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice,
                               ABI::Windows::Foundation::IClosable, ::Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess>
    {
    public:
        // This is the name of the interface, not of a concrete class.
        static constexpr const wchar_t* RuntimeClassName = L"Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice";

        explicit Direct3DDevice(IDXGIDevice* Device);

        HRESULT STDMETHODCALLTYPE Trim() override;
        HRESULT STDMETHODCALLTYPE Close() override;
        HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** p) override;

    private:
        // Guards m_Device, as Close may come from one thread while GetInterface is querying on
        // another.
        std::mutex m_Lock;
        ComRef<IDXGIDevice> m_Device; // empty once closed
    };

    // Holds a texture until Close. The description is read from the texture on each call and not
    // stored, so a closed surface has none to give and returns RoErrorClosed.
    class Direct3DSurface final
        : public RuntimeObject<Direct3DSurface, ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface,
                               ABI::Windows::Foundation::IClosable, ::Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess>
    {
    public:
        static constexpr const wchar_t* RuntimeClassName = L"Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface";

        explicit Direct3DSurface(ID3D11Texture2D* Texture);

        HRESULT STDMETHODCALLTYPE get_Description(ABI::Windows::Graphics::DirectX::Direct3D11::Direct3DSurfaceDescription* value) override;
        HRESULT STDMETHODCALLTYPE Close() override;
        HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** p) override;

    private:
        // Held from the check for an empty m_Texture to the end of its use, so that a Close on
        // another thread cannot empty it in between.
        std::mutex m_Lock;
        ComRef<ID3D11Texture2D> m_Texture; // empty once closed
    };

    // The ID3D11Device behind a WinRT device: E_INVALIDARG for an object that is none.
    HRESULT NativeDevice(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* Device, ComRef<ID3D11Device>& Native);
} // namespace Standin::Capture
