// GetThreadContext: the registers of a stopped thread of a process this process debugs.
#include "debug/api/debug_sessions.h"
#include "debug/ptrace/registers.h"

using namespace Standin::Debug;

EXTERN_C BOOL WINAPI GetThreadContext(HANDLE hThread, LPCONTEXT lpContext)
{
    if (!lpContext)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD ThreadId = GetThreadId(hThread);
    if (ThreadId == 0)
        return FALSE; // GetThreadId told why
    // Only the tracer can read registers, and only while the thread is stopped.
    const auto Session = DebugSessions::Instance().FindByThread(ThreadId);
    ThreadRegisters Registers;
    if (!Session || !Session->Trace->ReadRegisters(pid_t(ThreadId), Registers))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ToContext(Registers, lpContext->ContextFlags, *lpContext);
    return TRUE;
}
