// The encoder-options bag CreateNewFrame hands out. The PNG encoder here has no options,
// so the bag holds no properties: reads find nothing and writes are refused.
#pragma once

#include <com/com_ref.h>
#include <ocidl.h>

namespace Standin::Imaging
{
    class EncoderOptions final : public IPropertyBag2
    {
    public:
        static ComRef<EncoderOptions> Create();

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // IPropertyBag2
        HRESULT STDMETHODCALLTYPE Read(ULONG cProperties, PROPBAG2* pPropBag, IErrorLog* pErrLog, VARIANT* pvarValue,
                                       HRESULT* phrError) override;
        HRESULT STDMETHODCALLTYPE Write(ULONG cProperties, PROPBAG2* pPropBag, VARIANT* pvarValue) override;
        HRESULT STDMETHODCALLTYPE CountProperties(ULONG* pcProperties) override;
        HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG iProperty, ULONG cProperties, PROPBAG2* pPropBag, ULONG* pcProperties) override;

    private:
        EncoderOptions() = default;
        ~EncoderOptions() = default;

        RefCount m_References;
    };
} // namespace Standin::Imaging
