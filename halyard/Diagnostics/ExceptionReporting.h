// Turns an exception of the debuggee into an "Exception: " line and tells whether it is
// worth a minidump.
#pragma once

#include "ParentProcessDebug.h"

#include <string>

// Exception codes with a meaning of their own to a debugger.
constexpr DWORD ExceptionCodeErrorOrigination = 0x40080201; // EXCEPTION_RO_ORIGINATEERROR
constexpr DWORD ExceptionCodeThrownObject = 0xE06D7363;     // the compiler runtime's throw
constexpr DWORD ExceptionCodeManagedRuntime = 0xE0434352;
constexpr DWORD ExceptionCodeThreadName = 0x406D1388;

// Returns true when the exception is of interest; may replace ExceptionText with the failure
// code that a recognised thrown object carries.
bool ReportException(const ParentProcessDebug& Settings, DWORD ProcessId, HANDLE Process, const EXCEPTION_RECORD& Exception,
                     std::wstring& ExceptionText);
