#include "platform.h"

#include "media/async_result.h"

#include "kernel/threadpool/deferred_wake.h"

#include <chrono>
#include <optional>

namespace Standin::Media
{
    namespace
    {
        // How long the last MFShutdown waits for locked queues and then for running work,
        // a few seconds as on Windows.
        constexpr auto ShutdownPatience = std::chrono::seconds(5);

        // Work items this thread is running; MFShutdown from inside a callback does not wait for them.
        thread_local uint64_t t_RunningItems = 0;

        bool IsPlatformQueue(DWORD Identifier)
        {
            switch (Identifier)
            {
            case MFASYNC_CALLBACK_QUEUE_STANDARD:
            case MFASYNC_CALLBACK_QUEUE_RT:
            case MFASYNC_CALLBACK_QUEUE_IO:
            case MFASYNC_CALLBACK_QUEUE_TIMER:
            case MFASYNC_CALLBACK_QUEUE_MULTITHREADED:
            case MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION:
                return true;
            default:
                return false;
            }
        }
    } // namespace

    class Platform::WorkItem final : public Task
    {
    public:
        WorkItem(Platform& Owner, IMFAsyncResult* Result, uint64_t Generation, bool Short)
            : m_Owner(Owner), m_Result(Result), m_Generation(Generation), m_Short(Short)
        {
            m_Owner.ItemCreated();
        }
        ~WorkItem() override
        {
            m_Result.Reset();
            m_Owner.ItemEnded();
        }

        void Run() override
        {
            {
                std::lock_guard Lock(m_Owner.m_Mutex);
                if (m_Owner.m_Starts == 0 || m_Owner.m_Generation != m_Generation)
                    return; // put before a shutdown: dropped
            }
            ++t_RunningItems;
            // Work and events that a short item queues are started by this thread once the
            // item returned, instead of by threads woken while it still holds its locks.
            std::optional<ThreadPool::DeferredWakeScope> FollowUp;
            if (m_Short)
                FollowUp.emplace();
            AsyncResult::CallbackOf(m_Result.Get())->Invoke(m_Result.Get());
            FollowUp.reset();
            m_Result.Reset();
            --t_RunningItems;
        }

    private:
        Platform& m_Owner;
        ComRef<IMFAsyncResult> m_Result;
        const uint64_t m_Generation;
        const bool m_Short;
    };

    Platform& Platform::Instance()
    {
        static Platform Instance;
        return Instance;
    }

    HRESULT Platform::Startup(ULONG Version)
    {
        const ULONG Sdk = Version >> 16;
        if (Sdk == 0 || Sdk > MF_SDK_VERSION || (Version & 0xFFFF) != MF_API_VERSION)
            return MF_E_BAD_STARTUP_VERSION;
        std::lock_guard Lock(m_Mutex);
        if (m_Starts++ == 0)
        {
            ++m_Generation;
            m_Multithreaded = CreateMultithreadedQueue();
        }
        return S_OK;
    }

    HRESULT Platform::Shutdown()
    {
        std::unique_lock Lock(m_Mutex);
        if (m_Starts == 0 || --m_Starts > 0)
            return S_OK;
        // Queues still locked hold the shutdown back for a while.
        ThreadPool::HandOffDeferredWork(); // work this thread holds may be what the wait is for
        m_Changed.wait_for(Lock, ShutdownPatience, [&] { return m_Queues.empty() || m_Starts > 0; });
        if (m_Starts > 0)
            return S_OK; // started again meanwhile
        ++m_Generation;
        auto TimedItems = std::move(m_TimedItems);
        auto Queues = std::move(m_Queues);
        m_TimedItems.clear();
        m_Queues.clear();
        m_SharedClasses.clear();
        m_Multithreaded.reset();
        Lock.unlock();
        for (auto& [Key, Item] : TimedItems)
            Close(Item);
        TimedItems.clear();
        Queues.clear();
        Lock.lock();
        m_Changed.wait_for(Lock, ShutdownPatience, [&] { return m_WorkItems <= t_RunningItems; });
        return S_OK;
    }

    std::shared_ptr<WorkQueue> Platform::Find(DWORD Identifier) const
    {
        if (IsPlatformQueue(Identifier))
            return m_Multithreaded;
        auto Entry = m_Queues.find(Identifier);
        return Entry != m_Queues.end() ? Entry->second.Queue : nullptr;
    }

    HRESULT Platform::Insert(std::shared_ptr<WorkQueue> Queue, DWORD& Identifier)
    {
        // Private queues have identifiers in the private mask's bits, apart from the platform's.
        for (DWORD Tries = 0; Tries < 0xFFFF; ++Tries)
        {
            const DWORD Candidate = m_NextQueue << 16;
            m_NextQueue = m_NextQueue == 0xFFFF ? 1 : m_NextQueue + 1;
            if (m_Queues.count(Candidate))
                continue;
            m_Queues[Candidate].Queue = std::move(Queue);
            Identifier = Candidate;
            return S_OK;
        }
        return E_OUTOFMEMORY;
    }

    HRESULT Platform::AllocateQueue(std::shared_ptr<WorkQueue> Queue, DWORD& Identifier)
    {
        std::lock_guard Lock(m_Mutex);
        if (m_Starts == 0)
            return MF_E_SHUTDOWN;
        return Insert(std::move(Queue), Identifier);
    }

    HRESULT Platform::AllocateSerialQueue(DWORD Base, DWORD& Identifier)
    {
        std::lock_guard Lock(m_Mutex);
        if (m_Starts == 0)
            return MF_E_SHUTDOWN;
        std::shared_ptr<WorkQueue> BaseQueue = Find(Base);
        if (!BaseQueue)
            return MF_E_INVALID_WORKQUEUE;
        return Insert(CreateSerialQueue(std::move(BaseQueue)), Identifier);
    }

    HRESULT Platform::LockSharedQueue(const std::wstring& Class, DWORD& TaskIdentifier, DWORD& Identifier)
    {
        std::lock_guard Lock(m_Mutex);
        if (m_Starts == 0)
            return MF_E_SHUTDOWN;
        auto Known = m_SharedClasses.find(Class);
        if (Known != m_SharedClasses.end())
        {
            ++m_Queues[Known->second].Locks;
            Identifier = Known->second;
        }
        else
        {
            HRESULT hr = Insert(CreateMultithreadedQueue(), Identifier);
            if (FAILED(hr))
                return hr;
            QueueEntry& Entry = m_Queues[Identifier];
            Entry.Shared = true;
            Entry.SharedClass = Class;
            m_SharedClasses[Class] = Identifier;
        }
        // The task of a class's threads: one per queue.
        TaskIdentifier = Identifier >> 16;
        return S_OK;
    }

    HRESULT Platform::LockQueue(DWORD Identifier)
    {
        std::lock_guard Lock(m_Mutex);
        if (m_Starts == 0)
            return MF_E_SHUTDOWN;
        if (IsPlatformQueue(Identifier))
            return S_OK;
        auto Entry = m_Queues.find(Identifier);
        if (Entry == m_Queues.end())
            return MF_E_INVALID_WORKQUEUE;
        ++Entry->second.Locks;
        return S_OK;
    }

    HRESULT Platform::UnlockQueue(DWORD Identifier)
    {
        std::shared_ptr<WorkQueue> Released; // its last reference may go with the lock released
        std::lock_guard Lock(m_Mutex);
        if (m_Starts == 0)
            return MF_E_SHUTDOWN;
        if (IsPlatformQueue(Identifier))
            return S_OK;
        auto Entry = m_Queues.find(Identifier);
        if (Entry == m_Queues.end())
            return MF_E_INVALID_WORKQUEUE;
        if (--Entry->second.Locks > 0)
            return S_OK;
        // Work already on the queue still runs; new work is refused.
        if (Entry->second.Shared)
            m_SharedClasses.erase(Entry->second.SharedClass);
        Released = std::move(Entry->second.Queue);
        m_Queues.erase(Entry);
        m_Changed.notify_all();
        return S_OK;
    }

    HRESULT Platform::Put(DWORD Queue, LONG Priority, IMFAsyncResult* Result, Dispatch How)
    {
        if (!AsyncResult::CallbackOf(Result))
            return E_INVALIDARG;
        std::shared_ptr<WorkQueue> Target;
        uint64_t Generation;
        bool Short = false;
        {
            std::lock_guard Lock(m_Mutex);
            if (m_Starts == 0)
                return MF_E_SHUTDOWN;
            Target = Find(Queue);
            if (!Target)
                return MF_E_INVALID_WORKQUEUE;
            Generation = m_Generation;
            // The shared queues of a task class carry the periodic short work of real-time
            // streams (capture, playback, audio), as their multimedia class scheduling does.
            if (!IsPlatformQueue(Queue))
                Short = m_Queues.find(Queue)->second.Shared;
        }
        auto Item = std::make_unique<WorkItem>(*this, Result, Generation, Short);
        return How == Dispatch::RunOrSubmit ? Target->RunOrSubmit(std::move(Item), Priority) : Target->Submit(std::move(Item), Priority);
    }

    HRESULT Platform::Invoke(IMFAsyncResult* Result, LONG Priority, Dispatch How)
    {
        if (!AsyncResult::CallbackOf(Result))
            return E_INVALIDARG;
        DWORD Flags = 0, Queue = MFASYNC_CALLBACK_QUEUE_UNDEFINED;
        if (FAILED(AsyncResult::CallbackOf(Result)->GetParameters(&Flags, &Queue)) || Queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED)
            Queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
        return Put(Queue, Priority, Result, How);
    }

    void Platform::ItemCreated()
    {
        std::lock_guard Lock(m_Mutex);
        ++m_WorkItems;
    }

    void Platform::ItemEnded()
    {
        std::lock_guard Lock(m_Mutex);
        --m_WorkItems;
        m_Changed.notify_all();
    }
} // namespace Standin::Media
