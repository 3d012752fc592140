#include "encoder_options.h"

namespace Standin::Imaging
{
    ComRef<EncoderOptions> EncoderOptions::Create()
    {
        return ComRef<EncoderOptions>::Attach(new EncoderOptions());
    }

    HRESULT STDMETHODCALLTYPE EncoderOptions::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IPropertyBag2))
            return ReturnInterface(static_cast<IPropertyBag2*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE EncoderOptions::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE EncoderOptions::Release()
    {
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE EncoderOptions::Read(ULONG cProperties, PROPBAG2* pPropBag, IErrorLog* pErrLog, VARIANT* pvarValue,
                                                   HRESULT* phrError)
    {
        if (cProperties == 0)
            return S_OK;
        if (!pPropBag || !pvarValue || !phrError)
            return E_INVALIDARG;
        for (ULONG Index = 0; Index < cProperties; ++Index)
            phrError[Index] = WINCODEC_ERR_PROPERTYNOTFOUND;
        return E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE EncoderOptions::Write(ULONG cProperties, PROPBAG2* pPropBag, VARIANT* pvarValue)
    {
        if (cProperties == 0)
            return S_OK;
        if (!pPropBag || !pvarValue)
            return E_INVALIDARG;
        return WINCODEC_ERR_PROPERTYNOTSUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE EncoderOptions::CountProperties(ULONG* pcProperties)
    {
        if (!pcProperties)
            return E_INVALIDARG;
        *pcProperties = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EncoderOptions::GetPropertyInfo(ULONG iProperty, ULONG cProperties, PROPBAG2* pPropBag, ULONG* pcProperties)
    {
        if (pcProperties)
            *pcProperties = 0;
        // There is no property at any index.
        return E_INVALIDARG;
    }
} // namespace Standin::Imaging
