// Blocking waits on kernel objects. A waiting thread registers one waiter on each object;
// the thread that signals an object satisfies the wait on the waiter's behalf (under
// WaitLock), so wait-all takes every object at once or none, and auto-reset objects are
// consumed by exactly one wait. Waits are not alertable: no APCs are queued here.
#include <standin/kernel_object.h>

#include "kernel/threadpool/deferred_wake.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    class BlockedWait : public Standin::Waiter
    {
    public:
        BlockedWait(const std::vector<std::shared_ptr<Standin::KernelObject>>& Objects, bool WaitAll)
            : m_Objects(Objects), m_WaitAll(WaitAll)
        {
        }

        // Under WaitLock: takes the objects when the wait can be satisfied.
        bool TrySatisfy()
        {
            if (m_WaitAll)
            {
                for (auto& Object : m_Objects)
                    if (!Object->IsSignaled())
                        return false;
                for (auto& Object : m_Objects)
                    Object->Acquire();
                m_Result = WAIT_OBJECT_0;
                return m_Done = true;
            }
            for (size_t Index = 0; Index < m_Objects.size(); ++Index)
                if (m_Objects[Index]->IsSignaled())
                {
                    m_Objects[Index]->Acquire();
                    m_Result = WAIT_OBJECT_0 + DWORD(Index);
                    return m_Done = true;
                }
            return false;
        }

        void Notify() override
        {
            if (!m_Done && TrySatisfy())
            {
                Unregister();
                m_Wake.notify_one();
            }
        }

        void Register()
        {
            for (auto& Object : m_Objects)
                Object->AddWaiter(this);
        }

        void Unregister()
        {
            for (auto& Object : m_Objects)
                Object->RemoveWaiter(this);
        }

        // Under WaitLock (held by Lock).
        DWORD Wait(std::unique_lock<std::mutex>& Lock, DWORD Milliseconds)
        {
            if (TrySatisfy())
                return m_Result;
            if (Milliseconds == 0)
                return WAIT_TIMEOUT;
            Register();
            if (Milliseconds == INFINITE)
                m_Wake.wait(Lock, [this] { return m_Done; });
            else if (!m_Wake.wait_until(Lock, Clock::now() + std::chrono::milliseconds(Milliseconds), [this] { return m_Done; }))
            {
                Unregister();
                return WAIT_TIMEOUT;
            }
            return m_Result;
        }

    private:
        const std::vector<std::shared_ptr<Standin::KernelObject>>& m_Objects;
        const bool m_WaitAll;
        std::condition_variable m_Wake;
        bool m_Done = false;
        DWORD m_Result = WAIT_TIMEOUT;
    };

    DWORD Fail(DWORD Error)
    {
        SetLastError(Error);
        return WAIT_FAILED;
    }
} // namespace

EXTERN_C DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds, BOOL bAlertable)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles)
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::shared_ptr<Standin::KernelObject>> Objects;
    Objects.reserve(nCount);
    for (DWORD Index = 0; Index < nCount; ++Index)
    {
        auto Object = Standin::ReferenceHandle(lpHandles[Index]);
        if (!Object || !Object->IsWaitable())
            return Fail(ERROR_INVALID_HANDLE);
        Objects.push_back(std::move(Object));
    }
    if (bWaitAll)
    {
        // One object twice in a wait-all cannot be acquired twice at once.
        auto Sorted = Objects;
        std::sort(Sorted.begin(), Sorted.end());
        if (std::adjacent_find(Sorted.begin(), Sorted.end()) != Sorted.end())
            return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwMilliseconds != 0)
        Standin::ThreadPool::HandOffDeferredWork();
    BlockedWait Wait(Objects, bWaitAll != FALSE);
    std::unique_lock Lock(Standin::WaitLock());
    return Wait.Wait(Lock, dwMilliseconds);
}

EXTERN_C DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

EXTERN_C DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable)
{
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

EXTERN_C void WINAPI Sleep(DWORD dwMilliseconds)
{
    Standin::ThreadPool::HandOffDeferredWork();
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else if (dwMilliseconds == INFINITE)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
