/*
 * Lists the screen's monitors, gives each a lasting handle, and tells when the list may be stale.
 * Query turns XRandR's list into MonitorInfo records, with handles from a table keyed by the
 * monitor's name atom, and FindMonitor later looks a handle up in such a list. LayoutEvents
 * selects root and XRandR events on a connection, and its Changed both recognises one and updates
 * Xlib's cached screen size, which Query uses when the server has no monitor list. RefreshRate
 * works from CRTC timings instead. Functions that talk to the server hold an ErrorTrap, so a
 * failed request becomes an empty list, a rate of 0 or a trace line.
 */
#include "desktop/x11/monitors.h"

#include "desktop/x11/properties.h"
#include "desktop/x11/trace.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace Standin::Desktop::X11
{
    namespace
    {
        // XRRGetMonitors needs XRandR 1.5, so 1.4 gives false while 1.5 and 2.0 give true. The
        // extension is asked for first, because its version means something only when it is there.
        bool HasMonitorList(XDisplay* Display)
        {
            int EventBase = 0;
            int ErrorBase = 0;
            int Major = 0;
            int Minor = 0;
            return XRRQueryExtension(Display, &EventBase, &ErrorBase) && XRRQueryVersion(Display, &Major, &Minor) &&
                   (Major > 1 || (Major == 1 && Minor >= 5));
        }

        std::wstring AtomText(XDisplay* Display, Atom Name)
        {
            // Atom 0 names nothing and would raise an X error, so it gives an empty text without a
            // request. The string from Xlib belongs to the caller, hence the XFree once it is
            // widened.
            char* Text = Name != 0 ? XGetAtomName(Display, Name) : nullptr;
            if (Text == nullptr)
            {
                return {};
            }
            std::wstring Wide = WidenLatin1(Text);
            XFree(Text);
            return Wide;
        }

        // Right and bottom edges are exclusive, so neighbours do not intersect: for 0..1920 and
        // 1920..3840 the test is 1920 < 1920, which is false.
        bool Intersects(const RECT& A, const RECT& B)
        {
            return std::max(A.left, B.left) < std::min(A.right, B.right) && std::max(A.top, B.top) < std::min(A.bottom, B.bottom);
        }
    } // namespace

    LayoutEvents LayoutEvents::Select(const Connection& Server)
    {
        XDisplay* Display = Server.Display();
        ErrorTrap Trap(Server);
        LayoutEvents Selected;
        Selected.m_Root = Server.Root();
        // The mask is this connection's own: other clients' selections on the root stay.
        Selected.m_RootEvents = InputSelection(Server, Selected.m_Root, StructureNotifyMask);
        int ErrorBase = 0;
        if (XRRQueryExtension(Display, &Selected.m_RandrEventBase, &ErrorBase))
        {
            // These events arrive numbered from m_RandrEventBase, which the query above has just
            // filled in and Concerns compares against.
            XRRSelectInput(Display, Selected.m_Root,
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask | RRResourceChangeNotifyMask);
        }
        else
        {
            // A negative base makes Concerns skip the XRandR comparison, so that just the root's
            // ConfigureNotify counts.
            Selected.m_RandrEventBase = -1;
        }
        // Selection requests have no reply, so their errors show up only after a round trip to the
        // server. A failure is traced and the object is returned all the same.
        if (!Trap.Sync())
        {
            Trace("the monitors' changes cannot be followed on this connection");
        }
        return Selected;
    }

    bool LayoutEvents::Concerns(const XEvent& Event) const
    {
        if (Event.type == ConfigureNotify)
        {
            return Event.xconfigure.window == m_Root;
        }
        // XRandR's event numbers are assigned by the server, so they are offsets from the base.
        // RRNotify is one number for CRTC, output and resource changes, told apart by a subtype
        // that does not matter here.
        return m_RandrEventBase >= 0 && (Event.type == m_RandrEventBase + RRScreenChangeNotify || Event.type == m_RandrEventBase + RRNotify);
    }

    bool LayoutEvents::Changed(const XEvent& Event) const
    {
        if (!Concerns(Event))
        {
            return false;
        }
        XEvent Copy = Event; // Xlib's signature takes a mutable event it only reads
        XRRUpdateConfiguration(&Copy);
        return true;
    }

    std::optional<MonitorInfo> FindMonitor(const std::vector<MonitorInfo>& Monitors, HMONITOR Handle)
    {
        for (const MonitorInfo& Monitor : Monitors)
        {
            if (Monitor.Handle == Handle)
            {
                return Monitor;
            }
        }
        return std::nullopt;
    }

    // Entries are not removed, so a monitor that is unplugged and comes back under the same name
    // gets its old handle. The lock covers both search and insertion; otherwise two threads could
    // add one name twice or give two names the same serial.
    HMONITOR MonitorTable::HandleFor(Atom Name)
    {
        std::lock_guard Lock(m_Lock);
        for (const auto& [Known, Handle] : m_Handles)
        {
            if (Known == Name)
            {
                return Handle;
            }
        }
        // Handles that look like Windows' ones: never 0, one per monitor ever seen.
        const UINT_PTR Serial = m_Handles.size() + 1;
        // The first name gets 0x10001 and the second 0x20001. The serial comes from the table's
        // size, so it stays unique only as long as the table does not shrink.
        const HMONITOR Handle = reinterpret_cast<HMONITOR>((Serial << 16) | 0x0001);
        m_Handles.emplace_back(Name, Handle);
        return Handle;
    }

    std::vector<MonitorInfo> MonitorTable::Query(const Connection& Server)
    {
        XDisplay* Display = Server.Display();
        ErrorTrap Trap(Server);
        std::vector<MonitorInfo> Monitors;
        if (!HasMonitorList(Display))
        {
            const LONG Width = DisplayWidth(Display, DefaultScreen(Display));
            const LONG Height = DisplayHeight(Display, DefaultScreen(Display));
            // Atom 0 is no real monitor's name, so it serves as the table key for the whole screen
            // and keeps that handle stable too.
            Monitors.push_back({HandleFor(0), {0, 0, Width, Height}, L"screen", true});
            return Monitors;
        }
        int Count = 0;
        // True asks for active monitors only. Count starts at 0, so the loop is skipped when a
        // failed call leaves it untouched.
        XRRMonitorInfo* Listed = XRRGetMonitors(Display, Server.Root(), True, &Count);
        for (int Index = 0; Index < Count; ++Index)
        {
            const XRRMonitorInfo& Monitor = Listed[Index];
            Monitors.push_back({HandleFor(Monitor.name),
                                {Monitor.x, Monitor.y, Monitor.x + Monitor.width, Monitor.y + Monitor.height},
                                AtomText(Display, Monitor.name),
                                Monitor.primary != 0});
        }
        if (Listed != nullptr)
        {
            XRRFreeMonitors(Listed);
        }
        // Checked after the list is freed. An error in any request, including a name lookup, drops
        // the whole result rather than returning part of it.
        if (Trap.Failed())
        {
            return {};
        }
        // Stable, so the others keep the server's order: A, B (primary), C becomes B, A, C. When
        // none is primary the order is unchanged, and the first one is made primary below.
        std::stable_partition(Monitors.begin(), Monitors.end(), [](const MonitorInfo& Monitor) { return Monitor.Primary; });
        if (!Monitors.empty())
        {
            // Only one is primary for the user functions, as on Windows.
            for (size_t Index = 1; Index < Monitors.size(); ++Index)
            {
                Monitors[Index].Primary = false;
            }
            Monitors.front().Primary = true;
        }
        return Monitors;
    }

    double RefreshRate(const Connection& Server, const RECT& Area)
    {
        XDisplay* Display = Server.Display();
        ErrorTrap Trap(Server);
        if (!HasMonitorList(Display))
        {
            return 0;
        }
        // The Current variant returns what the server already knows, without making it probe the
        // outputs, which can be slow.
        XRRScreenResources* Resources = XRRGetScreenResourcesCurrent(Display, Server.Root());
        if (Resources == nullptr)
        {
            return 0;
        }
        double Highest = 0;
        for (int Index = 0; Index < Resources->ncrtc; ++Index)
        {
            XRRCrtcInfo* Crtc = XRRGetCrtcInfo(Display, Resources, Resources->crtcs[Index]);
            if (Crtc == nullptr)
            {
                continue;
            }
            const RECT Shown = {Crtc->x, Crtc->y, static_cast<LONG>(Crtc->x + Crtc->width), static_cast<LONG>(Crtc->y + Crtc->height)};
            // A CRTC with mode 0 is switched off and shows nothing.
            if (Crtc->mode != 0 && Intersects(Shown, Area))
            {
                for (int Mode = 0; Mode < Resources->nmode; ++Mode)
                {
                    const XRRModeInfo& Info = Resources->modes[Mode];
                    if (Info.id == Crtc->mode && Info.hTotal != 0 && Info.vTotal != 0)
                    {
                        // Pixels per second divided by pixels per frame, blanking included:
                        // 148500000 / (2200 * 1125) is 60. Modes with a zero total were skipped
                        // above, which keeps the division defined.
                        Highest = std::max(Highest, static_cast<double>(Info.dotClock) / (static_cast<double>(Info.hTotal) * Info.vTotal));
                    }
                }
            }
            XRRFreeCrtcInfo(Crtc);
        }
        XRRFreeScreenResources(Resources);
        return Trap.Failed() ? 0 : Highest;
    }
} // namespace Standin::Desktop::X11
