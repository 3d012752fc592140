// ReadProcessMemory over process_vm_readv (or /proc/PID/mem).
#include "debug/common/process_memory.h"

#include "kernel/private_values.h"

#include <windows.h>

EXTERN_C BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer, SIZE_T nSize,
                                       SIZE_T* lpNumberOfBytesRead)
{
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    const DWORD ProcessId = GetProcessId(hProcess);
    if (ProcessId == 0)
        return FALSE; // GetProcessId told why
    if (nSize != 0 && !lpBuffer)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t Read = Standin::Debug::ReadMemory(pid_t(ProcessId), reinterpret_cast<uint64_t>(lpBaseAddress), lpBuffer, nSize);
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = Read;
    if (Read < nSize)
    {
        SetLastError(Standin::ErrorPartialCopy);
        return FALSE;
    }
    return TRUE;
}
