#pragma once

#include <winnt.h>

EXTERN_C DWORD WINAPI GetLastError();
EXTERN_C void WINAPI SetLastError(DWORD dwErrCode);

typedef struct _EXCEPTION_RECORD
{
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// Raises a software exception; without a debugger that handles it, the process ends
// with the exception code as its failure.
EXTERN_C void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                                    const ULONG_PTR* lpArguments);
EXTERN_C [[noreturn]] void WINAPI RaiseFailFastException(PEXCEPTION_RECORD pExceptionRecord, PVOID pContextRecord, DWORD dwFlags);
