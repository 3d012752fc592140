// pidfds for processes and, on kernels that have them (6.9), for single threads. The
// system calls are made directly: the C library's wrappers are not declared for C++ here.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace Standin
{
    // PIDFD_THREAD of Linux 6.9, which the C library's headers here do not name yet.
    constexpr unsigned PidFdThread = O_EXCL;

    // -1 with errno when the process (or thread) does not exist.
    inline int OpenProcessFd(pid_t ProcessId)
    {
        return int(syscall(SYS_pidfd_open, ProcessId, 0u));
    }

    inline int OpenThreadFd(pid_t ThreadId)
    {
        return int(syscall(SYS_pidfd_open, ThreadId, PidFdThread));
    }

    inline int SendSignal(int PidFd, int Signal)
    {
        return int(syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0u));
    }
} // namespace Standin
