// What a callback may ask of the pool while it runs.
#include "kernel/threadpool/worker_pool.h"

EXTERN_C void WINAPI SetEventWhenCallbackReturns(PTP_CALLBACK_INSTANCE pci, HANDLE evt)
{
    pci->EventWhenReturns = evt;
}

EXTERN_C BOOL WINAPI CallbackMayRunLong(PTP_CALLBACK_INSTANCE pci)
{
    // Workers are added whenever a callback waits and none is idle, so a long callback
    // delays nothing; the answer says whether the pool may still grow.
    pci->MayRunLong = true;
    return Standin::ThreadPool::HasSpareWorker() ? TRUE : FALSE;
}
