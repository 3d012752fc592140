// Thread objects: signaled when their thread ended. Threads of this process report their
// own end (CreateThread's routine returned, or the thread's exit ran its thread-local
// destructors); other threads are watched through a thread pidfd.
#include "kernel/threads/pidfd.h"
#include "kernel/threads/thread_registry.h"

#include "kernel/common/immortal.h"
#include "kernel/sync/dispatcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

namespace Standin
{
    namespace
    {
        // Entries are weak, so being listed here does not keep a thread object alive. Lock guards
        // the map in the find, register and unregister functions below.
        struct Registry
        {
            std::mutex Lock;
            std::unordered_map<pid_t, std::weak_ptr<ThreadObject>> Threads;
        };

        Registry& TheRegistry()
        {
            static Immortal<Registry> Instance;
            return Instance.Value;
        }

        // The calling thread's object; its end is reported when the thread exits.
        struct CurrentThreadRecord
        {
            std::shared_ptr<ThreadObject> Object;
            // Runs during thread exit. Object is null if the thread never got one. When
            // CreateThread's routine has already reported its result, this second report changes
            // nothing.
            ~CurrentThreadRecord()
            {
                if (Object)
                    Object->Ended(0);
            }
        };

        thread_local CurrentThreadRecord t_Current;
    } // namespace

    ThreadObject::ThreadObject(pid_t ProcessId, pid_t ThreadId, int PidFd) : m_ProcessId(ProcessId), m_ThreadId(ThreadId), m_PidFd(PidFd) {}

    ThreadObject::~ThreadObject()
    {
        // The watch ends before the descriptor is closed, because the kernel may give the same
        // number to the next file opened.
        Unwatch(m_WatchId);
        if (m_PidFd >= 0)
            close(m_PidFd);
    }

    DWORD ThreadObject::ExitCode() const
    {
        // The lock makes the flag and the code read as one pair, as Ended sets both under it.
        std::lock_guard Lock(WaitLock());
        return m_Ended ? m_ExitCode : DWORD(STILL_ACTIVE);
    }

    // The first report wins: a later call returns early and leaves the exit code as it was.
    void ThreadObject::Ended(DWORD ExitCode)
    {
        {
            std::lock_guard Lock(WaitLock());
            if (m_Ended)
                return;
            m_Ended = true;
            m_ExitCode = ExitCode;
            Signaled();
        }
        // The inner scope has released the wait lock by now, so it is not held while the
        // registry's lock is taken. Objects of other processes were not registered by
        // OpenThreadObject.
        if (m_ProcessId == getpid())
            UnregisterThreadObject(this);
    }

    void ThreadObject::Watch()
    {
        if (m_PidFd < 0)
            return;
        // The callback holds a weak reference, so a watch does not prolong the object's life.
        // shared_from_this needs an owning shared_ptr, which is why this is not done in the
        // constructor.
        std::weak_ptr<ThreadObject> Self = std::static_pointer_cast<ThreadObject>(shared_from_this());
        m_WatchId = WatchReadable(m_PidFd, [Self] {
            if (auto Thread = Self.lock())
                Thread->PidFdReadable();
        });
    }

    void ThreadObject::PidFdReadable()
    {
        Ended(0); // another thread's exit status is not ours to read
    }

    void BecomeCurrentThread(std::shared_ptr<ThreadObject> Object)
    {
        // Registering comes first because the move below leaves Object empty.
        RegisterThreadObject(Object);
        t_Current.Object = std::move(Object);
    }

    std::shared_ptr<ThreadObject> FindThreadObject(pid_t ThreadId)
    {
        Registry& Threads = TheRegistry();
        std::lock_guard Lock(Threads.Lock);
        auto Found = Threads.Threads.find(ThreadId);
        // An entry whose object is gone yields null, just like a missing entry.
        return Found == Threads.Threads.end() ? nullptr : Found->second.lock();
    }

    void RegisterThreadObject(const std::shared_ptr<ThreadObject>& Object)
    {
        Registry& Threads = TheRegistry();
        std::lock_guard Lock(Threads.Lock);
        // Assignment replaces an older entry, as the kernel can reuse the id of an ended thread.
        Threads.Threads[pid_t(Object->ThreadId())] = Object;
    }

    void UnregisterThreadObject(const ThreadObject* Object)
    {
        Registry& Threads = TheRegistry();
        std::lock_guard Lock(Threads.Lock);
        auto Found = Threads.Threads.find(pid_t(Object->ThreadId()));
        if (Found != Threads.Threads.end())
        {
            auto Registered = Found->second.lock();
            // If the id already belongs to a newer object, that entry stays; only this object's
            // own or an expired one is erased.
            if (!Registered || Registered.get() == Object)
                Threads.Threads.erase(Found);
        }
    }

    std::shared_ptr<ThreadObject> CurrentThreadObject()
    {
        if (!t_Current.Object)
        {
            // Another thread may have opened this one already (OpenThread); share its object.
            auto Object = FindThreadObject(gettid());
            // No pidfd is needed: the thread-local record reports this thread's end.
            if (!Object)
                Object = std::make_shared<ThreadObject>(getpid(), gettid(), -1);
            BecomeCurrentThread(std::move(Object));
        }
        return t_Current.Object;
    }

    std::shared_ptr<ThreadObject> OpenThreadObject(pid_t ProcessId, pid_t ThreadId)
    {
        const bool OurThread = ProcessId == getpid();
        if (OurThread && ThreadId == gettid())
            return CurrentThreadObject();
        struct stat Status;
        const std::string TaskPath = "/proc/" + std::to_string(ProcessId) + "/task/" + std::to_string(ThreadId);
        // The task directory exists only if the thread belongs to that process, so a mismatched
        // pair fails here too, with ESRCH.
        if (stat(TaskPath.c_str(), &Status) != 0)
        {
            errno = ESRCH;
            return nullptr;
        }
        if (OurThread)
            if (auto Known = FindThreadObject(ThreadId))
                return Known;
        int PidFd = OpenThreadFd(ThreadId);
        if (PidFd < 0 && ThreadId == ProcessId)
            PidFd = OpenProcessFd(ProcessId); // a kernel without thread pidfds: the process's end
        auto Object = std::make_shared<ThreadObject>(ProcessId, ThreadId, PidFd);
        // Watch follows make_shared because it calls shared_from_this.
        Object->Watch();
        if (OurThread)
            RegisterThreadObject(Object);
        return Object;
    }
} // namespace Standin
