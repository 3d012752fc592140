// Test controls of the virtual desktop.
#pragma once

#include <windows.h>

namespace Standin::Testing
{
    // Makes the virtual desktop the process's desktop whatever the environment says. Call it
    // before the first use of the desktop, or with nothing of another backend in use.
    void UseVirtualDesktop();
} // namespace Standin::Testing
