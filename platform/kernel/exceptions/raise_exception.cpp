// Software exceptions. There are no structured exception handlers here: a raised exception
// goes to the debugger (first and second chance), and unhandled it ends the process.
#include <standin/exception_dispatch.h>
#include <standin/process_object.h>

#include <unistd.h>

#include <algorithm>

namespace Standin
{
    [[noreturn]] void EndProcessForException(DWORD ExceptionCode)
    {
        // An exception is a failure even when its code is 0.
        _exit(ExceptionCode == 0 ? 1 : ExitStatusOf(ExceptionCode));
    }
} // namespace Standin

EXTERN_C void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments, const ULONG_PTR* lpArguments)
{
    EXCEPTION_RECORD Record{};
    Record.ExceptionCode = dwExceptionCode;
    Record.ExceptionFlags = dwExceptionFlags & EXCEPTION_NONCONTINUABLE;
    Record.ExceptionAddress = __builtin_return_address(0);
    Record.NumberParameters = lpArguments ? std::min<DWORD>(nNumberOfArguments, EXCEPTION_MAXIMUM_PARAMETERS) : 0;
    if (lpArguments)
        std::copy_n(lpArguments, Record.NumberParameters, Record.ExceptionInformation);
    const bool Continuable = (Record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0;
    if (Standin::OfferExceptionToDebugger(Record, true) && Continuable)
        return;
    if (Standin::OfferExceptionToDebugger(Record, false) && Continuable)
        return;
    Standin::EndProcessForException(dwExceptionCode);
}

EXTERN_C void WINAPI RaiseFailFastException(PEXCEPTION_RECORD pExceptionRecord, PVOID pContextRecord, DWORD dwFlags)
{
    EXCEPTION_RECORD Record{};
    if (pExceptionRecord)
        Record = *pExceptionRecord;
    else
        Record.ExceptionCode = STATUS_FAIL_FAST_EXCEPTION;
    Record.ExceptionFlags |= EXCEPTION_NONCONTINUABLE;
    if (!Record.ExceptionAddress)
        Record.ExceptionAddress = __builtin_return_address(0);
    // A fail-fast exception is reported once and never continues.
    Standin::OfferExceptionToDebugger(Record, false);
    Standin::EndProcessForException(Record.ExceptionCode);
}
