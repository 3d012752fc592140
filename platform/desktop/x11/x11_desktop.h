// The desktop of an X server: XRandR monitors, the window manager's (or the root's)
// top-level windows, the XKB Scroll Lock indicator, the screen saver, and capture targets
// whose frame sources read window content through XComposite and monitors from the root.
//
// The process has one connection to the server (connection.h): the queries use it under
// m_Lock, so any thread may call, and the frame sources use it on their threads
// (x11_frame_source.h), one group of requests at a time. The monitor list is kept between
// queries and dropped when the connection hears of a layout change, whichever thread
// reads that event.
#pragma once

#include "desktop/desktop_backend.h"
#include "desktop/x11/atoms.h"
#include "desktop/x11/connection.h"
#include "desktop/x11/monitors.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace Standin::Desktop::X11
{
    class X11Desktop final : public DesktopBackend, private EventListener
    {
    public:
        // Null when no X server answers at DisplayName.
        static std::unique_ptr<X11Desktop> Create(const std::string& DisplayName);
        ~X11Desktop() override;

        const wchar_t* Name() const override { return L"x11"; }
        std::vector<MonitorInfo> Monitors() override;
        std::vector<WindowInfo> Windows() override;
        std::optional<WindowInfo> Window(HWND Handle) override;
        bool IsScrollLockToggled() override;
        void SetDisplayRequired(bool Required) override;
        std::shared_ptr<CaptureTarget> OpenWindow(HWND Handle) override;
        std::shared_ptr<CaptureTarget> OpenMonitor(HMONITOR Handle) override;

        // For the capture targets and their sources.
        Connection& Server() { return *m_Server; }
        const LayoutEvents& Layout() const { return m_Layout; }
        std::optional<MonitorInfo> Monitor(HMONITOR Handle);
        // The rate to pace frames of Area at: the highest refresh rate of the monitors that
        // show it, 60 when none tells.
        double FrameRate(const RECT& Area);

    private:
        explicit X11Desktop(std::unique_ptr<Connection> Server);
        // Under m_Lock.
        std::optional<WindowInfo> Describe(XWindow Handle);
        bool HasResourceExtension();
        // Every event of the connection, whoever reads it: a layout change drops the kept
        // monitors.
        void OnEvent(const XEvent& Event) override;
        void OnLost() override {}

        std::mutex m_Lock;
        const std::unique_ptr<Connection> m_Server;
        const Atoms m_Atoms;
        std::optional<bool> m_HasResourceExtension; // known once asked
        bool m_HasScreenSaverSuspend = false;
        bool m_DisplayRequired = false;
        MonitorTable m_Monitors;
        LayoutEvents m_Layout;
        std::vector<MonitorInfo> m_KeptMonitors; // empty when not known
        std::atomic<bool> m_MonitorsStale{true};
    };
} // namespace Standin::Desktop::X11
