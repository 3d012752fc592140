// Event queues. Events come out in the order they went in, to one reader at a time: a thread
// blocked in GetEvent or one outstanding BeginGetEvent, whose callback is invoked on its
// work queue once an event is there. Shutdown wakes the reader with MF_E_SHUTDOWN.
#include "media_event.h"

#include "com/com_ref.h"
#include "kernel/threadpool/deferred_wake.h"
#include "media/async_result.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace Standin::Media
{
    namespace
    {
        // m_Mutex guards the fields below it. A blocked GetEvent (m_Waiting) and an outstanding
        // request (m_Request) never exist together, so an event has one possible taker. Callbacks
        // are invoked with the mutex released.
        class EventQueue final : public ObjectT<EventQueue, IMFMediaEventQueue>
        {
        public:
            void* FindInterface(REFIID Iid) { return QueryFor<IMFMediaEventQueue>(this, Iid); }

            HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override
            {
                if (!ppEvent)
                    return E_POINTER;
                *ppEvent = nullptr;
                std::unique_lock Lock(m_Mutex);
                if (m_Shutdown)
                    return MF_E_SHUTDOWN;
                // Tested before the queue is looked at, so even a call that wouldn't wait is
                // refused while another reader is registered.
                if (m_Request || m_Waiting)
                    return MF_E_MULTIPLE_SUBSCRIBERS;
                if (m_Events.empty() && (dwFlags & MF_EVENT_FLAG_NO_WAIT))
                    return MF_E_NO_EVENTS_AVAILABLE;
                // Set before the mutex is released below: a second reader is then turned away, and
                // QueueEvent knows that there is someone to wake.
                m_Waiting = true;
                if (!m_Shutdown && m_Events.empty())
                {
                    // QueueEvent may put a wake off until the current pool callback returns. A
                    // thread about to block inside such a callback gives up that deferred work
                    // first, since another reader may depend on it. The mutex is released for the
                    // call.
                    Lock.unlock();
                    ThreadPool::HandOffDeferredWork();
                    Lock.lock();
                }
                // The predicate is checked before sleeping, so an event or shutdown that came
                // while the mutex was released isn't missed, and a spurious wake just sleeps
                // again.
                m_Changed.wait(Lock, [&] { return m_Shutdown || !m_Events.empty(); });
                m_Waiting = false;
                // Shutdown has emptied m_Events, so front() must not be reached in that case.
                if (m_Shutdown)
                    return MF_E_SHUTDOWN;
                *ppEvent = m_Events.front().Detach();
                m_Events.pop_front();
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override
            {
                if (!pCallback)
                    return E_INVALIDARG;
                {
                    std::lock_guard Lock(m_Mutex);
                    if (m_Shutdown)
                        return MF_E_SHUTDOWN;
                    if (m_Request)
                        return MF_E_MULTIPLE_BEGIN;
                    if (m_Waiting)
                        return MF_E_MULTIPLE_SUBSCRIBERS;
                    m_Request = Request{ComRef<IMFAsyncCallback>(pCallback), ComRef<IUnknown>(punkState)};
                }
                // Called after the mutex is released, because Deliver locks it again and
                // std::mutex isn't recursive. If an event is already queued, the request is
                // completed at once.
                Deliver();
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override
            {
                if (!pResult || !ppEvent)
                    return E_POINTER;
                *ppEvent = nullptr;
                {
                    // After Shutdown even a result that carries an event is refused.
                    std::lock_guard Lock(m_Mutex);
                    if (m_Shutdown)
                        return MF_E_SHUTDOWN;
                }
                HRESULT hr = pResult->GetStatus();
                if (FAILED(hr))
                    return hr;
                // The event travels as the result's object, put there by Complete. Deliver has
                // already removed it from m_Events, so the queue isn't touched here.
                ComRef<IUnknown> Object;
                if (FAILED(pResult->GetObject(Object.Put())) || !Object)
                    return E_INVALIDARG; // not a result of this queue's BeginGetEvent
                return Object->QueryInterface(__uuidof(IMFMediaEvent), reinterpret_cast<void**>(ppEvent));
            }

            HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) override
            {
                if (!pEvent)
                    return E_POINTER;
                bool WakeReader;
                {
                    std::lock_guard Lock(m_Mutex);
                    if (m_Shutdown)
                        return MF_E_SHUTDOWN;
                    m_Events.emplace_back(pEvent);
                    // Read under the same lock as the insertion: a reader that arrives later finds
                    // the event in m_Events and needs no wake.
                    WakeReader = m_Waiting;
                }
                // Woken with the lock released, or once this thread's short pool callback
                // returned: the reader would otherwise wait for the locks still held here.
                if (WakeReader)
                {
                    AddRef(); // until the wake is issued
                    // If the wake can't be deferred it is issued right here. Either way WakeReader
                    // runs once and drops the reference taken above.
                    if (!ThreadPool::DeferWake(&EventQueue::WakeReader, this))
                        EventQueue::WakeReader(this);
                }
                // Does nothing while a thread waits in GetEvent, as there can be no request then.
                Deliver();
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                         const PROPVARIANT* pvValue) override
            {
                ComRef<IMFMediaEvent> Event;
                HRESULT hr = CreateMediaEvent(met, guidExtendedType, hrStatus, pvValue, Event.Put());
                return SUCCEEDED(hr) ? QueueEvent(Event.Get()) : hr;
            }

            HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                         IUnknown* pUnk) override
            {
                // Value borrows pUnk without a reference of its own, so it must not be cleared
                // here; the event is built from a copy. A null pUnk leaves the value VT_EMPTY.
                PROPVARIANT Value;
                PropVariantInit(&Value);
                if (pUnk)
                {
                    Value.vt = VT_UNKNOWN;
                    Value.punkVal = pUnk;
                }
                return QueueEventParamVar(met, guidExtendedType, hrStatus, &Value);
            }

            HRESULT STDMETHODCALLTYPE Shutdown() override
            {
                // Both locals outlive the locked block, so the events and the request are released
                // with the mutex free, where code run by their release may call the queue again.
                std::deque<ComRef<IMFMediaEvent>> Dropped;
                std::optional<Request> Pending;
                {
                    std::lock_guard Lock(m_Mutex);
                    if (m_Shutdown)
                        return MF_E_SHUTDOWN;
                    m_Shutdown = true;
                    Dropped.swap(m_Events);
                    Pending.swap(m_Request);
                    m_Changed.notify_all();
                }
                // The outstanding reader learns of the shutdown from its result's status.
                if (Pending)
                    Complete(*Pending, nullptr, MF_E_SHUTDOWN);
                return S_OK;
            }

        private:
            static void WakeReader(void* Context)
            {
                // Release comes last, as it may destroy the queue.
                auto* Queue = static_cast<EventQueue*>(Context);
                Queue->m_Changed.notify_all();
                Queue->Release();
            }

            struct Request
            {
                ComRef<IMFAsyncCallback> Callback;
                ComRef<IUnknown> State;
            };

            // Hands the first event to the outstanding request, if there are both.
            void Deliver()
            {
                Request Taken;
                ComRef<IMFMediaEvent> Event;
                {
                    std::lock_guard Lock(m_Mutex);
                    if (!m_Request || m_Events.empty())
                        return;
                    // Request and event are taken in one locked step, so calls from BeginGetEvent
                    // and QueueEvent at the same time can't hand out either one twice. With
                    // m_Request cleared, the callback may begin the next read.
                    Taken = std::move(*m_Request);
                    m_Request.reset();
                    Event = std::move(m_Events.front());
                    m_Events.pop_front();
                }
                if (FAILED(Complete(Taken, Event.Get(), S_OK)))
                {
                    // The platform took no work (it is shut down): the event stays for a later reader.
                    std::lock_guard Lock(m_Mutex);
                    // Put back at the front to keep the order. After a shutdown it is dropped
                    // instead, like the events that Shutdown discarded.
                    if (!m_Shutdown)
                        m_Events.push_front(std::move(Event));
                }
            }

            // Event is null when Status is a failure, as in Shutdown; EndGetEvent looks at the
            // status before it asks for the object.
            static HRESULT Complete(const Request& Taken, IMFMediaEvent* Event, HRESULT Status)
            {
                ComRef<IMFAsyncResult> Result;
                HRESULT hr = CreateAsyncResult(Event, Taken.Callback.Get(), Taken.State.Get(), Status, Result);
                return SUCCEEDED(hr) ? MFInvokeCallback(Result.Get()) : hr;
            }

            std::mutex m_Mutex;
            std::condition_variable m_Changed;
            std::deque<ComRef<IMFMediaEvent>> m_Events;
            std::optional<Request> m_Request; // the outstanding BeginGetEvent
            bool m_Waiting = false;           // a thread is blocked in GetEvent
            bool m_Shutdown = false;
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue)
{
    return Standin::Media::CreateObject<Standin::Media::EventQueue>(ppMediaEventQueue);
}
