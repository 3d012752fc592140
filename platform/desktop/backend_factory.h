// How the desktop backend is chosen. Backend() applies this to the process environment
// once; tests apply it to values of their own. A build with the X11 backend defines
// STANDIN_DESKTOP_X11 and provides desktop/x11/x11_backend.h with
//     std::unique_ptr<DesktopBackend> CreateX11Backend(const char* Display); // null: no server there
#pragma once

#include "desktop/desktop_backend.h"

#include <functional>
#include <memory>
#include <string>

namespace Standin::Desktop
{
    // Makes the X11 backend for a display name; null when no server answers there.
    using X11Factory = std::function<std::unique_ptr<DesktopBackend>(const char* Display)>;

    struct BackendSelection
    {
        // Null means the virtual desktop.
        std::unique_ptr<DesktopBackend> Backend;
        // Why the choice differs from what the environment asked for; empty when it does not.
        std::wstring Note;
    };

    // Forced is CORVISTO_DESKTOP and Display is DISPLAY (either may be null). CreateX11 is
    // empty when this build has no X11 backend.
    BackendSelection SelectBackend(const char* Forced, const char* Display, const X11Factory& CreateX11);

    // The built-in virtual desktop; lives as long as the process.
    DesktopBackend& VirtualBackend();
    // Makes Backend() answer with the virtual desktop from now on. Tests only, with nothing
    // of the previous backend in use; the previous backend stays alive.
    void UseVirtualBackend();
} // namespace Standin::Desktop
