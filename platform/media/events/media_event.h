// Media events: a type, an extended type, a status and a value, with attributes.
#pragma once

#include "media/attributes/attributes_t.h"
#include "media/object.h"

#include <mfapi.h>

namespace Standin::Media
{
    // The event's own four members are constant, so one event can be read by several threads
    // without a lock. The attribute methods come from AttributesT.
    class MediaEvent final : public ObjectT<MediaEvent, AttributesT<IMFMediaEvent>>
    {
    public:
        MediaEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, PropVariant Value)
            : m_Type(Type), m_ExtendedType(ExtendedType), m_Status(Status), m_Value(std::move(Value))
        {
        }

        // IMFMediaEvent derives from IMFAttributes, so both are offered: a caller may treat an
        // event as a plain attribute store.
        void* FindInterface(REFIID Iid) { return QueryFor<IMFMediaEvent, IMFAttributes>(this, Iid); }

        HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) override;
        HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) override;
        HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) override;
        HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) override;

    private:
        const MediaEventType m_Type;
        const GUID m_ExtendedType;
        const HRESULT m_Status;
        const PropVariant m_Value;
    };

    // Shared by MFCreateMediaEvent and the event queue's QueueEventParamVar. Value may be null;
    // Event is set to null before anything can fail.
    HRESULT CreateMediaEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value,
                             IMFMediaEvent** Event);
} // namespace Standin::Media
