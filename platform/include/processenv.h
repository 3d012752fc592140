#pragma once

#include <winnt.h>

// The command line is built from the process's own argument list, each argument
// quoted as Windows' splitting rules need to give it back unchanged.
EXTERN_C LPWSTR WINAPI GetCommandLineW();
EXTERN_C LPSTR WINAPI GetCommandLineA();
EXTERN_C HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
EXTERN_C DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
EXTERN_C DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
