/*
 * Turns a fixed list of names into the atoms of one connection with a single XInternAtoms call.
 */
#include "desktop/x11/atoms.h"

namespace Standin::Desktop::X11
{
    Atoms Atoms::Intern(XDisplay* Display)
    {
        char* Names[] = {
            const_cast<char*>("_NET_CLIENT_LIST"), const_cast<char*>("_NET_CLIENT_LIST_STACKING"),
            const_cast<char*>("_NET_SUPPORTING_WM_CHECK"), const_cast<char*>("_NET_WM_NAME"),
            const_cast<char*>("_NET_WM_PID"), const_cast<char*>("UTF8_STRING"),
            const_cast<char*>("WM_STATE"), const_cast<char*>("Scroll Lock"),
        };
        Atom Interned[sizeof(Names) / sizeof(Names[0])] = {};
        // False makes the server create names it lacks, so they get an atom too.
        XInternAtoms(Display, Names, static_cast<int>(sizeof(Names) / sizeof(Names[0])), False, Interned);
        // Filled by position: Names and the fields of Atoms must keep the same order.
        return {Interned[0], Interned[1], Interned[2], Interned[3], Interned[4], Interned[5], Interned[6], Interned[7]};
    }
} // namespace Standin::Desktop::X11
