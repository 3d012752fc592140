// The calling thread's last Win32 error.
#include <windows.h>

namespace
{
    thread_local DWORD t_LastError = ERROR_SUCCESS;
}

EXTERN_C DWORD WINAPI GetLastError()
{
    return t_LastError;
}

EXTERN_C void WINAPI SetLastError(DWORD dwErrCode)
{
    t_LastError = dwErrCode;
}
