// Where the running executable and the stand-in's own code live.
#pragma once

#include <windows.h>

#include <string>

namespace Standin
{
    // The resolved /proc/self/exe as wide text.
    const std::wstring& ExecutablePath();

    // The executable's module handle: the address its image is loaded at, as on Windows.
    HMODULE ExecutableModule();

    // The file that holds the stand-in's code: the executable itself when the stand-in is
    // linked into it, else the shared library it was loaded from.
    std::wstring StandinLibraryPath();
} // namespace Standin
