#pragma once

#include <winnt.h>

// With a debugger attached a string becomes its debug-string event; otherwise it goes
// to the debug-output channel that the stand-in's viewer shows.
EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
EXTERN_C void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
EXTERN_C BOOL WINAPI IsDebuggerPresent();
EXTERN_C void WINAPI DebugBreak();
