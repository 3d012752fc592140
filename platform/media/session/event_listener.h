// Follows the events of one generator: asks for an event, hands it to a handler on a
// platform work queue, asks for the next. It ends when the generator fails a request (it
// was shut down) or when its owner stops it; the handler is dropped then, so a handler
// holding its owner does not keep it alive past that.
#pragma once

#include "com/com_ref.h"
#include "media/object.h"

#include <mfapi.h>

#include <functional>
#include <mutex>

namespace Standin::Media
{
    class EventListener final : public ObjectT<EventListener, IMFAsyncCallback>
    {
    public:
        using Handler = std::function<void(IMFMediaEvent* Event)>;

        // A listener that has asked for its first event, or the failure of that request. Owner,
        // when given, is kept as long as the generator: a stream may use its source's lock and
        // queue, and its source may otherwise go while an event request is out on the stream.
        static HRESULT Start(IMFMediaEventGenerator* Generator, Handler Handler, ComRef<EventListener>& Listener,
                             IUnknown* Owner = nullptr);

        void* FindInterface(REFIID Iid) { return QueryFor<IMFAsyncCallback>(this, Iid); }

        HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) override;

        // Events that come after this are not handed on; the handler goes.
        void Stop();

    private:
        EventListener(IMFMediaEventGenerator* Generator, Handler Handler, IUnknown* Owner)
            : m_Owner(Owner), m_Generator(Generator), m_Handler(std::move(Handler))
        {
        }
        template <typename T, typename Q, typename... Arguments>
        friend HRESULT CreateObject(Q** Out, Arguments&&... Values);

        const ComRef<IUnknown> m_Owner; // released after the generator
        const ComRef<IMFMediaEventGenerator> m_Generator;
        std::mutex m_Mutex;
        Handler m_Handler;
    };
} // namespace Standin::Media
