// Windows values the debugging support needs that the generated platform tables do not
// hold. Each is the documented Windows value; they stay private to the stand-in.
#pragma once

#include <windows.h>

namespace Standin::Debug
{
    constexpr DWORD ExceptionRoOriginateError = 0x40080201; // EXCEPTION_RO_ORIGINATEERROR
    constexpr DWORD CxxExceptionCode = 0xE06D7363;          // the compiler runtime's throw ('msc')
    constexpr ULONG_PTR CxxExceptionMagic = 0x19930520;     // EH_MAGIC_NUMBER1, first throw parameter
    constexpr DWORD CxxExceptionParameterCount = 4;         // magic, object, throw information, module base

    constexpr DWORD ErrorPartialCopy = 299; // ERROR_PARTIAL_COPY
    constexpr DWORD ErrorSemTimeout = 121;  // ERROR_SEM_TIMEOUT: WaitForDebugEvent timed out

    constexpr uint32_t MiniDumpMisc1ProcessId = 0x1;    // MINIDUMP_MISC1_PROCESS_ID
    constexpr uint32_t MiniDumpMisc1ProcessTimes = 0x2; // MINIDUMP_MISC1_PROCESS_TIMES

    // Access violation parameter 0: what the faulting instruction did.
    constexpr ULONG_PTR AccessViolationRead = 0;
    constexpr ULONG_PTR AccessViolationWrite = 1;
    constexpr ULONG_PTR AccessViolationExecute = 8;
} // namespace Standin::Debug
