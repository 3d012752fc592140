// Process enumeration and image names over /proc.
#include <psapi.h>

#include "kernel/processes/proc_reader.h"

#include <algorithm>

EXTERN_C BOOL WINAPI K32EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded)
{
    if (lpcbNeeded == nullptr || (lpidProcess == nullptr && cb != 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<DWORD> Ids = Standin::Processes::ProcessIds();
    const size_t Count = std::min<size_t>(Ids.size(), cb / sizeof(DWORD));
    std::copy_n(Ids.begin(), Count, lpidProcess);
    *lpcbNeeded = static_cast<DWORD>(Count * sizeof(DWORD));
    return TRUE;
}

EXTERN_C BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize)
{
    // Only the Win32 path form: this host has no native device paths.
    if (dwFlags != 0 || lpExeName == nullptr || lpdwSize == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // GetProcessId checks the handle and sets the last error when it names no process.
    const DWORD ProcessId = GetProcessId(hProcess);
    if (ProcessId == 0)
    {
        return FALSE;
    }
    std::wstring Path;
    DWORD Error = ERROR_SUCCESS;
    if (!Standin::Processes::ImagePath(ProcessId, Path, Error))
    {
        SetLastError(Error);
        return FALSE;
    }
    if (Path.size() + 1 > *lpdwSize)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(Path.begin(), Path.end(), lpExeName);
    lpExeName[Path.size()] = L'\0';
    *lpdwSize = static_cast<DWORD>(Path.size());
    return TRUE;
}
