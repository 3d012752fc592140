// The media-event-generator behaviour of a media source or stream over a platform event
// queue. T, the owner, forwards its IMFMediaEventGenerator operations to the four virtual
// operations here and provides, for them:
//     winrt::slim_mutex& GetMutex();     its data lock (a stream gives its source's)
//     HRESULT GetShutdownState();        failed once it is shut down (a stream: its source's)
// The platform-facing operations take that lock shared and never throw.
#pragma once

#include "CaughtException.h"
#include "EventTypeNames.h"
#include "Trace.h"

#include <mfapi.h>
#include <mferror.h>
#include <winrt/base.h>

namespace MF
{
    template <typename T>
    class MediaEventGeneratorT
    {
    public:
        virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** MediaEvent)
        {
            try
            {
                CHECK_CONDITION(MediaEvent, E_POINTER);
                *MediaEvent = nullptr;
                winrt::com_ptr<IMFMediaEventQueue> EventQueue;
                {
                    winrt::slim_shared_lock_guard Lock(Owner().GetMutex());
                    if (FAILED(Owner().GetShutdownState()))
                        return MF_E_SHUTDOWN;
                    // The queue may block until an event arrives: it is called without the lock.
                    EventQueue = m_EventQueue;
                }
                ASSERT(EventQueue);
                if (!EventQueue)
                    return MF_E_SHUTDOWN; // only an owner on its way down has no queue: answer as one
                const HRESULT Result = EventQueue->GetEvent(Flags, MediaEvent);
                if (Result == MF_E_SHUTDOWN || (Result == MF_E_NO_EVENTS_AVAILABLE && (Flags & MF_EVENT_FLAG_NO_WAIT)))
                    return Result;
                CHECK_RESULT(Result);
                return S_OK;
            }
            catch (...)
            {
                return CaughtExceptionResult();
            }
        }

        virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
        {
            try
            {
                winrt::slim_shared_lock_guard Lock(Owner().GetMutex());
                if (FAILED(Owner().GetShutdownState()))
                    return MF_E_SHUTDOWN;
                ASSERT(m_EventQueue);
                if (!m_EventQueue)
                    return MF_E_SHUTDOWN;
                const HRESULT Result = m_EventQueue->BeginGetEvent(Callback, State);
                if (Result == MF_E_SHUTDOWN)
                    return Result;
                CHECK_RESULT(Result);
                return S_OK;
            }
            catch (...)
            {
                return CaughtExceptionResult();
            }
        }

        virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* AsyncResult, IMFMediaEvent** MediaEvent)
        {
            try
            {
                CHECK_CONDITION(MediaEvent, E_POINTER);
                *MediaEvent = nullptr;
                winrt::slim_shared_lock_guard Lock(Owner().GetMutex());
                if (FAILED(Owner().GetShutdownState()))
                    return MF_E_SHUTDOWN;
                ASSERT(m_EventQueue);
                if (!m_EventQueue)
                    return MF_E_SHUTDOWN;
                winrt::com_ptr<IMFMediaEvent> Event;
                const HRESULT Result = m_EventQueue->EndGetEvent(AsyncResult, Event.put());
                if (Result == MF_E_SHUTDOWN)
                    return Result;
                CHECK_RESULT(Result);
                *MediaEvent = Event.detach();
                return S_OK;
            }
            catch (...)
            {
                return CaughtExceptionResult();
            }
        }

        virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value)
        {
            try
            {
                TRACE(L"this 0x%p, Type %hs, ExtendedType %ls, Status 0x%08X, Value 0x%p\n", this, EventTypeName(Type).c_str(),
                      GuidToText(ExtendedType).c_str(), static_cast<unsigned>(Status), Value);
                winrt::slim_shared_lock_guard Lock(Owner().GetMutex());
                if (FAILED(Owner().GetShutdownState()))
                    return MF_E_SHUTDOWN;
                ASSERT(m_EventQueue);
                if (!m_EventQueue)
                    return MF_E_SHUTDOWN;
                const HRESULT Result = m_EventQueue->QueueEventParamVar(Type, ExtendedType, Status, Value);
                if (Result == MF_E_SHUTDOWN)
                    return Result;
                CHECK_RESULT(Result);
                return S_OK;
            }
            catch (...)
            {
                return CaughtExceptionResult();
            }
        }

        // Called by the owner's constructor.
        void CreateEventQueue()
        {
            ASSERT(!m_EventQueue);
            CHECK_RESULT(MFCreateEventQueue(m_EventQueue.put()));
        }

        void ShutdownEventQueue()
        {
            ASSERT(m_EventQueue);
            if (m_EventQueue)
                m_EventQueue->Shutdown();
        }

        // The owner's own way to queue an event, from inside its locked sections: no lock,
        // no look at the shutdown state; a queue that is shut down is not an error.
        void InternalQueueEvent(MediaEventType Type, HRESULT Status = S_OK, const PROPVARIANT* Value = nullptr)
        {
            if (!m_EventQueue)
                return;
            const HRESULT QueueEventParamVarResult = m_EventQueue->QueueEventParamVar(Type, GUID_NULL, Status, Value);
            if (QueueEventParamVarResult != MF_E_SHUTDOWN)
                CHECK_RESULT(QueueEventParamVarResult);
        }

    protected:
        MediaEventGeneratorT() = default;
        virtual ~MediaEventGeneratorT() = default;
        MediaEventGeneratorT(const MediaEventGeneratorT&) = delete;
        MediaEventGeneratorT& operator=(const MediaEventGeneratorT&) = delete;

        winrt::com_ptr<IMFMediaEventQueue> m_EventQueue;

    private:
        T& Owner()
        {
            return static_cast<T&>(*this);
        }
    };
} // namespace MF
