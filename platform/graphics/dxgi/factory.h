// A DXGI factory: the adapter list as it was when the factory was made.
#pragma once

#include "adapter_list.h"

#include <com/com_ref.h>

namespace Standin::Dxgi
{
    class Factory final : public IDXGIFactory2
    {
    public:
        static ComRef<Factory> Create();

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // IDXGIObject: a factory has no parent.
        HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
        // IDXGIFactory, IDXGIFactory1
        HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) override;
        HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) override;
        // Whether the machine's adapters are still the ones this factory lists.
        BOOL STDMETHODCALLTYPE IsCurrent() override;

    private:
        Factory();
        ~Factory() = default;

        RefCount m_References;
        const std::vector<AdapterInfo> m_Adapters;
    };
} // namespace Standin::Dxgi
