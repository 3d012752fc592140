// Where a debug string goes when a debugger is attached: the debuggee raises it to the
// debugger, which receives it as an OUTPUT_DEBUG_STRING_EVENT (wide strings as wide
// text, narrow ones as narrow text, as WaitForDebugEventEx delivers them).
//
// The debugging API defines how a string reaches the debugger (platform/debug/debuggee);
// when no debugger takes it, the string goes to the debug-output channel like any other.
#pragma once

#include <cstddef>

namespace Standin
{
    // Text holds Length characters followed by a NUL. True when the debugger took it.
    bool RaiseDebugStringToDebugger(const wchar_t* Text, size_t Length);
    bool RaiseDebugStringToDebugger(const char* Text, size_t Length);
} // namespace Standin
