#include "debug/ptrace/fault.h"

#include "kernel/private_values.h"

#include <sys/wait.h>

namespace Standin::Debug
{
    namespace
    {
        // The access of an access violation: executing at the address, writing (the
        // instruction stores, or the page is readable but not writable), else reading.
        ULONG_PTR AccessOf(const siginfo_t& Signal, uint64_t Address, const ThreadRegisters& Registers,
                           const std::vector<uint8_t>& Code, const std::vector<Mapping>& Mappings)
        {
            if (Address == Registers.General.rip)
                return ExceptionExecuteFault;
            if (Signal.si_code == SEGV_ACCERR)
                if (const Mapping* Target = MappingAt(Mappings, Address); Target && Target->Readable && !Target->Writable)
                    return ExceptionWriteFault;
            return InstructionWrites(Code) ? ExceptionWriteFault : ExceptionReadFault;
        }

        DWORD FloatingPointCode(int Code)
        {
            switch (Code)
            {
            case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
            case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
            case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
            case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
            case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
            case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
            case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
            default: return EXCEPTION_FLT_INVALID_OPERATION;
            }
        }
    } // namespace

    bool InstructionWrites(const std::vector<uint8_t>& Code)
    {
        size_t Index = 0;
        // Legacy prefixes, then a REX prefix.
        while (Index < Code.size())
        {
            const uint8_t Byte = Code[Index];
            const bool Prefix = Byte == 0x66 || Byte == 0x67 || Byte == 0xF0 || Byte == 0xF2 || Byte == 0xF3 || Byte == 0x2E ||
                                Byte == 0x36 || Byte == 0x3E || Byte == 0x26 || Byte == 0x64 || Byte == 0x65;
            if (!Prefix)
                break;
            ++Index;
        }
        if (Index < Code.size() && (Code[Index] & 0xF0) == 0x40)
            ++Index;
        if (Index >= Code.size())
            return false;
        const uint8_t Opcode = Code[Index];
        // mov r/m,r; mov r/m,imm; stos.
        if (Opcode == 0x88 || Opcode == 0x89 || Opcode == 0xC6 || Opcode == 0xC7 || Opcode == 0xAA || Opcode == 0xAB)
            return true;
        // SSE stores: movups/movupd/movss/movsd (0F 11), movaps (0F 29), movntps (0F 2B),
        // movdqa/movdqu (0F 7F), movntdq (0F E7), movnti (0F C3).
        if (Opcode == 0x0F && Index + 1 < Code.size())
        {
            const uint8_t Second = Code[Index + 1];
            return Second == 0x11 || Second == 0x29 || Second == 0x7F || Second == 0xE7 || Second == 0xC3 || Second == 0x2B;
        }
        return false;
    }

    std::optional<EXCEPTION_RECORD> FaultRecord(const siginfo_t& Signal, const ThreadRegisters& Registers,
                                                const std::vector<uint8_t>& Code, const std::vector<Mapping>& Mappings)
    {
        // A signal that a process sent (kill, tgkill, sigqueue) is no fault.
        if (Signal.si_code <= 0)
            return std::nullopt;
        EXCEPTION_RECORD Record = {};
        Record.ExceptionAddress = reinterpret_cast<PVOID>(Registers.General.rip);
        const auto FaultAddress = reinterpret_cast<uint64_t>(Signal.si_addr);
        switch (Signal.si_signo)
        {
        case SIGSEGV:
            Record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
            Record.NumberParameters = 2;
            if (Signal.si_code == SI_KERNEL)
            {
                // A general protection fault (a non-canonical address) has no fault address.
                Record.ExceptionInformation[0] = ExceptionReadFault;
                Record.ExceptionInformation[1] = ~ULONG_PTR(0);
            }
            else
            {
                Record.ExceptionInformation[0] = AccessOf(Signal, FaultAddress, Registers, Code, Mappings);
                Record.ExceptionInformation[1] = FaultAddress;
            }
            return Record;
        case SIGBUS:
            if (Signal.si_code == BUS_ADRALN)
                Record.ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
            else
            {
                // Memory that a file backs and that cannot be brought in.
                Record.ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
                Record.NumberParameters = 2;
                Record.ExceptionInformation[0] = InstructionWrites(Code) ? ExceptionWriteFault : ExceptionReadFault;
                Record.ExceptionInformation[1] = FaultAddress;
            }
            return Record;
        case SIGFPE:
            Record.ExceptionCode = FloatingPointCode(Signal.si_code);
            return Record;
        case SIGILL:
            Record.ExceptionCode =
                Signal.si_code == ILL_PRVOPC || Signal.si_code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
            return Record;
        case SIGTRAP:
            if (Signal.si_code == SI_KERNEL || Signal.si_code == TRAP_BRKPT)
            {
                // int3 leaves the instruction pointer after itself; the exception is at int3.
                Record.ExceptionCode = EXCEPTION_BREAKPOINT;
                if (Signal.si_code == SI_KERNEL)
                    Record.ExceptionAddress = reinterpret_cast<PVOID>(Registers.General.rip - 1);
                return Record;
            }
            if (Signal.si_code == TRAP_TRACE || Signal.si_code == TRAP_HWBKPT)
            {
                Record.ExceptionCode = EXCEPTION_SINGLE_STEP;
                return Record;
            }
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    DWORD ExitCodeOfStatus(int Status)
    {
        if (WIFEXITED(Status))
            return DWORD(WEXITSTATUS(Status));
        if (!WIFSIGNALED(Status))
            return 0;
        switch (WTERMSIG(Status))
        {
        case SIGSEGV:
        case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
        case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
        case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case SIGINT: return STATUS_CONTROL_C_EXIT;
        default: return DWORD(128 + WTERMSIG(Status));
        }
    }
} // namespace Standin::Debug
