#include "exports.h"

#include <roerrorapi.h>

namespace Standin
{
#define STANDIN_EXPORT(Module, Function) {Module, #Function, reinterpret_cast<FARPROC>(&::Function)}

    const ModuleExport g_ModuleExports[] = {
        STANDIN_EXPORT("user32.dll", SetThreadDpiAwarenessContext),
        STANDIN_EXPORT("combase.dll", RoOriginateLanguageException),
        STANDIN_EXPORT("combase.dll", RoOriginateError),
    };
    const size_t g_ModuleExportCount = ARRAYSIZE(g_ModuleExports);

#undef STANDIN_EXPORT
} // namespace Standin
