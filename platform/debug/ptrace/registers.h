// The registers of a stopped thread as ptrace reads them, and their Windows form.
#pragma once

#include <windows.h>

#include <sys/user.h>

namespace Standin::Debug
{
    struct ThreadRegisters
    {
        user_regs_struct General;
        user_fpregs_struct Float; // the FXSAVE image
    };

    // Fills the parts of Context that Flags selects (CONTEXT_CONTROL, CONTEXT_INTEGER,
    // CONTEXT_SEGMENTS, CONTEXT_FLOATING_POINT, CONTEXT_DEBUG_REGISTERS, or CONTEXT_ALL);
    // the debug registers read as zero. ContextFlags becomes Flags.
    void ToContext(const ThreadRegisters& Registers, DWORD Flags, CONTEXT& Context);
} // namespace Standin::Debug
