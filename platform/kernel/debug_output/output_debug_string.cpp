// OutputDebugStringW and OutputDebugStringA: to the in-process capture when a test runs
// one, to an attached debugger, or else to the debug-output channel. With none of them
// listening a call costs a few loads and no system call.
#include "capture.h"
#include "channel.h"
#include "debugger_hook.h"
#include "utf8.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

using namespace Standin::DebugOutput;

EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (!lpOutputString)
        return;
    const bool Capturing = CaptureActive();
    const bool Debugged = IsDebuggerPresent();
    Channel* const Output = DefaultChannel();
    const bool Listened = Output && Output->HasListeners();
    if (!Capturing && !Debugged && !Listened)
        return;

    const size_t Length = std::wcslen(lpOutputString);
    if (Capturing)
        CaptureString(std::wstring(lpOutputString, Length));
    if (Debugged && Standin::RaiseDebugStringToDebugger(lpOutputString, Length))
        return;
    if (Listened)
        Output->WriteWide(lpOutputString, Length);
}

EXTERN_C void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (!lpOutputString)
        return;
    const bool Capturing = CaptureActive();
    const bool Debugged = IsDebuggerPresent();
    Channel* const Output = DefaultChannel();
    const bool Listened = Output && Output->HasListeners();
    if (!Capturing && !Debugged && !Listened)
        return;

    const size_t Length = std::strlen(lpOutputString);
    if (Capturing)
        CaptureString(Standin::Utf8::ToWide(std::string_view(lpOutputString, Length)));
    if (Debugged && Standin::RaiseDebugStringToDebugger(lpOutputString, Length))
        return;
    if (Listened)
        Output->WriteNarrow(lpOutputString, Length);
}
