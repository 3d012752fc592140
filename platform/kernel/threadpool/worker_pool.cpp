#include "kernel/threadpool/worker_pool.h"

#include <standin/testing/thread_pool.h>

#include "kernel/common/immortal.h"

#include <pthread.h>

#include <chrono>
#include <deque>
#include <thread>

namespace Standin::ThreadPool
{
    class WorkerPool
    {
    public:
        static WorkerPool& Instance()
        {
            static Immortal<WorkerPool> Pool;
            return Pool.Value;
        }

        void Submit(std::shared_ptr<CallbackOwner> Owner, Invocation Invoke)
        {
            std::lock_guard Lock(m_Lock);
            m_Queue.push_back({std::move(Owner), std::move(Invoke)});
            if (!m_Paused && !AddWorkerIfNeeded())
                m_WorkAvailable.notify_one();
        }

        void Pause(bool Paused)
        {
            std::lock_guard Lock(m_Lock);
            m_Paused = Paused;
            if (Paused)
                return;
            while (AddWorkerIfNeeded())
            {
            }
            m_WorkAvailable.notify_all();
        }

        // Takes the owner's callbacks that did not start out of the queue; returns how many.
        size_t CancelPending(const CallbackOwner* Owner)
        {
            std::deque<Task> Cancelled; // released after the lock
            std::lock_guard Lock(m_Lock);
            for (auto Entry = m_Queue.begin(); Entry != m_Queue.end();)
                if (Entry->Owner.get() == Owner)
                {
                    Cancelled.push_back(std::move(*Entry));
                    Entry = m_Queue.erase(Entry);
                }
                else
                    ++Entry;
            return Cancelled.size();
        }

        bool HasSpareWorker()
        {
            std::lock_guard Lock(m_Lock);
            return m_Idle + m_Starting > m_Queue.size() || m_Workers < MaximumWorkers;
        }

        size_t WorkerCount()
        {
            std::lock_guard Lock(m_Lock);
            return m_Workers;
        }

        void SetIdleTimeout(std::chrono::milliseconds Timeout)
        {
            std::lock_guard Lock(m_Lock);
            m_IdleTimeout = Timeout;
            ++m_IdleTimeoutSetting;
            m_WorkAvailable.notify_all(); // idle workers start waiting with the new limit
        }

    private:
        // Under m_Lock. Idle workers that were woken but have not taken their callback yet,
        // and workers still starting, count as available, so each queued callback has a
        // worker of its own.
        bool AddWorkerIfNeeded()
        {
            if (m_Queue.size() <= m_Idle + m_Starting || m_Workers >= MaximumWorkers)
                return false;
            ++m_Workers;
            ++m_Starting;
            std::thread([this] { Work(); }).detach();
            return true;
        }

        struct Task
        {
            std::shared_ptr<CallbackOwner> Owner; // null for a simple callback
            Invocation Invoke;
        };

        static constexpr size_t MaximumWorkers = 512;

        void Work()
        {
            pthread_setname_np(pthread_self(), "ThreadPool");
            std::unique_lock Lock(m_Lock);
            --m_Starting;
            for (;;)
            {
                while (m_Queue.empty() || m_Paused)
                {
                    ++m_Idle;
                    const uint64_t Setting = m_IdleTimeoutSetting;
                    const bool Woken = m_WorkAvailable.wait_for(Lock, m_IdleTimeout, [&] {
                        return (!m_Queue.empty() && !m_Paused) || Setting != m_IdleTimeoutSetting;
                    });
                    --m_Idle;
                    if (!Woken && !m_Paused)
                    {
                        --m_Workers;
                        return;
                    }
                }
                Task Next = std::move(m_Queue.front());
                m_Queue.pop_front();
                Lock.unlock();
                Run(Next);
                Next = {}; // the last reference to a closed object may go here
                Lock.lock();
            }
        }

        static void Run(Task& Next)
        {
            CallbackOwner* Owner = Next.Owner.get();
            if (Owner)
            {
                std::lock_guard Lock(Owner->m_Lock);
                --Owner->m_Queued;
                ++Owner->m_Running;
            }
            _TP_CALLBACK_INSTANCE Instance;
            Next.Invoke(&Instance);
            if (Instance.EventWhenReturns)
                SetEvent(Instance.EventWhenReturns);
            if (Owner)
            {
                std::lock_guard Lock(Owner->m_Lock);
                if (--Owner->m_Running == 0 && Owner->m_Queued == 0)
                    Owner->m_Quiet.notify_all();
            }
        }

        std::mutex m_Lock;
        std::condition_variable m_WorkAvailable;
        std::deque<Task> m_Queue;
        size_t m_Workers = 0;
        size_t m_Idle = 0;
        size_t m_Starting = 0;
        std::chrono::milliseconds m_IdleTimeout{10000};
        uint64_t m_IdleTimeoutSetting = 0;
        bool m_Paused = false;
    };

    void CallbackOwner::QueueCallback(Invocation Invoke)
    {
        {
            std::lock_guard Lock(m_Lock);
            ++m_Queued;
        }
        WorkerPool::Instance().Submit(shared_from_this(), std::move(Invoke));
    }

    void CallbackOwner::WaitForCallbacks(bool CancelPending)
    {
        const size_t Cancelled = CancelPending ? WorkerPool::Instance().CancelPending(this) : 0;
        std::unique_lock Lock(m_Lock);
        m_Queued -= Cancelled;
        m_Quiet.wait(Lock, [this] { return m_Queued == 0 && m_Running == 0; });
    }

    void QueueSimpleCallback(Invocation Invoke)
    {
        WorkerPool::Instance().Submit(nullptr, std::move(Invoke));
    }

    bool HasSpareWorker()
    {
        return WorkerPool::Instance().HasSpareWorker();
    }
} // namespace Standin::ThreadPool

namespace Standin::Testing
{
    size_t ThreadPoolWorkerCount()
    {
        return ThreadPool::WorkerPool::Instance().WorkerCount();
    }

    void SetThreadPoolIdleTimeout(DWORD Milliseconds)
    {
        ThreadPool::WorkerPool::Instance().SetIdleTimeout(std::chrono::milliseconds(Milliseconds));
    }

    void PauseThreadPool()
    {
        ThreadPool::WorkerPool::Instance().Pause(true);
    }

    void ResumeThreadPool()
    {
        ThreadPool::WorkerPool::Instance().Pause(false);
    }
} // namespace Standin::Testing
