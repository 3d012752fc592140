#pragma once

#include <winnt.h>

// Copies memory of another process. A read that reaches memory that is not readable
// fails with ERROR_PARTIAL_COPY and reports how many bytes came before it.
EXTERN_C BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer, SIZE_T nSize,
                                       SIZE_T* lpNumberOfBytesRead);
