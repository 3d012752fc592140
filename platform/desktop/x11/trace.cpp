#include "desktop/x11/trace.h"

#include "kernel/text/utf8.h"

#include <windows.h>

#include <cstdio>

namespace Standin::Desktop::X11
{
    void Trace(const std::string& Text)
    {
        const std::wstring Line = L"Standin x11: " + Utf8::ToWide(Text) + L"\n";
        OutputDebugStringW(Line.c_str());
    }

    std::string Hex(unsigned long Value)
    {
        char Text[24] = {};
        std::snprintf(Text, sizeof(Text), "0x%lX", Value);
        return Text;
    }
} // namespace Standin::Desktop::X11
