// co_await ResumeOnAnySignal(A, B): suspends without holding a thread until either handle
// is signalled (at once when one already is), then continues on a thread-pool thread.
// Returns the index of the handle that ended the wait.
#pragma once

#include <windows.h>
#include <winrt/base.h>

#include <atomic>
#include <coroutine>

class ResumeOnAnySignal
{
public:
    ResumeOnAnySignal(HANDLE First, HANDLE Second) : m_Handles{First, Second}
    {
    }
    // Moved only before the wait starts, as an awaiter is handed to the coroutine.
    ResumeOnAnySignal(ResumeOnAnySignal&& Other) noexcept : m_Handles{Other.m_Handles[0], Other.m_Handles[1]}
    {
    }
    ResumeOnAnySignal(const ResumeOnAnySignal&) = delete;
    ResumeOnAnySignal& operator=(const ResumeOnAnySignal&) = delete;

    // Runs on the thread of the callback that resumed the coroutine: that wait is only
    // closed (waiting for its own callback would never end); the other one is cancelled
    // and waited for, so no callback touches this object once it is gone.
    ~ResumeOnAnySignal()
    {
        for (int Index = 0; Index < 2; ++Index)
        {
            const PTP_WAIT Wait = m_Waits[Index];
            if (!Wait)
                continue;
            if (Index != m_ResumedBy)
            {
                SetThreadpoolWait(Wait, nullptr, nullptr);
                WaitForThreadpoolWaitCallbacks(Wait, TRUE);
            }
            CloseThreadpoolWait(Wait);
        }
    }

    bool await_ready()
    {
        const DWORD Result = WaitForMultipleObjects(2, m_Handles, FALSE, 0);
        if (Result < WAIT_OBJECT_0 + 2)
        {
            m_Index = Result - WAIT_OBJECT_0;
            return true;
        }
        return false;
    }

    void await_suspend(std::coroutine_handle<> Continuation)
    {
        m_Continuation = Continuation;
        for (int Index = 0; Index < 2; ++Index)
        {
            m_Waits[Index] = CreateThreadpoolWait(Index == 0 ? &Callback<0> : &Callback<1>, this, nullptr);
            if (!m_Waits[Index])
                winrt::throw_last_error();
        }
        for (int Index = 0; Index < 2; ++Index)
            SetThreadpoolWait(m_Waits[Index], m_Handles[Index], nullptr);
    }

    DWORD await_resume() const
    {
        return m_Index;
    }

private:
    template <int Index>
    static void CALLBACK Callback(PTP_CALLBACK_INSTANCE, PVOID Context, PTP_WAIT, TP_WAIT_RESULT)
    {
        auto* Self = static_cast<ResumeOnAnySignal*>(Context);
        if (Self->m_Resumed.exchange(true))
            return;
        Self->m_Index = Index;
        Self->m_ResumedBy = Index;
        Self->m_Continuation.resume();
    }

    HANDLE m_Handles[2];
    PTP_WAIT m_Waits[2] = {};
    std::coroutine_handle<> m_Continuation;
    std::atomic<bool> m_Resumed = false;
    DWORD m_Index = 0;
    int m_ResumedBy = -1;
};
