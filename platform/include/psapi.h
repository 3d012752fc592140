// Process status: the identifiers of the running processes.
#pragma once

#include <windows.h>

// Fills lpidProcess with as many process identifiers as cb bytes hold, in ascending order;
// lpcbNeeded receives the bytes written (when it equals cb, the array may have been too small).
EXTERN_C BOOL WINAPI K32EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
#define EnumProcesses K32EnumProcesses
