// Process objects: the dispatcher watches each one's pidfd and marks the object ended when
// the process is gone, with the exit code taken from the child's wait status or, for a
// process that is not our child, from /proc while it is a zombie.
#include "kernel/threads/pidfd.h"
#include "kernel/threads/thread_registry.h"

#include <standin/process_entry.h>
#include <standin/process_object.h>

#include "kernel/common/immortal.h"
#include "kernel/sync/dispatcher.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace Standin
{
    namespace
    {
        constexpr DWORD SignalExitBase = 128; // the shell's convention for a signal's end

        DWORD ExitCodeOfSignal(int Signal)
        {
            switch (Signal)
            {
            case SIGSEGV:
            case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
            case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
            case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
            case SIGINT: return STATUS_CONTROL_C_EXIT;
            default: return SignalExitBase + DWORD(Signal);
            }
        }

        DWORD ExitCodeOfWaitStatus(int Status)
        {
            if (WIFEXITED(Status))
                return DWORD(WEXITSTATUS(Status));
            if (WIFSIGNALED(Status))
                return ExitCodeOfSignal(WTERMSIG(Status));
            return 0;
        }

        // A zombie's wait status, field 52 of /proc/PID/stat; 0 when it cannot be read.
        DWORD ExitCodeFromProc(pid_t ProcessId)
        {
            std::ifstream Stat("/proc/" + std::to_string(ProcessId) + "/stat");
            std::string Line;
            if (!std::getline(Stat, Line))
                return 0;
            const size_t End = Line.rfind(')');
            if (End == std::string::npos)
                return 0;
            std::istringstream Fields(Line.substr(End + 1));
            std::string Field;
            constexpr int ExitCodeField = 52 - 2; // counted from the state, field 3
            for (int Index = 0; Index < ExitCodeField && Fields >> Field; ++Index)
            {
            }
            try
            {
                return Fields ? ExitCodeOfWaitStatus(std::stoi(Field)) : 0;
            }
            catch (const std::exception&)
            {
                return 0;
            }
        }

        struct ChildRegistry
        {
            std::mutex Lock;
            std::unordered_map<pid_t, std::weak_ptr<ProcessObject>> Children;
        };

        ChildRegistry& TheChildren()
        {
            static Immortal<ChildRegistry> Instance;
            return Instance.Value;
        }
    } // namespace

    ProcessObject::ProcessObject(pid_t ProcessId, int PidFd, bool Reap) : m_ProcessId(ProcessId), m_PidFd(PidFd), m_Reap(Reap) {}

    ProcessObject::~ProcessObject()
    {
        Unwatch(m_WatchId);
        if (m_PidFd < 0)
            return;
        // A child still running when its last handle closes is reaped when it ends.
        const int PidFd = m_PidFd;
        if (m_Reap && !m_Ended && WatchReadable(PidFd, [PidFd] {
                siginfo_t Information;
                waitid(idtype_t(P_PIDFD), id_t(PidFd), &Information, WEXITED);
                close(PidFd);
            }) != 0)
            return;
        close(PidFd);
    }

    bool ProcessObject::IsCurrentProcess() const
    {
        return m_ProcessId == getpid();
    }

    DWORD ProcessObject::ExitCode() const
    {
        std::lock_guard Lock(WaitLock());
        return m_Ended ? m_ExitCode : DWORD(STILL_ACTIVE);
    }

    bool ProcessObject::Terminate(UINT ExitCode)
    {
        if (IsCurrentProcess())
            _exit(ExitStatusOf(ExitCode));
        std::lock_guard Lock(WaitLock());
        if (m_Ended || m_PidFd < 0)
        {
            errno = ESRCH;
            return false;
        }
        if (SendSignal(m_PidFd, SIGKILL) != 0)
            return false;
        m_TerminateCode = ExitCode;
        return true;
    }

    void ProcessObject::Exited(DWORD ExitCode)
    {
        std::lock_guard Lock(WaitLock());
        if (m_Ended)
            return;
        m_Ended = true;
        m_ExitCode = m_TerminateCode.value_or(ExitCode);
        Signaled();
    }

    void ProcessObject::Watch()
    {
        if (m_PidFd < 0)
            return;
        std::weak_ptr<ProcessObject> Self = std::static_pointer_cast<ProcessObject>(shared_from_this());
        m_WatchId = WatchReadable(m_PidFd, [Self] {
            if (auto Process = Self.lock())
                Process->PidFdReadable();
        });
    }

    void ProcessObject::PidFdReadable()
    {
        DWORD Code = 0;
        siginfo_t Information{};
        if (m_Reap && waitid(idtype_t(P_PIDFD), id_t(m_PidFd), &Information, WEXITED) == 0)
        {
            Code = Information.si_code == CLD_EXITED ? DWORD(Information.si_status) : ExitCodeOfSignal(Information.si_status);
        }
        else if (!m_Reap)
            Code = ExitCodeFromProc(m_ProcessId);
        Exited(Code);
        if (m_Reap)
        {
            ChildRegistry& Children = TheChildren();
            std::lock_guard Lock(Children.Lock);
            Children.Children.erase(m_ProcessId);
        }
    }

    std::shared_ptr<ProcessObject> AdoptChildProcess(pid_t ProcessId, bool Reap)
    {
        const int PidFd = OpenProcessFd(ProcessId);
        if (PidFd < 0)
            return nullptr;
        auto Object = std::make_shared<ProcessObject>(ProcessId, PidFd, Reap);
        {
            ChildRegistry& Children = TheChildren();
            std::lock_guard Lock(Children.Lock);
            Children.Children[ProcessId] = Object;
        }
        Object->Watch();
        return Object;
    }

    // A process object of a child adopted earlier, so OpenProcess shares its exit status.
    std::shared_ptr<ProcessObject> FindChildProcess(pid_t ProcessId)
    {
        ChildRegistry& Children = TheChildren();
        std::lock_guard Lock(Children.Lock);
        auto Found = Children.Children.find(ProcessId);
        return Found == Children.Children.end() ? nullptr : Found->second.lock();
    }

    std::shared_ptr<ProcessObject> CurrentProcessObject()
    {
        static Immortal<std::shared_ptr<ProcessObject>> Current(std::make_shared<ProcessObject>(getpid(), -1, false));
        return Current.Value;
    }

    int ExitStatusOf(DWORD ExitCode)
    {
        return ExitStatusFromResult(static_cast<int>(ExitCode));
    }
} // namespace Standin
