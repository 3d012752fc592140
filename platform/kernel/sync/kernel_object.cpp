#include <standin/kernel_object.h>

#include "kernel/common/immortal.h"

#include <algorithm>

namespace Standin
{
    std::mutex& WaitLock()
    {
        static Immortal<std::mutex> Lock;
        return Lock.Value;
    }

    void KernelObject::AddWaiter(Waiter* Waiter)
    {
        m_Waiters.push_back(Waiter);
    }

    void KernelObject::RemoveWaiter(Waiter* Waiter)
    {
        auto Found = std::find(m_Waiters.begin(), m_Waiters.end(), Waiter);
        if (Found != m_Waiters.end())
            m_Waiters.erase(Found);
    }

    void KernelObject::Signaled()
    {
        if (m_Waiters.empty())
            return;
        // Waiters unregister themselves inside Notify; walk a copy, oldest first, and skip
        // the ones already gone. Stop once a waiter consumed the signal.
        const std::vector<Waiter*> Snapshot = m_Waiters;
        for (Waiter* Candidate : Snapshot)
        {
            if (!IsSignaled())
                break;
            if (std::find(m_Waiters.begin(), m_Waiters.end(), Candidate) != m_Waiters.end())
                Candidate->Notify();
        }
    }
} // namespace Standin
