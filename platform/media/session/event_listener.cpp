#include "event_listener.h"

#include <mferror.h>

namespace Standin::Media
{
    HRESULT EventListener::Start(IMFMediaEventGenerator* Generator, Handler Handler, ComRef<EventListener>& Listener, IUnknown* Owner)
    {
        if (!Generator)
            return E_POINTER;
        EventListener* Created = nullptr;
        HRESULT Result = CreateObject<EventListener>(&Created, Generator, std::move(Handler), Owner);
        if (FAILED(Result))
            return Result;
        Listener = ComRef<EventListener>::Attach(Created);
        Result = Generator->BeginGetEvent(Listener.Get(), nullptr);
        if (FAILED(Result))
        {
            Listener->Stop();
            Listener.Reset();
        }
        return Result;
    }

    HRESULT EventListener::GetParameters(DWORD* pdwFlags, DWORD* pdwQueue)
    {
        if (!pdwFlags || !pdwQueue)
            return E_POINTER;
        *pdwFlags = 0;
        *pdwQueue = MFASYNC_CALLBACK_QUEUE_MULTITHREADED;
        return S_OK;
    }

    HRESULT EventListener::Invoke(IMFAsyncResult* pAsyncResult)
    {
        ComRef<IMFMediaEvent> Event;
        HRESULT Result = m_Generator->EndGetEvent(pAsyncResult, Event.Put());
        Handler Handling;
        {
            std::lock_guard Lock(m_Mutex);
            if (FAILED(Result) || !m_Handler)
            {
                m_Handler = nullptr;
                return S_OK;
            }
            Handling = m_Handler;
        }
        Handling(Event.Get());
        {
            std::lock_guard Lock(m_Mutex);
            if (!m_Handler)
                return S_OK;
        }
        if (FAILED(m_Generator->BeginGetEvent(this, nullptr)))
            Stop();
        return S_OK;
    }

    void EventListener::Stop()
    {
        Handler Dropped;
        std::lock_guard Lock(m_Mutex);
        Dropped.swap(m_Handler);
    }
} // namespace Standin::Media
