#include "Options.h"

#include <windows.h>

#include <iostream>

bool IsOptionName(const std::wstring& Name, const wchar_t* LongName, const wchar_t* ShortName)
{
    return _wcsicmp(Name.c_str(), LongName) == 0 || (ShortName && _wcsicmp(Name.c_str(), ShortName) == 0);
}

void PrintSyntax()
{
    static const wchar_t* const Lines[] = {
        L"Syntax: Corvisto [options]",
        L"",
        L"Options: ",
        L"  -DisableDebugOutput - Disable forward of debug output to console output in debug mode (should appear before -Debug)",
        L"  -Debug[:<Normal|Full|<Value>>] - Enable self-debugging capability with specific minidump type",
        L"  -DebugLayers - Enable SDK debug layers",
        L"  -Monitor <Index> - Use monitor handle (HMONITOR) for capture, monitor is identified by provided zero based index",
        L"  -Window <Handle> - Use window handle (HWND) for capture",
        L"  -Process <Identifier-Or-Name> - Use process windows for capture",
        L"  -OutputFrameSize <Width> <Height> - Scale output to provided frame size using Media Foundation",
        L"  -Video - Create 1920x1080@60 video with audio from default output device",
    };
    for (const wchar_t* Line : Lines)
        std::wcout << Line << std::endl;
}
