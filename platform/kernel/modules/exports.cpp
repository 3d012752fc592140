#include "exports.h"

#include <roerrorapi.h>

namespace Standin
{
// The detour through void (*)() tells the compiler the signature change is meant.
#define STANDIN_EXPORT(Module, Function) {Module, #Function, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&::Function))}

    const ModuleExport g_ModuleExports[] = {
        STANDIN_EXPORT("user32.dll", SetThreadDpiAwarenessContext),
        STANDIN_EXPORT("combase.dll", RoOriginateLanguageException),
        STANDIN_EXPORT("combase.dll", RoOriginateError),
        STANDIN_EXPORT("kernel32.dll", WaitForDebugEventEx),
    };
    const size_t g_ModuleExportCount = ARRAYSIZE(g_ModuleExports);

#undef STANDIN_EXPORT
} // namespace Standin
