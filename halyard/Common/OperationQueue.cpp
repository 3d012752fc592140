#include "OperationQueue.h"

#include "CaughtException.h"

#include <mferror.h>
#include <wil/result.h>

namespace MF
{
    bool OperationQueueBase::QueueOperation(DWORD WorkQueue, OperationQueueBase::Operation* Operation)
    {
        if (!m_AsyncCallback)
            return false;
        const HRESULT Result = MFPutWorkItem2(WorkQueue, 0, m_AsyncCallback.get(), Operation);
        if (Result == MF_E_SHUTDOWN)
            return false;
        THROW_IF_FAILED(Result);
        return true;
    }

    void OperationQueueBase::InvokeOperation(IMFAsyncResult* AsyncResult)
    {
        winrt::com_ptr<IUnknown> State;
        THROW_IF_FAILED(AsyncResult->GetState(State.put()));
        winrt::com_ptr<OperationQueueBase::Operation> Operation;
        THROW_IF_FAILED(State->QueryInterface(IID_PPV_ARGS(Operation.put())));
        try
        {
            Operation->Execute();
        }
        catch (...)
        {
            // An error with no code of its own fails the operation with E_FAIL.
            const HRESULT Result = CaughtExceptionCarriesResult() ? LOG_CAUGHT_EXCEPTION() : LOG_HR(E_FAIL);
            Operation->OnFailure(Result);
        }
    }
} // namespace MF
