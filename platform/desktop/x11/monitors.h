// The monitors of the X screen as XRandR lists them (XRRGetMonitors), and their refresh
// rates. A monitor keeps its HMONITOR for the life of the process, found again by its name
// when the layout changes.
#pragma once

#include "desktop/desktop_backend.h"
#include "desktop/x11/connection.h"

#include <mutex>
#include <optional>
#include <vector>

namespace Standin::Desktop::X11
{
    class MonitorTable
    {
    public:
        // The active monitors in the server's order, the primary one moved first. Without
        // XRandR 1.5, the whole screen as one monitor.
        std::vector<MonitorInfo> Query(const Connection& Server);

    private:
        HMONITOR HandleFor(Atom Name);

        std::mutex m_Lock;
        std::vector<std::pair<Atom, HMONITOR>> m_Handles;
    };

    // The events that tell a connection the monitors may have changed: a ConfigureNotify
    // of the root (the server sends one when a client sets or deletes a monitor) and every
    // XRandR notification (the screen's size, CRTCs, outputs).
    class LayoutEvents
    {
    public:
        // Asks the server for them on Server's connection, for as long as the result lives.
        static LayoutEvents Select(const Connection& Server);
        // Whether Event is one of them.
        bool Concerns(const XEvent& Event) const;
        // The same, with the connection held: keeps Xlib's idea of the screen's size current.
        bool Changed(const XEvent& Event) const;

    private:
        XWindow m_Root = 0;
        int m_RandrEventBase = -1; // -1 without XRandR
        InputSelection m_RootEvents;
    };

    // The monitor of Handle in Monitors, if it is there.
    std::optional<MonitorInfo> FindMonitor(const std::vector<MonitorInfo>& Monitors, HMONITOR Handle);

    // The highest refresh rate, in frames a second, of the CRTCs that show some of Area
    // (desktop coordinates); 0 when none tells one (Xvfb's modes have no timings).
    double RefreshRate(const Connection& Server, const RECT& Area);
} // namespace Standin::Desktop::X11
