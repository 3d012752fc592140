// Where RaiseException and RaiseFailFastException deliver their exception record. Without
// a debugger nothing handles a raised exception and the process ends as an unhandled
// exception ends it.
#pragma once

#include <windows.h>

namespace Standin
{
    // The one hook for an attached debugger: offers the exception (first chance, then
    // second chance when nothing handled it) and returns true when the debugger handled it,
    // so that RaiseException returns to its caller. Without a debugger: false.
    bool OfferExceptionToDebugger(EXCEPTION_RECORD& Record, bool FirstChance);

    // Ends the process at once, writing nothing and running no exit handlers; the exit
    // status is the code's low byte, or 1 when that byte is 0.
    [[noreturn]] void EndProcessForException(DWORD ExceptionCode);
} // namespace Standin
