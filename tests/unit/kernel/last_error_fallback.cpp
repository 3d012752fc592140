// The thread's last error for a test build that has no kernel error state linked yet.
// Weak: the stand-in's own definitions take over as soon as they are linked.
#include <windows.h>

namespace
{
    thread_local DWORD t_LastError = 0;
}

EXTERN_C __attribute__((weak)) DWORD WINAPI GetLastError()
{
    return t_LastError;
}

EXTERN_C __attribute__((weak)) void WINAPI SetLastError(DWORD dwErrCode)
{
    t_LastError = dwErrCode;
}
