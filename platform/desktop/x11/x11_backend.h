// The X11 desktop backend, for the factory: the desktop of the X server at a display name.
#pragma once

#include "desktop/desktop_backend.h"

#include <memory>

namespace Standin::Desktop
{
    // Null when no X server answers at Display.
    std::unique_ptr<DesktopBackend> CreateX11Backend(const char* Display);
} // namespace Standin::Desktop
