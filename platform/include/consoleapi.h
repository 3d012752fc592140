#pragma once

#include <winnt.h>

// Signals arrive as console control events: SIGINT is CTRL_C_EVENT, SIGQUIT
// CTRL_BREAK_EVENT, SIGHUP CTRL_CLOSE_EVENT, SIGTERM CTRL_SHUTDOWN_EVENT.
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD CtrlType);
EXTERN_C BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
EXTERN_C BOOL WINAPI SetConsoleOutputCP(UINT wCodePageID);
EXTERN_C UINT WINAPI GetConsoleOutputCP();
