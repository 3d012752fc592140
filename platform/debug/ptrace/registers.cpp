#include "debug/ptrace/registers.h"

#include <cstring>

namespace Standin::Debug
{
    namespace
    {
        bool Selects(DWORD Flags, DWORD Part)
        {
            return (Flags & Part & ~DWORD(CONTEXT_AMD64)) != 0;
        }
    } // namespace

    static_assert(sizeof(user_fpregs_struct) == sizeof(XMM_SAVE_AREA32), "the FXSAVE image is the save area");

    void ToContext(const ThreadRegisters& Registers, DWORD Flags, CONTEXT& Context)
    {
        const user_regs_struct& General = Registers.General;
        Context.ContextFlags = Flags;
        if (Selects(Flags, CONTEXT_CONTROL))
        {
            Context.SegCs = WORD(General.cs);
            Context.SegSs = WORD(General.ss);
            Context.Rsp = General.rsp;
            Context.Rip = General.rip;
            Context.EFlags = DWORD(General.eflags);
        }
        if (Selects(Flags, CONTEXT_INTEGER))
        {
            Context.Rax = General.rax;
            Context.Rcx = General.rcx;
            Context.Rdx = General.rdx;
            Context.Rbx = General.rbx;
            Context.Rbp = General.rbp;
            Context.Rsi = General.rsi;
            Context.Rdi = General.rdi;
            Context.R8 = General.r8;
            Context.R9 = General.r9;
            Context.R10 = General.r10;
            Context.R11 = General.r11;
            Context.R12 = General.r12;
            Context.R13 = General.r13;
            Context.R14 = General.r14;
            Context.R15 = General.r15;
        }
        if (Selects(Flags, CONTEXT_SEGMENTS))
        {
            Context.SegDs = WORD(General.ds);
            Context.SegEs = WORD(General.es);
            Context.SegFs = WORD(General.fs);
            Context.SegGs = WORD(General.gs);
        }
        if (Selects(Flags, CONTEXT_FLOATING_POINT))
        {
            std::memcpy(&Context.FltSave, &Registers.Float, sizeof(Context.FltSave));
            Context.MxCsr = Registers.Float.mxcsr;
        }
        if (Selects(Flags, CONTEXT_DEBUG_REGISTERS))
        {
            Context.Dr0 = Context.Dr1 = Context.Dr2 = Context.Dr3 = 0;
            Context.Dr6 = Context.Dr7 = 0;
        }
    }
} // namespace Standin::Debug
