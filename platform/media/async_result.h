// Asynchronous results: the callback to invoke, its caller's state, an optional object and
// a status.
#pragma once

#include "com/com_ref.h"
#include "media/object.h"

#include <mfapi.h>

#include <atomic>

namespace Standin::Media
{
    class AsyncResult final : public ObjectT<AsyncResult, IMFAsyncResult>
    {
    public:
        AsyncResult(IUnknown* Object, IMFAsyncCallback* Callback, IUnknown* State, HRESULT Status = S_OK)
            : m_Object(Object), m_Callback(Callback), m_State(State), m_Status(Status)
        {
        }

        void* FindInterface(REFIID Iid) { return QueryFor<IMFAsyncResult>(this, Iid); }

        HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override;
        HRESULT STDMETHODCALLTYPE GetStatus() override;
        HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) override;
        HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override;
        IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override;

        IMFAsyncCallback* Callback() const { return m_Callback.Get(); }
        // The stand-in's own results, the only ones the platform functions take.
        static AsyncResult* From(IMFAsyncResult* Result);
        // The callback of one of them; null for any other result or one without a callback.
        static IMFAsyncCallback* CallbackOf(IMFAsyncResult* Result);

    private:
        const ComRef<IUnknown> m_Object;
        const ComRef<IMFAsyncCallback> m_Callback;
        const ComRef<IUnknown> m_State;
        std::atomic<HRESULT> m_Status;
    };

    // A new result for Callback, as MFCreateAsyncResult makes it.
    HRESULT CreateAsyncResult(IUnknown* Object, IMFAsyncCallback* Callback, IUnknown* State, HRESULT Status,
                              ComRef<IMFAsyncResult>& Result);
} // namespace Standin::Media
