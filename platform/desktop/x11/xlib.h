// The X client libraries, included after the platform headers: Xlib's macros (Bool,
// Status, None, True, False) would otherwise rewrite names in them. Its Success is
// XSuccess here, so that CaptureOutcome::Success stays itself. Inside classes that derive
// from the desktop interface, whose method Window() hides Xlib's type, the X types go by
// the aliases below.
#pragma once

#include <windows.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Standin::Desktop::X11
{
    inline constexpr int XSuccess = Success;
    using XWindow = ::Window;
    using XDisplay = ::Display;
} // namespace Standin::Desktop::X11

#undef Success
