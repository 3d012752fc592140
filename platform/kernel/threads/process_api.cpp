// Opening processes and threads by id, and the process queries. A process that may not
// be inspected (its /proc entry is hidden, or reading its memory-related files is denied)
// is opened only for SYNCHRONIZE and limited queries.
#include "kernel/threads/pidfd.h"
#include "kernel/threads/thread_registry.h"

#include <standin/process_object.h>

#include "kernel/common/access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
    // Rights any process or thread may be opened with.
    constexpr DWORD ProcessOpenRights = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
    constexpr DWORD ThreadOpenRights = SYNCHRONIZE | THREAD_QUERY_INFORMATION;

    std::string ProcPath(pid_t ProcessId)
    {
        return "/proc/" + std::to_string(ProcessId);
    }

    // Whether this process may look into ProcessId: its /proc entry is readable, and so is
    // its environment, which needs the same permission as reading its memory.
    bool MayInspect(pid_t ProcessId, bool Deeply)
    {
        if (access(ProcPath(ProcessId).c_str(), R_OK | X_OK) != 0)
            return false;
        if (!Deeply)
            return true;
        const int File = open((ProcPath(ProcessId) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (File < 0)
            return false;
        close(File);
        return true;
    }

    DWORD ErrorOfOpen(int Error)
    {
        switch (Error)
        {
        case ESRCH:
        case ENOENT:
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EMFILE:
        case ENFILE:
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_ACCESS_DENIED;
        }
    }

    // The process a thread id belongs to, from /proc/TID/status; 0 when there is none.
    pid_t OwnerOfThread(pid_t ThreadId)
    {
        std::ifstream Status(ProcPath(ThreadId) + "/status");
        std::string Line;
        while (std::getline(Status, Line))
            if (Line.rfind("Tgid:", 0) == 0)
                return pid_t(std::strtol(Line.c_str() + 5, nullptr, 10));
        return 0;
    }

    HANDLE Fail(DWORD Error)
    {
        SetLastError(Error);
        return nullptr;
    }

    std::shared_ptr<Standin::ProcessObject> ProcessOf(HANDLE Handle)
    {
        auto Object = Standin::ReferenceHandleAs<Standin::ProcessObject>(Handle);
        if (!Object)
            SetLastError(ERROR_INVALID_HANDLE);
        return Object;
    }
} // namespace

EXTERN_C HANDLE WINAPI GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

EXTERN_C DWORD WINAPI GetCurrentProcessId()
{
    return DWORD(getpid());
}

EXTERN_C HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId)
{
    if (!Standin::IsKnownAccess(dwDesiredAccess, PROCESS_ALL_ACCESS))
        return Fail(ERROR_ACCESS_DENIED);
    const pid_t ProcessId = pid_t(dwProcessId);
    if (ProcessId <= 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (ProcessId == getpid())
        return Standin::InsertHandle(Standin::CurrentProcessObject(), bInheritHandle != FALSE);
    auto Object = Standin::FindChildProcess(ProcessId);
    if (!Object)
    {
        const int PidFd = Standin::OpenProcessFd(ProcessId);
        if (PidFd < 0)
            return Fail(ErrorOfOpen(errno));
        Object = std::make_shared<Standin::ProcessObject>(ProcessId, PidFd, false);
        Object->Watch();
    }
    if (!MayInspect(ProcessId, (dwDesiredAccess & ~ProcessOpenRights) != 0))
        return Fail(ERROR_ACCESS_DENIED);
    return Standin::InsertHandle(std::move(Object), bInheritHandle != FALSE);
}

EXTERN_C HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId)
{
    if (!Standin::IsKnownAccess(dwDesiredAccess, THREAD_ALL_ACCESS))
        return Fail(ERROR_ACCESS_DENIED);
    const pid_t ThreadId = pid_t(dwThreadId);
    const pid_t ProcessId = ThreadId > 0 ? OwnerOfThread(ThreadId) : 0;
    if (ProcessId <= 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (ProcessId != getpid() && !MayInspect(ProcessId, (dwDesiredAccess & ~ThreadOpenRights) != 0))
        return Fail(ERROR_ACCESS_DENIED);
    auto Object = Standin::OpenThreadObject(ProcessId, ThreadId);
    if (!Object)
        return Fail(ErrorOfOpen(errno));
    return Standin::InsertHandle(std::move(Object), bInheritHandle != FALSE);
}

EXTERN_C DWORD WINAPI GetProcessId(HANDLE Process)
{
    auto Object = ProcessOf(Process);
    return Object ? Object->ProcessId() : 0;
}

EXTERN_C BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    auto Object = ProcessOf(hProcess);
    if (!Object)
        return FALSE;
    if (!lpExitCode)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = Object->ExitCode();
    return TRUE;
}

EXTERN_C BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    auto Object = ProcessOf(hProcess);
    if (!Object)
        return FALSE;
    if (!Object->Terminate(uExitCode))
    {
        SetLastError(ERROR_ACCESS_DENIED); // ended already, or not ours to kill
        return FALSE;
    }
    return TRUE;
}

EXTERN_C void WINAPI ExitProcess(UINT uExitCode)
{
    std::exit(Standin::ExitStatusOf(uExitCode));
}
