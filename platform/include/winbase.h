#pragma once

#include <winnt.h>
#include <minwinbase.h>

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
EXTERN_C HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
EXTERN_C HLOCAL WINAPI LocalFree(HLOCAL hMem);

// The stand-in reports Windows 10.0, build 19041, service pack 0.
EXTERN_C BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, DWORDLONG dwlConditionMask);

EXTERN_C EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags);
