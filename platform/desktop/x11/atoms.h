// The atoms the x11 desktop reads, interned once per connection in one round trip.
#pragma once

#include "desktop/x11/xlib.h"

namespace Standin::Desktop::X11
{
    struct Atoms
    {
        Atom NetClientList;
        Atom NetClientListStacking;
        Atom NetSupportingWmCheck;
        Atom NetWmName;
        Atom NetWmPid;
        Atom Utf8String;
        Atom WmState;
        Atom ScrollLock; // the XKB indicator's name

        static Atoms Intern(XDisplay* Display);
    };
} // namespace Standin::Desktop::X11
