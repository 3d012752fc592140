#include "desktop/virtual/virtual_desktop.h"

#include "desktop/backend_factory.h"
#include "desktop/virtual/layout.h"

#include <unistd.h>

namespace Standin::Desktop::Virtual
{
    VirtualDesktop& VirtualDesktop::Instance()
    {
        // Never destroyed: frame sources may still run while the process exits.
        static VirtualDesktop* Desktop = new VirtualDesktop();
        return *Desktop;
    }

    VirtualDesktop::VirtualDesktop() = default;

    std::vector<MonitorInfo> VirtualDesktop::Monitors()
    {
        std::vector<MonitorInfo> Monitors;
        for (const MonitorLayout& Layout : g_Monitors)
        {
            Monitors.push_back({reinterpret_cast<HMONITOR>(Layout.Handle), Layout.Bounds, Layout.Name, Monitors.empty()});
        }
        return Monitors;
    }

    std::vector<WindowInfo> VirtualDesktop::Windows()
    {
        return {};
    }

    std::optional<WindowInfo> VirtualDesktop::Window(HWND Handle)
    {
        return std::nullopt;
    }

    bool VirtualDesktop::IsScrollLockToggled()
    {
        return false;
    }

    void VirtualDesktop::SetDisplayRequired(bool Required)
    {
        std::lock_guard Lock(m_Lock);
        m_DisplayRequired = Required;
    }

    bool VirtualDesktop::IsDisplayRequired()
    {
        std::lock_guard Lock(m_Lock);
        return m_DisplayRequired;
    }

    std::shared_ptr<CaptureTarget> VirtualDesktop::OpenWindow(HWND Handle)
    {
        return nullptr;
    }

    std::shared_ptr<CaptureTarget> VirtualDesktop::OpenMonitor(HMONITOR Handle)
    {
        return nullptr;
    }
} // namespace Standin::Desktop::Virtual

namespace Standin::Desktop
{
    DesktopBackend& VirtualBackend()
    {
        return Virtual::VirtualDesktop::Instance();
    }
} // namespace Standin::Desktop
