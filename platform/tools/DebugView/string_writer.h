// How DebugView writes a string: "[PID] text" per line of the string, or the raw text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace DebugView
{
    // The string as it is shown: each of its lines prefixed with "[PID] ", a trailing line
    // end dropped first; raw, the text as written with a line end added when it has none.
    std::string FormatString(uint32_t ProcessId, const std::string& Text, bool Raw);
} // namespace DebugView
