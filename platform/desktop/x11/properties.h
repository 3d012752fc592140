// What the x11 desktop reads off one window: its title, its owning process, window lists
// kept as properties. Each read is a request of its own; a window that has gone meanwhile
// reads as having nothing (the caller's ErrorTrap sees the BadWindow).
#pragma once

#include "desktop/x11/atoms.h"

#include <optional>
#include <string>
#include <vector>

namespace Standin::Desktop::X11
{
    // A property of 32-bit items (WINDOW, CARDINAL) of the given type; nothing when the
    // window has no such property.
    std::optional<std::vector<unsigned long>> ReadItems(XDisplay* Display, XWindow Window, Atom Property, Atom Type);
    bool HasProperty(XDisplay* Display, XWindow Window, Atom Property);

    // _NET_WM_NAME, else WM_NAME (in whichever encoding it has); empty when neither is set.
    std::wstring ReadTitle(XDisplay* Display, const Atoms& Names, XWindow Window);

    // The process of the client that created the window, as the server knows it
    // (X-Resource, when WithResourceExtension), else as the window says (_NET_WM_PID);
    // 0 when neither tells.
    DWORD ReadProcessId(XDisplay* Display, const Atoms& Names, XWindow Window, bool WithResourceExtension);

    // Latin-1, as the STRING type is.
    std::wstring WidenLatin1(const std::string& Text);
} // namespace Standin::Desktop::X11
