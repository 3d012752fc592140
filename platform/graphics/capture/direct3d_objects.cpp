/*
 * Wraps a DXGI device and a Direct3D 11 texture as closable Windows Runtime objects, and unwraps a
 * device again. GetInterface forwards to the native object held inside; once Close has emptied
 * that reference, calls that need it return RoErrorClosed. A lock in each object keeps Close from
 * taking the reference away while another thread is using it. CreateDirect3D11DeviceFromDXGIDevice
 * is the exported way in, and NativeDevice is the way back to an ID3D11Device.
 */
#include "graphics/capture/direct3d_objects.h"

#include "graphics/capture/frame_pool_core.h"

namespace Standin::Capture
{
    Direct3DDevice::Direct3DDevice(IDXGIDevice* Device) : m_Device(Device)
    {
    }

    // Textures live in CPU memory; there is nothing to trim.
    HRESULT STDMETHODCALLTYPE Direct3DDevice::Trim()
    {
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Direct3DDevice::Close()
    {
        // Declared before the lock and so destroyed after it: the native reference is released
        // once the lock is free. A second Close finds m_Device empty and still succeeds.
        ComRef<IDXGIDevice> Closed;
        std::lock_guard Lock(m_Lock);
        Closed = std::move(m_Device);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Direct3DDevice::GetInterface(REFIID iid, void** p)
    {
        if (p == nullptr)
        {
            return E_POINTER;
        }
        *p = nullptr;
        std::lock_guard Lock(m_Lock);
        return m_Device ? m_Device->QueryInterface(iid, p) : RoErrorClosed;
    }

    Direct3DSurface::Direct3DSurface(ID3D11Texture2D* Texture) : m_Texture(Texture)
    {
    }

    HRESULT STDMETHODCALLTYPE Direct3DSurface::get_Description(ABI::Windows::Graphics::DirectX::Direct3D11::Direct3DSurfaceDescription* value)
    {
        if (value == nullptr)
        {
            return E_POINTER;
        }
        std::lock_guard Lock(m_Lock);
        if (!m_Texture)
        {
            return RoErrorClosed;
        }
        D3D11_TEXTURE2D_DESC Desc = {};
        m_Texture->GetDesc(&Desc);
        // The two format enumerations share their numbers, so a cast is enough:
        // DXGI_FORMAT_B8G8R8A8_UNORM and B8G8R8A8UIntNormalized are both 87.
        value->Format = static_cast<ABI::Windows::Graphics::DirectX::DirectXPixelFormat>(Desc.Format);
        value->Width = static_cast<INT32>(Desc.Width);
        value->Height = static_cast<INT32>(Desc.Height);
        value->MultisampleDescription = {static_cast<INT32>(Desc.SampleDesc.Count), static_cast<INT32>(Desc.SampleDesc.Quality)};
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Direct3DSurface::Close()
    {
        // As in Direct3DDevice::Close, the order of these two locals puts the release after the
        // unlock.
        ComRef<ID3D11Texture2D> Closed;
        std::lock_guard Lock(m_Lock);
        Closed = std::move(m_Texture);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Direct3DSurface::GetInterface(REFIID iid, void** p)
    {
        if (p == nullptr)
        {
            return E_POINTER;
        }
        *p = nullptr;
        std::lock_guard Lock(m_Lock);
        return m_Texture ? m_Texture->QueryInterface(iid, p) : RoErrorClosed;
    }

    HRESULT NativeDevice(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* Device, ComRef<ID3D11Device>& Native)
    {
        if (Device == nullptr)
        {
            return E_INVALIDARG;
        }
        ComRef<::Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess> Access;
        if (FAILED(Device->QueryInterface(IID_IDirect3DDxgiInterfaceAccess, Access.PutVoid())))
        {
            return E_INVALIDARG;
        }
        // Any object with the access interface is accepted, not just a Direct3DDevice. A closed
        // Direct3DDevice passes the query above but gives RoErrorClosed here.
        return Access->GetInterface(IID_ID3D11Device, Native.PutVoid());
    }
} // namespace Standin::Capture

STDAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice)
{
    if (graphicsDevice == nullptr)
    {
        return E_POINTER;
    }
    *graphicsDevice = nullptr;
    if (dxgiDevice == nullptr)
    {
        return E_INVALIDARG;
    }
    ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* Device = nullptr;
    const HRESULT Result = Standin::Capture::MakeRuntimeObject<Standin::Capture::Direct3DDevice>(&Device, dxgiDevice);
    *graphicsDevice = Device;
    return Result;
}
