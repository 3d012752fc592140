// CreateProcessW: fork and exec, the command line split by Windows' rules, the standard
// handles of the start-up information, inherited handles under their values, and the
// permission for the new process to debug this one where Yama asks for it.
#include "kernel/process_start/inherited_handles.h"

#include "kernel/console/control_signals.h"

#include "kernel/files/file_object.h"
#include "kernel/private_values.h"
#include "kernel/text/utf8.h"

#include <standin/kernel_object.h>
#include <standin/process_object.h>

#include <shellapi.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using namespace Standin;

namespace
{
    // Runs before main: a child takes the handles its parent passed.
    const bool g_Adopted = (AdoptInheritedHandles(), true);

    BOOL Fail(DWORD Error)
    {
        SetLastError(Error);
        return FALSE;
    }

    DWORD ErrorOfStart(int Error)
    {
        switch (Error)
        {
        case ENOENT:
        case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case ENOEXEC: return ErrorBadExeFormat;
        case ENOMEM:
        case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_ACCESS_DENIED;
        }
    }

    // With Yama's restricted mode only a process's ancestors may trace it, unless it names
    // a tracer. A debugger copy that this process starts must be able to attach to it.
    void AllowToDebug(pid_t Child)
    {
        std::ifstream Scope("/proc/sys/kernel/yama/ptrace_scope");
        int Value = 0;
        if (Scope >> Value && Value == 1)
            prctl(PR_SET_PTRACER, static_cast<unsigned long>(Child), 0, 0, 0);
    }

    std::vector<std::string> Arguments(LPCWSTR ApplicationName, LPCWSTR CommandLine)
    {
        std::vector<std::string> Result;
        if (CommandLine && *CommandLine)
        {
            int Count = 0;
            if (LPWSTR* List = CommandLineToArgvW(CommandLine, &Count))
            {
                for (int Index = 0; Index < Count; ++Index)
                    Result.push_back(Utf8::FromWide(List[Index]));
                LocalFree(List);
            }
        }
        if (Result.empty() && ApplicationName)
            Result.push_back(Utf8::FromWide(ApplicationName));
        return Result;
    }

    std::vector<std::string> Environment(const std::string& Inherited)
    {
        std::vector<std::string> Result;
        const std::string Prefix = std::string(InheritedHandlesVariable) + "=";
        for (char** Each = environ; Each && *Each; ++Each)
            if (std::strncmp(*Each, Prefix.c_str(), Prefix.size()) != 0)
                Result.push_back(*Each);
        if (!Inherited.empty())
            Result.push_back(Prefix + Inherited);
        return Result;
    }

    std::vector<char*> Pointers(std::vector<std::string>& Strings)
    {
        std::vector<char*> Result;
        for (std::string& Each : Strings)
            Result.push_back(Each.data());
        Result.push_back(nullptr);
        return Result;
    }

    int DescriptorOf(HANDLE Handle)
    {
        const auto Object = ReferenceHandle(Handle);
        return Object ? Object->FileDescriptor() : -1;
    }

    // The child after fork: only async-signal-safe calls until exec. A failure is written
    // to the report pipe as an errno.
    [[noreturn]] void StartChild(int Gate, int Report, const int (&Standard)[3], const std::vector<int>& Kept, const char* Directory,
                                 const char* Path, char* const* Argv, char* const* Envp, bool SearchPath)
    {
        char Byte;
        while (read(Gate, &Byte, 1) < 0 && errno == EINTR)
        {
        }
        // Standard streams: first out of the way of each other, then into place.
        int Moved[3] = {-1, -1, -1};
        for (int Index = 0; Index < 3; ++Index)
            if (Standard[Index] >= 0)
                Moved[Index] = fcntl(Standard[Index], F_DUPFD_CLOEXEC, 3);
        for (int Index = 0; Index < 3; ++Index)
            if (Moved[Index] >= 0)
                dup2(Moved[Index], Index);
        for (const int Each : Kept)
            fcntl(Each, F_SETFD, 0);
        // A stand-in program ignores SIGPIPE and blocks the console control's signals; what
        // it starts gets the default and the mask its parent started with back.
        signal(SIGPIPE, SIG_DFL);
        RestoreStartSignalMask();
        int Error = 0;
        if (Directory && chdir(Directory) != 0)
            Error = errno;
        else
        {
            if (SearchPath)
                execvpe(Path, Argv, Envp);
            else
                execve(Path, Argv, Envp);
            Error = errno;
        }
        (void)!write(Report, &Error, sizeof(Error));
        _exit(127);
    }
} // namespace

EXTERN_C BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                    LPPROCESS_INFORMATION lpProcessInformation)
{
    // The stand-in starts a process with its parent's environment and no creation flags
    // other than CREATE_NO_WINDOW (there are no windows to leave out).
    if (!lpStartupInfo || !lpProcessInformation || lpEnvironment || (dwCreationFlags & ~DWORD(CREATE_NO_WINDOW)))
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::string> Argv = Arguments(lpApplicationName, lpCommandLine);
    if (Argv.empty())
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string Path = lpApplicationName ? Utf8::FromWide(lpApplicationName) : Argv[0];
    const bool SearchPath = !lpApplicationName && Path.find('/') == std::string::npos;
    const std::string Directory = lpCurrentDirectory ? Utf8::FromWide(lpCurrentDirectory) : std::string();

    int Standard[3] = {-1, -1, -1};
    if (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES)
    {
        Standard[0] = DescriptorOf(lpStartupInfo->hStdInput);
        Standard[1] = DescriptorOf(lpStartupInfo->hStdOutput);
        Standard[2] = DescriptorOf(lpStartupInfo->hStdError);
    }
    const std::unique_ptr<InheritedHandles> Inherited = bInheritHandles ? InheritedHandles::Prepare() : nullptr;
    std::vector<std::string> Envp = Environment(Inherited ? Inherited->Description() : std::string());
    std::vector<char*> ArgvPointers = Pointers(Argv);
    std::vector<char*> EnvpPointers = Pointers(Envp);
    const std::vector<int> NoDescriptors;
    const std::vector<int>& Kept = Inherited ? Inherited->ChildDescriptors() : NoDescriptors;

    int Gate[2];
    int Report[2];
    if (pipe2(Gate, O_CLOEXEC) != 0)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (pipe2(Report, O_CLOEXEC) != 0)
    {
        close(Gate[0]);
        close(Gate[1]);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const pid_t Child = fork();
    if (Child == 0)
        StartChild(Gate[0], Report[1], Standard, Kept, Directory.empty() ? nullptr : Directory.c_str(), Path.c_str(),
                   ArgvPointers.data(), EnvpPointers.data(), SearchPath);
    const int ForkError = errno;
    close(Gate[0]);
    close(Report[1]);
    if (Child < 0)
    {
        close(Gate[1]);
        close(Report[0]);
        return Fail(ErrorOfStart(ForkError));
    }
    // The permission is in place before the child runs: it may attach at once.
    AllowToDebug(Child);
    const char Go = 1;
    (void)!write(Gate[1], &Go, 1);
    close(Gate[1]);
    int ExecError = 0;
    ssize_t Count;
    while ((Count = read(Report[0], &ExecError, sizeof(ExecError))) < 0 && errno == EINTR)
    {
    }
    close(Report[0]);
    if (Count > 0)
    {
        waitpid(Child, nullptr, 0);
        return Fail(ErrorOfStart(ExecError));
    }
    if (Inherited)
        Inherited->Started();

    auto Process = AdoptChildProcess(Child, true);
    auto Thread = OpenThreadObject(Child, Child);
    lpProcessInformation->hProcess = Process ? InsertHandle(std::move(Process), lpProcessAttributes && lpProcessAttributes->bInheritHandle) : nullptr;
    lpProcessInformation->hThread = Thread ? InsertHandle(std::move(Thread), lpThreadAttributes && lpThreadAttributes->bInheritHandle) : nullptr;
    lpProcessInformation->dwProcessId = DWORD(Child);
    lpProcessInformation->dwThreadId = DWORD(Child);
    return TRUE;
}
