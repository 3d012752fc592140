#include <windows.h>

#include <csignal>

// A breakpoint instruction, which a debugger sees as EXCEPTION_BREAKPOINT; without one
// the process ends, as an unhandled breakpoint ends it on Windows.
EXTERN_C void WINAPI DebugBreak()
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#else
    std::raise(SIGTRAP);
#endif
}
