#pragma once

#include <winnt.h>
#include <minwinbase.h>

// With a debugger attached a string becomes its debug-string event; otherwise it goes
// to the debug-output channel that the stand-in's viewer shows.
EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
EXTERN_C void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
EXTERN_C BOOL WINAPI IsDebuggerPresent();
EXTERN_C void WINAPI DebugBreak();

// Debugging another process. The debugger thread that attached receives the events;
// each event freezes every thread of the debuggee until ContinueDebugEvent.
EXTERN_C BOOL WINAPI DebugActiveProcess(DWORD dwProcessId);
EXTERN_C BOOL WINAPI DebugActiveProcessStop(DWORD dwProcessId);
// WaitForDebugEvent delivers wide debug strings as narrow text; the Ex form keeps them wide.
EXTERN_C BOOL WINAPI WaitForDebugEvent(LPDEBUG_EVENT lpDebugEvent, DWORD dwMilliseconds);
EXTERN_C BOOL WINAPI WaitForDebugEventEx(LPDEBUG_EVENT lpDebugEvent, DWORD dwMilliseconds);
EXTERN_C BOOL WINAPI ContinueDebugEvent(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus);
