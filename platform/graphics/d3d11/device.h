// A Direct3D 11 device on one adapter. Its textures live in CPU memory; it hands out its
// immediate context, its adapter and its lock (ID3D10Multithread).
#pragma once

#include "device_context.h"

#include <com/com_ref.h>
#include <d3d10.h>
#include <d3d11_4.h>
#include <graphics/dxgi/adapter.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace Standin::D3D11
{
    class TextureStorage;

    class Device final : public ID3D11Device1, public IDXGIDevice, public ID3D10Multithread
    {
    public:
        static ComRef<Device> Create(Dxgi::Adapter* Adapter, D3D_FEATURE_LEVEL FeatureLevel, UINT Flags);

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // ID3D11Device
        HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                  ID3D11Texture2D** ppTexture2D) override;
        HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface, void** ppResource) override;
        D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override;
        UINT STDMETHODCALLTYPE GetCreationFlags() override;
        HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override;
        void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;
        HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) override;
        UINT STDMETHODCALLTYPE GetExceptionMode() override;
        // ID3D11Device1
        HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface, void** ppResource) override;

        // IDXGIObject, IDXGIDevice: the parent is the adapter.
        HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
        HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) override;

        // ID3D10Multithread
        void STDMETHODCALLTYPE Enter() override;
        void STDMETHODCALLTYPE Leave() override;
        BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) override;
        BOOL STDMETHODCALLTYPE GetMultithreadProtected() override;

        const Dxgi::AdapterInfo& AdapterInfo() const { return m_Adapter->Info(); }

        // Held by every call of the immediate context while the protection is on; empty otherwise.
        std::unique_lock<std::recursive_mutex> ProtectCall();

        // With D3D11_CREATE_DEVICE_DEBUG, says on the debug output why a call failed or did
        // nothing, as the debug layer does.
        void ReportError(const wchar_t* Method, const wchar_t* Reason) const;

    private:
        Device(Dxgi::Adapter* Adapter, D3D_FEATURE_LEVEL FeatureLevel, UINT Flags);
        ~Device() = default;

        HRESULT OpenStorage(const std::shared_ptr<TextureStorage>& Storage, REFIID riid, void** ppResource);

        RefCount m_References;
        const ComRef<Dxgi::Adapter> m_Adapter;
        const D3D_FEATURE_LEVEL m_FeatureLevel;
        const UINT m_Flags;
        std::atomic<UINT> m_ExceptionMode{0};
        std::recursive_mutex m_Lock;
        std::atomic<bool> m_Protected{false};
        DeviceContext m_ImmediateContext;
    };
} // namespace Standin::D3D11
