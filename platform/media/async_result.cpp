#include "async_result.h"

namespace Standin::Media
{
    HRESULT AsyncResult::GetState(IUnknown** ppunkState)
    {
        if (!ppunkState)
            return E_INVALIDARG;
        m_State.CopyTo(ppunkState);
        return m_State ? S_OK : E_POINTER;
    }

    HRESULT AsyncResult::GetStatus()
    {
        return m_Status.load();
    }

    HRESULT AsyncResult::SetStatus(HRESULT hrStatus)
    {
        m_Status = hrStatus;
        return S_OK;
    }

    HRESULT AsyncResult::GetObject(IUnknown** ppObject)
    {
        if (!ppObject)
            return E_INVALIDARG;
        m_Object.CopyTo(ppObject);
        return m_Object ? S_OK : E_POINTER;
    }

    IUnknown* AsyncResult::GetStateNoAddRef()
    {
        return m_State.Get();
    }

    AsyncResult* AsyncResult::From(IMFAsyncResult* Result)
    {
        return dynamic_cast<AsyncResult*>(Result);
    }

    IMFAsyncCallback* AsyncResult::CallbackOf(IMFAsyncResult* Result)
    {
        AsyncResult* Own = From(Result);
        return Own ? Own->Callback() : nullptr;
    }

    HRESULT CreateAsyncResult(IUnknown* Object, IMFAsyncCallback* Callback, IUnknown* State, HRESULT Status,
                              ComRef<IMFAsyncResult>& Result)
    {
        return CreateObject<AsyncResult>(Result.Put(), Object, Callback, State, Status);
    }
} // namespace Standin::Media

STDAPI MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState, IMFAsyncResult** ppAsyncResult)
{
    return Standin::Media::CreateObject<Standin::Media::AsyncResult>(ppAsyncResult, punkObject, pCallback, punkState);
}
