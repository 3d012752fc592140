#include "kernel/threadpool/worker_pool.h"

#include "kernel/threadpool/deferred_wake.h"

#include <standin/testing/thread_pool.h>

#include "kernel/common/immortal.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Standin::ThreadPool
{
    thread_local unsigned t_DeferredWork = 0;
    thread_local unsigned t_DeferredWakes = 0;

    namespace
    {
        thread_local bool t_Worker = false;    // a thread of the pool
        thread_local bool t_DeferWake = false; // inside a DeferredWakeScope on a worker

        struct HeldWake
        {
            void (*Wake)(void*);
            void* Context;
        };
        // The wakes this worker holds back, in the order they were asked for; the vector
        // keeps its capacity, so holding a wake allocates nothing after the first.
        thread_local std::vector<HeldWake> t_HeldWakes;

        void IssueHeldWakes()
        {
            // A wake may queue work or hold another wake: it is issued, not held again.
            const bool Deferring = t_DeferWake;
            t_DeferWake = false;
            for (size_t Index = 0; Index < t_HeldWakes.size(); ++Index)
                t_HeldWakes[Index].Wake(t_HeldWakes[Index].Context);
            t_HeldWakes.clear();
            t_DeferredWakes = 0;
            t_DeferWake = Deferring;
        }
    } // namespace

    class WorkerPool
    {
    public:
        static WorkerPool& Instance()
        {
            static Immortal<WorkerPool> Pool;
            return Pool.Value;
        }

        // Threads are woken with the lock released: on a busy core the woken thread runs
        // at once, and would otherwise only wait for the lock its waker still holds.
        void Submit(std::shared_ptr<CallbackOwner> Owner, Invocation Invoke)
        {
            bool WakeIdle = false, WakeTimekeeper = false;
            {
                std::lock_guard Lock(m_Lock);
                m_Queue.push_back({std::move(Owner), std::move(Invoke)});
                if (t_DeferWake && !m_Paused)
                {
                    ++m_Deferred;
                    ++t_DeferredWork;
                    return;
                }
                ChooseWakes(WakeIdle, WakeTimekeeper);
            }
            Wake(WakeIdle, WakeTimekeeper);
        }

        // The work this thread deferred is the pool's to start: it is about to block.
        void HandOffDeferred()
        {
            if (t_DeferredWakes != 0)
                IssueHeldWakes();
            if (t_DeferredWork == 0)
                return;
            bool WakeIdle = false, WakeTimekeeper = false;
            {
                std::lock_guard Lock(m_Lock);
                m_Deferred -= t_DeferredWork;
                t_DeferredWork = 0;
                ChooseWakes(WakeIdle, WakeTimekeeper);
            }
            Wake(WakeIdle, WakeTimekeeper);
        }

        uint64_t ScheduleDeadline(MonotonicClock::time_point Deadline, std::function<void()> Callback)
        {
            bool WakeTimekeeper = false;
            uint64_t Id;
            {
                std::lock_guard Lock(m_Lock);
                Id = m_NextDeadlineId++;
                const bool Earliest = m_Deadlines.empty() || Deadline < m_Deadlines.begin()->first.first;
                m_Deadlines.emplace(std::make_pair(Deadline, Id), std::move(Callback));
                m_DeadlineOf.emplace(Id, Deadline);
                if (Earliest)
                {
                    WakeTimekeeper = m_Timekeeper; // it waits for a later one
                    UpdateBackstop();
                }
            }
            if (WakeTimekeeper)
                m_TimekeeperWake.notify_one();
            return Id;
        }

        void CancelDeadline(uint64_t Id)
        {
            std::function<void()> Cancelled; // destroyed after the lock is released
            std::lock_guard Lock(m_Lock);
            auto Found = m_DeadlineOf.find(Id);
            if (Found == m_DeadlineOf.end())
                return;
            auto Entry = m_Deadlines.find(std::make_pair(Found->second, Id));
            const bool WasEarliest = Entry == m_Deadlines.begin();
            Cancelled = std::move(Entry->second);
            m_Deadlines.erase(Entry);
            m_DeadlineOf.erase(Found);
            // A timekeeper waiting for it wakes at its time and finds nothing due.
            if (WasEarliest)
                UpdateBackstop();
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
            m_TimekeeperWake.notify_all();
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
            return Available() > m_Queue.size() || m_Workers < MaximumWorkers;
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
        size_t Available() const { return m_Idle + m_Starting + m_Firing + m_Deferred + (m_Timekeeper ? 1 : 0); }

        // Under m_Lock: which sleeping threads the queued callbacks need, after any worker
        // added for them. Workers running due deadlines, and workers that deferred work,
        // take queued callbacks on their way back.
        // Self is 1 when the calling worker is about to take a callback from the queue.
        void ChooseWakes(bool& WakeIdle, bool& WakeTimekeeper, size_t Self = 0)
        {
            WakeIdle = WakeTimekeeper = false;
            if (m_Paused || AddWorkerIfNeeded(Self))
                return;
            const size_t Returning = m_Firing + m_Deferred + Self;
            if (m_Queue.size() <= Returning)
                return;
            WakeIdle = m_Idle > 0;
            WakeTimekeeper = m_Timekeeper && m_Queue.size() > m_Idle + Returning;
        }

        void Wake(bool WakeIdle, bool WakeTimekeeper)
        {
            if (WakeIdle)
                m_WorkAvailable.notify_one();
            if (WakeTimekeeper)
                m_TimekeeperWake.notify_one();
        }

        // Under m_Lock. Idle workers that were woken but have not taken their callback yet,
        // workers still starting, the timekeeper and a worker running due deadlines count
        // as available, so each queued callback has a worker of its own.
        bool AddWorkerIfNeeded(size_t Self = 0)
        {
            if (m_Queue.size() <= Available() + Self || m_Workers >= MaximumWorkers)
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

        // Under m_Lock: the deadlines that are due, taken out of the schedule.
        std::vector<std::function<void()>> TakeDue()
        {
            std::vector<std::function<void()>> Ready;
            const auto Now = MonotonicClock::now();
            while (!m_Deadlines.empty() && m_Deadlines.begin()->first.first <= Now)
            {
                auto First = m_Deadlines.begin();
                m_DeadlineOf.erase(First->first.second);
                Ready.push_back(std::move(First->second));
                m_Deadlines.erase(First);
            }
            return Ready;
        }

        // Under m_Lock. While no worker keeps time, the dispatcher thread stands in: it is
        // woken at the earliest deadline and runs the due ones itself.
        void UpdateBackstop()
        {
            const bool Wanted = !m_Timekeeper && !m_Deadlines.empty();
            const auto At = Wanted ? m_Deadlines.begin()->first.first : MonotonicClock::time_point{};
            if (Wanted == (m_Backstop != 0) && (!Wanted || At == m_BackstopAt))
                return;
            Standin::CancelDeadline(m_Backstop);
            m_Backstop = 0;
            ++m_BackstopGeneration;
            if (!Wanted)
                return;
            m_BackstopAt = At;
            const uint64_t Generation = m_BackstopGeneration;
            m_Backstop = Standin::ScheduleDeadline(At, [this, Generation] { RunBackstop(Generation); });
        }

        // On the dispatcher thread.
        void RunBackstop(uint64_t Generation)
        {
            std::vector<std::function<void()>> Ready;
            {
                std::lock_guard Lock(m_Lock);
                if (Generation == m_BackstopGeneration)
                    m_Backstop = 0; // it ran: nothing to cancel
                Ready = TakeDue();
                UpdateBackstop();
            }
            for (auto& Callback : Ready)
                Callback();
        }

        // Under m_Lock (held by Lock), on an idle worker while no other keeps time: sleeps
        // until the earliest deadline or until there is work, then runs the due deadlines.
        void KeepTime(std::unique_lock<std::mutex>& Lock)
        {
            m_Timekeeper = true;
            UpdateBackstop();
            while (!m_Deadlines.empty() && (m_Queue.empty() || m_Paused))
            {
                const auto Earliest = m_Deadlines.begin()->first.first;
                if (Earliest <= MonotonicClock::now())
                    break;
                m_TimekeeperWake.wait_until(Lock, Earliest);
            }
            m_Timekeeper = false;
            std::vector<std::function<void()>> Ready = TakeDue();
            UpdateBackstop();
            if (Ready.empty())
                return;
            ++m_Firing;
            Lock.unlock();
            for (auto& Callback : Ready)
                Callback();
            Ready.clear();
            Lock.lock();
            --m_Firing;
        }

        void Work()
        {
            pthread_setname_np(pthread_self(), "ThreadPool");
            t_Worker = true;
            // Timers are due to the microsecond, not to the default slack of 50 us.
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            std::unique_lock Lock(m_Lock);
            --m_Starting;
            for (;;)
            {
                while (m_Queue.empty() || m_Paused)
                {
                    if (!m_Timekeeper && !m_Deadlines.empty())
                    {
                        KeepTime(Lock);
                        continue;
                    }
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
                if (t_DeferredWakes != 0)
                    IssueHeldWakes();
                Lock.lock();
                if (t_DeferredWork == 0)
                    continue;
                // What the callback deferred is taken from the queue like any callback:
                // this worker takes one, and threads are woken for the rest.
                m_Deferred -= t_DeferredWork;
                t_DeferredWork = 0;
                bool WakeIdle = false, WakeTimekeeper = false;
                ChooseWakes(WakeIdle, WakeTimekeeper, 1);
                if (WakeIdle || WakeTimekeeper)
                {
                    Lock.unlock();
                    Wake(WakeIdle, WakeTimekeeper);
                    Lock.lock();
                }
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
        std::condition_variable m_TimekeeperWake; // work, or an earlier deadline, for the timekeeper
        std::deque<Task> m_Queue;
        // Deadlines, earliest first; the worker that keeps time, or else the backstop.
        std::map<std::pair<MonotonicClock::time_point, uint64_t>, std::function<void()>> m_Deadlines;
        std::unordered_map<uint64_t, MonotonicClock::time_point> m_DeadlineOf;
        uint64_t m_NextDeadlineId = 1;
        bool m_Timekeeper = false; // an idle worker waits for the earliest deadline
        size_t m_Firing = 0;       // the worker is running due deadlines and comes back for work
        size_t m_Deferred = 0;     // callbacks queued by workers that take them on their way back
        uint64_t m_Backstop = 0;   // the dispatcher's deadline while no worker keeps time
        uint64_t m_BackstopGeneration = 0;
        MonotonicClock::time_point m_BackstopAt;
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
        HandOffDeferredWork(); // the callbacks waited for may be among them
        const size_t Cancelled = CancelPending ? WorkerPool::Instance().CancelPending(this) : 0;
        std::unique_lock Lock(m_Lock);
        m_Queued -= Cancelled;
        m_Quiet.wait(Lock, [this] { return m_Queued == 0 && m_Running == 0; });
    }

    DeferredWakeScope::DeferredWakeScope() : m_Previous(t_DeferWake)
    {
        t_DeferWake = t_Worker;
    }

    DeferredWakeScope::~DeferredWakeScope()
    {
        t_DeferWake = m_Previous;
    }

    void HandOffDeferredWorkNow()
    {
        t_DeferWake = false; // a callback that blocked once may block again
        WorkerPool::Instance().HandOffDeferred();
    }

    bool DeferWake(void (*Wake)(void*), void* Context)
    {
        if (!t_DeferWake)
            return false;
        t_HeldWakes.push_back({Wake, Context});
        ++t_DeferredWakes;
        return true;
    }

    void QueueSimpleCallback(Invocation Invoke)
    {
        WorkerPool::Instance().Submit(nullptr, std::move(Invoke));
    }

    bool HasSpareWorker()
    {
        return WorkerPool::Instance().HasSpareWorker();
    }

    uint64_t ScheduleDeadline(MonotonicClock::time_point Deadline, std::function<void()> Callback)
    {
        return WorkerPool::Instance().ScheduleDeadline(Deadline, std::move(Callback));
    }

    void CancelDeadline(uint64_t Id)
    {
        if (Id != 0)
            WorkerPool::Instance().CancelDeadline(Id);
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
