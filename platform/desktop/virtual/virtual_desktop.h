// The built-in desktop: two monitors side by side and a few top-level windows of this
// process with animated, deterministic content (see pattern.h). Test controls
// (standin/testing/desktop.h) resize, show, hide, close and repaint its windows and step
// their frames; SIGUSR1 toggles its Scroll Lock.
#pragma once

#include "desktop/desktop_backend.h"

#include <mutex>

namespace Standin::Desktop::Virtual
{
    class VirtualDesktop final : public DesktopBackend
    {
    public:
        // Created on first use, which also installs the SIGUSR1 handler.
        static VirtualDesktop& Instance();

        const wchar_t* Name() const override { return L"virtual"; }
        std::vector<MonitorInfo> Monitors() override;
        std::vector<WindowInfo> Windows() override;
        std::optional<WindowInfo> Window(HWND Handle) override;
        bool IsScrollLockToggled() override;
        void SetDisplayRequired(bool Required) override;
        std::shared_ptr<CaptureTarget> OpenWindow(HWND Handle) override;
        std::shared_ptr<CaptureTarget> OpenMonitor(HMONITOR Handle) override;

        bool IsDisplayRequired();

    private:
        VirtualDesktop();

        std::mutex m_Lock;
        bool m_DisplayRequired = false;
    };
} // namespace Standin::Desktop::Virtual
