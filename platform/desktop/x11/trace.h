// The x11 desktop's lines on the debug output.
#pragma once

#include <string>

namespace Standin::Desktop::X11
{
    // Writes "Standin x11: " and the text (UTF-8) as one debug-output line.
    void Trace(const std::string& Text);
    // "0x" and the value in upper-case hexadecimal, as X tools print resource ids.
    std::string Hex(unsigned long Value);
} // namespace Standin::Desktop::X11
