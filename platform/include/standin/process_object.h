// Process and thread kernel objects. A process object stands for a Linux process (by pid),
// a thread object for a Linux thread (by tid); both are signaled when what they stand for
// has ended. The kernel's dispatcher watches a pidfd for each, so a wait on them holds no
// thread. CreateProcessW builds its PROCESS_INFORMATION from AdoptChildProcess and
// OpenThreadObject and inserts both into the handle table.
#pragma once

#include <standin/kernel_object.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace Standin
{
    class ProcessObject : public KernelObject
    {
    public:
        // Takes the pidfd over (-1 for the calling process); use the factories below, which
        // also start watching it.
        ProcessObject(pid_t ProcessId, int PidFd, bool Reap);
        ~ProcessObject() override;

        DWORD ProcessId() const { return m_ProcessId; }
        bool IsCurrentProcess() const;
        // The pidfd watched for the ending; -1 for the calling process.
        int FileDescriptor() const override { return m_PidFd; }

        bool IsWaitable() const override { return true; }
        bool IsSignaled() const override { return m_Ended; }

        // STILL_ACTIVE until the process ended, then its exit code: the exit status of a
        // process that exited; the code given to TerminateProcess for one this object ended;
        // an exception code for a few fatal signals (SIGSEGV is EXCEPTION_ACCESS_VIOLATION),
        // else 128 plus the signal number. An ended process that is neither our child nor
        // readable in /proc reports 0.
        DWORD ExitCode() const;
        // Kills the process (SIGKILL); its exit code becomes ExitCode. The calling process
        // ends at once with that exit status.
        bool Terminate(UINT ExitCode);
        // Records the ending when the owner learned it otherwise (a debugger that reaps its
        // debuggee itself); the object becomes signaled.
        void Exited(DWORD ExitCode);

        // Internal: asks the dispatcher to report the pidfd's ending.
        void Watch();

    private:
        void PidFdReadable();

        const pid_t m_ProcessId;
        const int m_PidFd;
        const bool m_Reap;
        uint64_t m_WatchId = 0;
        bool m_Ended = false;           // under WaitLock()
        DWORD m_ExitCode = 0;           // under WaitLock()
        std::optional<DWORD> m_TerminateCode; // under WaitLock()
    };

    class ThreadObject : public KernelObject
    {
    public:
        // Takes the pidfd over; -1 for a thread whose ending is reported through Ended.
        ThreadObject(pid_t ProcessId, pid_t ThreadId, int PidFd);
        ~ThreadObject() override;

        DWORD ThreadId() const { return m_ThreadId; }
        DWORD ProcessId() const { return m_ProcessId; }
        bool IsWaitable() const override { return true; }
        bool IsSignaled() const override { return m_Ended; }
        int FileDescriptor() const override { return m_PidFd; }

        // STILL_ACTIVE while the thread runs, then the value its routine returned (0 for a
        // thread not started by CreateThread, or of another process).
        DWORD ExitCode() const;
        // Marks the thread ended with its exit code; the object becomes signaled.
        void Ended(DWORD ExitCode);

        // Internal: asks the dispatcher to report the pidfd's ending.
        void Watch();

    private:
        void PidFdReadable();

        const pid_t m_ProcessId;
        const pid_t m_ThreadId;
        const int m_PidFd;
        uint64_t m_WatchId = 0;
        bool m_Ended = false;  // under WaitLock()
        DWORD m_ExitCode = 0;  // under WaitLock()
    };

    // A process object for a child this process started (fork, vfork, clone, posix_spawn).
    // With Reap, the object collects the child's exit status (waitid) when it ends; without,
    // the owner reaps it and reports the status through Exited. Null (errno set) when the
    // pid names no process.
    std::shared_ptr<ProcessObject> AdoptChildProcess(pid_t ProcessId, bool Reap = true);

    // A thread object for thread ThreadId of process ProcessId (the main thread of a child
    // has the child's pid). Threads of the calling process give the object their waits
    // already use. Null (errno set) when there is no such thread.
    std::shared_ptr<ThreadObject> OpenThreadObject(pid_t ProcessId, pid_t ThreadId);

    // The objects behind the GetCurrentProcess() and GetCurrentThread() pseudo handles.
    std::shared_ptr<ProcessObject> CurrentProcessObject();
    std::shared_ptr<ThreadObject> CurrentThreadObject();

    // The exit status that stands for a Windows exit code: 0 for 0, else its low byte, or
    // 1 when that byte is 0 (a failure never exits 0).
    int ExitStatusOf(DWORD ExitCode);
} // namespace Standin
