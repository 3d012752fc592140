/*
 * Builds media events and reads them back. An event's four values are set when it is made, so the
 * getters check the output pointer and copy a member out without locking.
 */
#include "media_event.h"

namespace Standin::Media
{
    HRESULT MediaEvent::GetType(MediaEventType* pmet)
    {
        if (!pmet)
            return E_POINTER;
        *pmet = m_Type;
        return S_OK;
    }

    HRESULT MediaEvent::GetExtendedType(GUID* pguidExtendedType)
    {
        if (!pguidExtendedType)
            return E_POINTER;
        *pguidExtendedType = m_ExtendedType;
        return S_OK;
    }

    HRESULT MediaEvent::GetStatus(HRESULT* phrStatus)
    {
        if (!phrStatus)
            return E_POINTER;
        *phrStatus = m_Status;
        return S_OK;
    }

    HRESULT MediaEvent::GetValue(PROPVARIANT* pvValue)
    {
        if (!pvValue)
            return E_POINTER;
        // The caller gets a copy of its own and has to free it with PropVariantClear.
        return PropVariantCopy(pvValue, &m_Value.get());
    }

    HRESULT CreateMediaEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value,
                             IMFMediaEvent** Event)
    {
        if (!Event)
            return E_POINTER;
        *Event = nullptr;
        // Copied before the event exists, so that a failed copy is returned as an error and no
        // half-made event appears. The copy is then moved into the event, which doesn't depend on
        // the caller's Value afterwards.
        PropVariant Copy;
        if (Value)
        {
            HRESULT hr = Copy.CopyFrom(*Value);
            if (FAILED(hr))
                return hr;
        }
        return CreateObject<MediaEvent>(Event, Type, ExtendedType, Status, std::move(Copy));
    }
} // namespace Standin::Media

STDAPI MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT* pvValue,
                          IMFMediaEvent** ppEvent)
{
    return Standin::Media::CreateMediaEvent(met, guidExtendedType, hrStatus, pvValue, ppEvent);
}
