// The stand-in's modules and the functions they export to GetProcAddress. A function
// the table does not name is not found, as on Windows.
#pragma once

#include <windows.h>

namespace Standin
{
    struct ModuleExport
    {
        const char* Module;   // lower-case file name, "kernel32.dll"
        const char* Function; // exported name
        FARPROC Address;
    };

    // The table lives in exports.cpp; each entry names the implementing function directly,
    // so the linker keeps it.
    extern const ModuleExport g_ModuleExports[];
    extern const size_t g_ModuleExportCount;
} // namespace Standin
