// Work objects and simple callbacks. Submissions that did not start when the object is
// closed still run; the object is freed after its last callback returned.
#include "kernel/threadpool/worker_pool.h"

struct _TP_WORK : Standin::ThreadPool::CallbackOwner
{
    _TP_WORK(PTP_WORK_CALLBACK Callback, PVOID Context) : m_Callback(Callback), m_Context(Context) {}

    void Submit()
    {
        QueueCallback([this](PTP_CALLBACK_INSTANCE Instance) { m_Callback(Instance, m_Context, this); });
    }

    const PTP_WORK_CALLBACK m_Callback;
    const PVOID m_Context;
};

EXTERN_C BOOL WINAPI TrySubmitThreadpoolCallback(PTP_SIMPLE_CALLBACK pfns, PVOID pv, PTP_CALLBACK_ENVIRON pcbe)
{
    // Callback environments are not offered: every callback runs in the one process pool.
    (void)pcbe;
    if (!pfns)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Standin::ThreadPool::QueueSimpleCallback([pfns, pv](PTP_CALLBACK_INSTANCE Instance) { pfns(Instance, pv); });
    return TRUE;
}

EXTERN_C PTP_WORK WINAPI CreateThreadpoolWork(PTP_WORK_CALLBACK pfnwk, PVOID pv, PTP_CALLBACK_ENVIRON pcbe)
{
    (void)pcbe;
    if (!pfnwk)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto Work = std::make_shared<_TP_WORK>(pfnwk, pv);
    Work->Retain();
    return Work.get();
}

EXTERN_C void WINAPI SubmitThreadpoolWork(PTP_WORK pwk)
{
    pwk->Submit();
}

EXTERN_C void WINAPI WaitForThreadpoolWorkCallbacks(PTP_WORK pwk, BOOL fCancelPendingCallbacks)
{
    pwk->WaitForCallbacks(fCancelPendingCallbacks != FALSE);
}

EXTERN_C void WINAPI CloseThreadpoolWork(PTP_WORK pwk)
{
    pwk->Release();
}
