// The debuggee side behind the places where the rest of the stand-in meets an attached
// debugger: debug strings (OutputDebugStringW/A).
#include "debug/debuggee/announce.h"

#include "kernel/debug_output/debugger_hook.h"

namespace Standin
{
    bool RaiseDebugStringToDebugger(const wchar_t* Text, size_t Length)
    {
        return Debug::AnnounceDebugString(Text, Length);
    }

    bool RaiseDebugStringToDebugger(const char* Text, size_t Length)
    {
        return Debug::AnnounceDebugString(Text, Length);
    }
} // namespace Standin
