// pidfds for processes and, on kernels that have them (6.9), for single threads.
#pragma once

#include <sys/pidfd.h>
#include <fcntl.h>
#include <sys/types.h>

namespace Standin
{
    // PIDFD_THREAD of Linux 6.9, which the C library's headers here do not name yet.
    constexpr unsigned PidFdThread = O_EXCL;

    // -1 with errno when the process (or thread) does not exist.
    inline int OpenProcessFd(pid_t ProcessId)
    {
        return pidfd_open(ProcessId, 0);
    }

    inline int OpenThreadFd(pid_t ThreadId)
    {
        return pidfd_open(ThreadId, PidFdThread);
    }
} // namespace Standin
