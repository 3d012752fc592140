// Memory of another process, by pid: process_vm_readv, and /proc/PID/mem where that is
// not available. Both need the right to trace the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Standin::Debug
{
    // Copies up to Size bytes from Address; returns how many bytes were read before the
    // first unreadable one (0 when none). errno tells why a read stopped short.
    size_t ReadMemory(pid_t ProcessId, uint64_t Address, void* Buffer, size_t Size);

    // Writes Size bytes at Address; true when all of them were written.
    bool WriteMemory(pid_t ProcessId, uint64_t Address, const void* Buffer, size_t Size);
} // namespace Standin::Debug
