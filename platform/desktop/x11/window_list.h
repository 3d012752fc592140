// The top-level windows of the X desktop, each named by its client window (the one the
// application made), from the top of the stacking order.
#pragma once

#include "desktop/x11/atoms.h"
#include "desktop/x11/connection.h"

#include <optional>
#include <vector>

namespace Standin::Desktop::X11
{
    // An EWMH window manager runs: the root names its check window, and that window names
    // itself (a manager that has gone leaves the root's property pointing nowhere).
    bool WindowManagerRunning(const Connection& Server, const Atoms& Names);

    // With a window manager, its client list (_NET_CLIENT_LIST_STACKING, else
    // _NET_CLIENT_LIST ordered by the stacking of the frames); without one, the root's
    // children from the top, each resolved to the client inside (the window with WM_STATE).
    // InputOnly windows, which show nothing, are left out.
    std::vector<XWindow> ListTopLevelClients(const Connection& Server, const Atoms& Names);

    // The root's children from the bottom of the stacking order; nothing on failure.
    std::optional<std::vector<XWindow>> ChildrenOf(XDisplay* Display, XWindow Window);
} // namespace Standin::Desktop::X11
