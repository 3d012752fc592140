// Waiting and scheduled work items: a thread-pool wait or timer each, which puts the item
// on its callback's queue when it fires, once.
#include "platform.h"

#include "media/async_result.h"

#include "kernel/threadpool/deferred_wake.h"

namespace Standin::Media
{
    namespace
    {
        // Thread-pool callbacks carry the item's key, never a pointer: a late callback of a
        // cancelled item finds nothing.
        PVOID ContextOf(MFWORKITEM_KEY Key)
        {
            return reinterpret_cast<PVOID>(static_cast<uintptr_t>(Key));
        }

        MFWORKITEM_KEY KeyOf(PVOID Context)
        {
            return static_cast<MFWORKITEM_KEY>(reinterpret_cast<uintptr_t>(Context));
        }
    } // namespace

    HRESULT Platform::PutWaiting(HANDLE Handle, LONG Priority, IMFAsyncResult* Result, MFWORKITEM_KEY& Key)
    {
        if (!AsyncResult::CallbackOf(Result))
            return E_INVALIDARG;
        std::lock_guard Lock(m_Mutex);
        if (m_Starts == 0)
            return MF_E_SHUTDOWN;
        Key = ++m_NextKey;
        PTP_WAIT Wait = CreateThreadpoolWait(WaitFired, ContextOf(Key), nullptr);
        if (!Wait)
            return HRESULT_FROM_WIN32(GetLastError());
        m_TimedItems[Key] = TimedItem{ComRef<IMFAsyncResult>(Result), Priority, Wait, nullptr};
        SetThreadpoolWait(Wait, Handle, nullptr);
        return S_OK;
    }

    HRESULT Platform::Schedule(IMFAsyncResult* Result, UINT64 Milliseconds, MFWORKITEM_KEY& Key)
    {
        if (!AsyncResult::CallbackOf(Result))
            return E_INVALIDARG;
        std::lock_guard Lock(m_Mutex);
        if (m_Starts == 0)
            return MF_E_SHUTDOWN;
        Key = ++m_NextKey;
        PTP_TIMER Timer = CreateThreadpoolTimer(TimerFired, ContextOf(Key), nullptr);
        if (!Timer)
            return HRESULT_FROM_WIN32(GetLastError());
        m_TimedItems[Key] = TimedItem{ComRef<IMFAsyncResult>(Result), 0, nullptr, Timer};
        // A negative due time is relative, in 100-nanosecond units; never zero, which is absolute.
        ULARGE_INTEGER Due;
        Due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(Milliseconds ? Milliseconds * 10000 : 1));
        FILETIME DueTime = {Due.LowPart, Due.HighPart};
        SetThreadpoolTimer(Timer, &DueTime, 0, 0);
        return S_OK;
    }

    HRESULT Platform::Cancel(MFWORKITEM_KEY Key)
    {
        TimedItem Item;
        {
            std::lock_guard Lock(m_Mutex);
            auto Found = m_TimedItems.find(Key);
            if (Found == m_TimedItems.end())
                return MF_E_NOT_FOUND; // unknown, already fired or already cancelled
            Item = std::move(Found->second);
            m_TimedItems.erase(Found);
        }
        Close(Item);
        return S_OK;
    }

    void CALLBACK Platform::WaitFired(PTP_CALLBACK_INSTANCE Instance, PVOID Context, PTP_WAIT Wait, TP_WAIT_RESULT WaitResult)
    {
        Platform::Instance().Fired(KeyOf(Context));
    }

    void CALLBACK Platform::TimerFired(PTP_CALLBACK_INSTANCE Instance, PVOID Context, PTP_TIMER Timer)
    {
        Platform::Instance().Fired(KeyOf(Context));
    }

    void Platform::Fired(MFWORKITEM_KEY Key)
    {
        TimedItem Item;
        {
            std::lock_guard Lock(m_Mutex);
            auto Found = m_TimedItems.find(Key);
            if (Found == m_TimedItems.end())
                return; // cancelled meanwhile
            Item = std::move(Found->second);
            m_TimedItems.erase(Found);
        }
        // Closing from the object's own callback frees it once the callback returns.
        if (Item.Wait)
            CloseThreadpoolWait(Item.Wait);
        if (Item.Timer)
            CloseThreadpoolTimer(Item.Timer);
        // This thread-pool callback ends here, so the item may run on its thread instead of
        // waking another one, and so may the work it queues, once it returned (timer work
        // that starts a short operation). A failure means the platform shut down: the item
        // is dropped with its result.
        ThreadPool::DeferredWakeScope FollowUp;
        Invoke(Item.Result.Get(), Item.Priority, Dispatch::RunOrSubmit);
    }

    void Platform::Close(TimedItem& Item)
    {
        if (Item.Wait)
        {
            SetThreadpoolWait(Item.Wait, nullptr, nullptr);
            CloseThreadpoolWait(Item.Wait);
        }
        if (Item.Timer)
        {
            SetThreadpoolTimer(Item.Timer, nullptr, 0, 0);
            CloseThreadpoolTimer(Item.Timer);
        }
        Item = TimedItem{};
    }

} // namespace Standin::Media
