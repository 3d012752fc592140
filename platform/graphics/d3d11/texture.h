// A 2D texture of a device: the device's view of a texture storage, with its map state.
// A texture keeps its device alive.
#pragma once

#include "texture_storage.h"

#include <com/com_ref.h>
#include <d3d11_1.h>

namespace Standin::D3D11
{
    class Device;

    class Texture2D final : public ID3D11Texture2D, public IDXGIResource1
    {
    public:
        static ComRef<Texture2D> Create(Device* Owner, std::shared_ptr<TextureStorage> Storage);

        // The stand-in's texture behind an interface, or null for any other object.
        static Texture2D* FromResource(ID3D11Resource* Resource);

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // ID3D11DeviceChild, ID3D11Texture2D
        void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
        void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override;

        // IDXGIObject, IDXGIDeviceSubObject: parent and device are the owning device.
        HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
        HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) override;
        // IDXGIResource, IDXGIResource1
        HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) override;
        HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* pAttributes, DWORD dwAccess, LPCWSTR lpName,
                                                     HANDLE* pHandle) override;

        Device* Owner() const { return m_Owner.Get(); }
        TextureStorage& Storage() const { return *m_Storage; }
        const std::shared_ptr<TextureStorage>& SharedStorage() const { return m_Storage; }

        // The context's Map and Unmap of one subresource.
        HRESULT Map(UINT Subresource, D3D11_MAP MapType, UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* Mapped);
        void Unmap(UINT Subresource);

    private:
        // An open map of one subresource; a map for reading lends what it shows (read_views.h).
        struct MapState
        {
            bool Open = false;
            bool Writes = false;
            uint64_t View = 0;
        };

        Texture2D(Device* Owner, std::shared_ptr<TextureStorage> Storage);
        ~Texture2D();
        void Close(MapState& State);

        RefCount m_References;
        ComRef<Device> m_Owner;
        const std::shared_ptr<TextureStorage> m_Storage;
        std::mutex m_MapLock;
        std::vector<MapState> m_Maps;
    };
} // namespace Standin::D3D11
