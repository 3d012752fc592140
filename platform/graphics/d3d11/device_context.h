// The immediate context of a device. It lives inside its device and shares its
// reference count, so holding the context keeps the device alive.
#pragma once

#include <com/com_ref.h>
#include <d3d11_4.h>

#include <mutex>

namespace Standin::D3D11
{
    class Device;
    class Texture2D;

    class DeviceContext final : public ID3D11DeviceContext, public ID3D11Multithread
    {
    public:
        explicit DeviceContext(Device& Owner) : m_Owner(Owner) {}

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // ID3D11DeviceChild
        void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;

        // ID3D11DeviceContext. Work is done at once, in the caller's thread; Map never waits.
        HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                      D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
        void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;
        // Invalid regions copy nothing, as the runtime drops such calls.
        void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY, UINT DstZ,
                                                     ID3D11Resource* pSrcResource, UINT SrcSubresource, const D3D11_BOX* pSrcBox) override;
        void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
        void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                                 const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) override;
        void STDMETHODCALLTYPE Flush() override;

        // ID3D11Multithread: the device's lock.
        void STDMETHODCALLTYPE Enter() override;
        void STDMETHODCALLTYPE Leave() override;
        BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) override;
        BOOL STDMETHODCALLTYPE GetMultithreadProtected() override;

    private:
        // A texture of this context's device, or null.
        Texture2D* OwnTexture(ID3D11Resource* Resource) const;

        Device& m_Owner;
    };
} // namespace Standin::D3D11
