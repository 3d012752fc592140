// Hardware faults as Windows exceptions: which signals a debugger reports as exceptions
// (those the kernel raised: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), with which code,
// address and parameters, and the exit code of a process that a signal ended.
#pragma once

#include <windows.h>

#include <signal.h>

#include "debug/ptrace/registers.h"
#include "debug/snapshot/process_maps.h"

#include <optional>
#include <vector>

namespace Standin::Debug
{
    // The exception record of a fault, or nothing for a signal that is not one (sent by a
    // process, or of another kind). Code is the faulting instruction's bytes at the
    // instruction pointer (may be empty); Mappings tell the protection of the address.
    std::optional<EXCEPTION_RECORD> FaultRecord(const siginfo_t& Signal, const ThreadRegisters& Registers,
                                                const std::vector<uint8_t>& Code, const std::vector<Mapping>& Mappings);

    // Whether the instruction stores to memory (the common moves and string stores).
    bool InstructionWrites(const std::vector<uint8_t>& Code);

    // Windows' exit code of a process that ended with this wait status: the exit status,
    // the exception code of a fatal fault signal, else 128 plus the signal number.
    DWORD ExitCodeOfStatus(int Status);
} // namespace Standin::Debug
