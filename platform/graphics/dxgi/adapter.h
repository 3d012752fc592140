// A DXGI adapter: the description of one entry of the adapter list. Devices created on it
// keep it, and through it the factory that listed it.
#pragma once

#include "adapter_list.h"

#include <com/com_ref.h>

namespace Standin::Dxgi
{
    class Adapter final : public IDXGIAdapter4
    {
    public:
        static ComRef<Adapter> Create(IDXGIFactory1* Factory, AdapterInfo Info);

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // IDXGIObject: the parent is the factory.
        HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;

        // IDXGIAdapter
        HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) override;
        HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) override;
        HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion) override;
        // IDXGIAdapter1, 2, 4
        HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) override;
        HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* pDesc) override;
        HRESULT STDMETHODCALLTYPE GetDesc3(DXGI_ADAPTER_DESC3* pDesc) override;

        const AdapterInfo& Info() const { return m_Info; }

    private:
        Adapter(IDXGIFactory1* Factory, AdapterInfo Info);
        ~Adapter() = default;

        RefCount m_References;
        ComRef<IDXGIFactory1> m_Factory;
        const AdapterInfo m_Info;
    };
} // namespace Standin::Dxgi
