// The work-queue functions of the media platform.
#include "platform.h"

#include "media/async_result.h"

using Standin::Media::Platform;

STDAPI MFAllocateWorkQueue(DWORD* pdwWorkQueue)
{
    if (!pdwWorkQueue)
        return E_POINTER;
    return Platform::Instance().AllocateQueue(Standin::Media::CreateMultithreadedQueue(), *pdwWorkQueue);
}

STDAPI MFAllocateSerialWorkQueue(DWORD dwWorkQueue, DWORD* pdwWorkQueue)
{
    if (!pdwWorkQueue)
        return E_POINTER;
    return Platform::Instance().AllocateSerialQueue(dwWorkQueue, *pdwWorkQueue);
}

STDAPI MFLockSharedWorkQueue(PCWSTR wszClass, LONG BasePriority, DWORD* pdwTaskId, DWORD* pID)
{
    if (!wszClass || !pID)
        return E_POINTER;
    DWORD TaskIdentifier = 0;
    HRESULT hr = Platform::Instance().LockSharedQueue(wszClass, TaskIdentifier, *pID);
    if (SUCCEEDED(hr) && pdwTaskId)
        *pdwTaskId = TaskIdentifier;
    return hr;
}

STDAPI MFLockWorkQueue(DWORD dwWorkQueue)
{
    return Platform::Instance().LockQueue(dwWorkQueue);
}

STDAPI MFUnlockWorkQueue(DWORD dwWorkQueue)
{
    return Platform::Instance().UnlockQueue(dwWorkQueue);
}

STDAPI MFInvokeCallback(IMFAsyncResult* pAsyncResult)
{
    if (!pAsyncResult)
        return E_POINTER;
    return Platform::Instance().Invoke(pAsyncResult, 0);
}

STDAPI MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState)
{
    return MFPutWorkItem2(dwQueue, 0, pCallback, pState);
}

STDAPI MFPutWorkItem2(DWORD dwQueue, LONG Priority, IMFAsyncCallback* pCallback, IUnknown* pState)
{
    if (!pCallback)
        return E_POINTER;
    Standin::ComRef<IMFAsyncResult> Result;
    HRESULT hr = Standin::Media::CreateAsyncResult(nullptr, pCallback, pState, S_OK, Result);
    return SUCCEEDED(hr) ? Platform::Instance().Put(dwQueue, Priority, Result.Get()) : hr;
}

STDAPI MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult* pResult)
{
    return MFPutWorkItemEx2(dwQueue, 0, pResult);
}

STDAPI MFPutWorkItemEx2(DWORD dwQueue, LONG Priority, IMFAsyncResult* pResult)
{
    if (!pResult)
        return E_POINTER;
    return Platform::Instance().Put(dwQueue, Priority, pResult);
}

STDAPI MFPutWaitingWorkItem(HANDLE hEvent, LONG Priority, IMFAsyncResult* pResult, MFWORKITEM_KEY* pKey)
{
    if (!pResult)
        return E_POINTER;
    MFWORKITEM_KEY Key = 0;
    HRESULT hr = Platform::Instance().PutWaiting(hEvent, Priority, pResult, Key);
    if (SUCCEEDED(hr) && pKey)
        *pKey = Key;
    return hr;
}

STDAPI MFScheduleWorkItem(IMFAsyncCallback* pCallback, IUnknown* pState, INT64 Timeout, MFWORKITEM_KEY* pKey)
{
    if (!pCallback)
        return E_POINTER;
    Standin::ComRef<IMFAsyncResult> Result;
    HRESULT hr = Standin::Media::CreateAsyncResult(nullptr, pCallback, pState, S_OK, Result);
    return SUCCEEDED(hr) ? MFScheduleWorkItemEx(Result.Get(), Timeout, pKey) : hr;
}

// The time-out is negative: the item runs after -Timeout milliseconds.
STDAPI MFScheduleWorkItemEx(IMFAsyncResult* pResult, INT64 Timeout, MFWORKITEM_KEY* pKey)
{
    if (!pResult)
        return E_POINTER;
    if (Timeout > 0)
        return E_INVALIDARG;
    MFWORKITEM_KEY Key = 0;
    HRESULT hr = Platform::Instance().Schedule(pResult, static_cast<UINT64>(-Timeout), Key);
    if (SUCCEEDED(hr) && pKey)
        *pKey = Key;
    return hr;
}

STDAPI MFCancelWorkItem(MFWORKITEM_KEY Key)
{
    return Platform::Instance().Cancel(Key);
}
