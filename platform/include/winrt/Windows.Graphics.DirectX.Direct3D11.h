// Windows.Graphics.DirectX.Direct3D11: a Direct3D device and surface as Windows Runtime
// objects. The native interfaces behind them come through IDirect3DDxgiInterfaceAccess
// (windows.graphics.directx.direct3d11.interop.h), reached with as<>().
#pragma once

#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.Graphics.DirectX.h>

#include <windows.graphics.directx.direct3d11.h>

namespace winrt::Windows::Graphics::DirectX::Direct3D11
{
    // Nested by value in the surface description that the ABI fills in, so the order and width of
    // its fields are fixed by the ABI.
    struct Direct3DMultisampleDescription
    {
        int32_t Count;
        int32_t Quality;
    };

    struct Direct3DSurfaceDescription
    {
        // The ABI may store a format that has no enumerator here. The enum's fixed int32_t base
        // can hold it, so compare with the known value and do not assume it.
        DirectXPixelFormat Format;
        int32_t Width;
        int32_t Height;
        Direct3DMultisampleDescription MultisampleDescription;
    };
    // Five 32-bit fields make 20 bytes on this side. The assertion catches a field added or
    // widened, but not two of equal size that trade places; the order must be kept by hand.
    static_assert(sizeof(Direct3DSurfaceDescription) == sizeof(ABI::Windows::Graphics::DirectX::Direct3D11::Direct3DSurfaceDescription));

    // Wraps the Windows Runtime view of a device. It is what the frame pool takes, in
    // CreateFreeThreaded and Recreate alike.
    struct IDirect3DDevice : Foundation::IInspectable
    {
        using IInspectable::IInspectable;

        void Trim() const { check_hresult(abi()->Trim()); }
        void Close() const { as<Foundation::IClosable>().Close(); }

    private:
        ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* abi() const
        {
            return static_cast<ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice*>(m_ptr);
        }
    };

    struct IDirect3DSurface : Foundation::IInspectable
    {
        using IInspectable::IInspectable;

        Direct3DSurfaceDescription Description() const
        {
            Direct3DSurfaceDescription value{};
            // Fills the projected struct in place through a cast, which is why its layout has to
            // match the ABI's.
            check_hresult(abi()->get_Description(reinterpret_cast<ABI::Windows::Graphics::DirectX::Direct3D11::Direct3DSurfaceDescription*>(&value)));
            return value;
        }
        void Close() const { as<Foundation::IClosable>().Close(); }

    private:
        ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface* abi() const
        {
            return static_cast<ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface*>(m_ptr);
        }
    };
} // namespace winrt::Windows::Graphics::DirectX::Direct3D11

namespace winrt::impl
{
    // Must name the same interface that abi() in the projected type casts to.
    template <>
    struct abi<Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice>
    {
        using type = ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice;
    };
    template <>
    struct abi<Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface>
    {
        using type = ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface;
    };
} // namespace winrt::impl
