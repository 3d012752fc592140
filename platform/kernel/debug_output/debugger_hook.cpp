// No debug-string event yet: the debugging API replaces these with the raising of the
// string to the attached debugger.
#include "debugger_hook.h"

namespace Standin
{
    bool RaiseDebugStringToDebugger(const wchar_t* Text, size_t Length)
    {
        return false;
    }

    bool RaiseDebugStringToDebugger(const char* Text, size_t Length)
    {
        return false;
    }
} // namespace Standin
