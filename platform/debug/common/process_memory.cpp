#include "debug/common/process_memory.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace Standin::Debug
{
    namespace
    {
        std::string MemPath(pid_t ProcessId)
        {
            return "/proc/" + std::to_string(ProcessId) + "/mem";
        }

        // /proc/PID/mem reads a page at a time up to the first hole, as process_vm_readv does.
        size_t ReadThroughProcMem(pid_t ProcessId, uint64_t Address, void* Buffer, size_t Size)
        {
            const int File = open(MemPath(ProcessId).c_str(), O_RDONLY | O_CLOEXEC);
            if (File < 0)
                return 0;
            size_t Done = 0;
            while (Done < Size)
            {
                const ssize_t Count = pread(File, static_cast<char*>(Buffer) + Done, Size - Done, off_t(Address + Done));
                if (Count <= 0)
                {
                    if (Count < 0 && errno == EINTR)
                        continue;
                    break;
                }
                Done += size_t(Count);
            }
            const int Error = errno;
            close(File);
            errno = Error;
            return Done;
        }
    } // namespace

    size_t ReadMemory(pid_t ProcessId, uint64_t Address, void* Buffer, size_t Size)
    {
        size_t Done = 0;
        while (Done < Size)
        {
            iovec Local{static_cast<char*>(Buffer) + Done, Size - Done};
            iovec Remote{reinterpret_cast<void*>(Address + Done), Size - Done};
            const ssize_t Count = process_vm_readv(ProcessId, &Local, 1, &Remote, 1, 0);
            if (Count < 0)
            {
                if (errno == EINTR)
                    continue;
                // Kernels or sandboxes without the call still offer the /proc file.
                if (Done == 0 && (errno == ENOSYS || errno == EPERM))
                    return ReadThroughProcMem(ProcessId, Address, Buffer, Size);
                break;
            }
            if (Count == 0)
                break;
            Done += size_t(Count);
        }
        return Done;
    }

    bool WriteMemory(pid_t ProcessId, uint64_t Address, const void* Buffer, size_t Size)
    {
        iovec Local{const_cast<void*>(Buffer), Size};
        iovec Remote{reinterpret_cast<void*>(Address), Size};
        const ssize_t Count = process_vm_writev(ProcessId, &Local, 1, &Remote, 1, 0);
        if (Count == ssize_t(Size))
            return true;
        if (Count < 0 && errno != ENOSYS && errno != EPERM)
            return false;
        // /proc/PID/mem also writes through read-only pages of a traced process.
        const int File = open(MemPath(ProcessId).c_str(), O_WRONLY | O_CLOEXEC);
        if (File < 0)
            return false;
        const ssize_t Written = pwrite(File, Buffer, Size, off_t(Address));
        close(File);
        return Written == ssize_t(Size);
    }
} // namespace Standin::Debug
