// The order in which EnumWindows lists X clients: from the top of the stacking order down.
// Kept apart from the X requests so that the rule can be tested on its own.
#pragma once

#include <vector>

namespace Standin::Desktop::X11
{
    using WindowId = unsigned long;

    // Clients (in any order) sorted from the top: by the place of each one's top-level window
    // (the child of the root that holds it: itself, or the window manager's frame) among the
    // root's children, given from the bottom as the server lists them. TopLevelOfClient[i]
    // belongs to Clients[i]; a client whose top-level is not among them goes last, in the
    // order given.
    std::vector<WindowId> OrderFromTop(const std::vector<WindowId>& Clients, const std::vector<WindowId>& TopLevelOfClient,
                                       const std::vector<WindowId>& BottomUpTopLevels);
} // namespace Standin::Desktop::X11
