#include "desktop/x11/x11_desktop.h"

#include "desktop/x11/properties.h"
#include "desktop/x11/trace.h"
#include "desktop/x11/window_list.h"
#include "desktop/x11/x11_backend.h"
#include "desktop/x11/x11_target.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>

namespace Standin::Desktop::X11
{
    namespace
    {
        constexpr double DefaultFrameRate = 60;

        bool QueryResourceExtension(XDisplay* Display)
        {
            int EventBase = 0;
            int ErrorBase = 0;
            int Major = 0;
            int Minor = 0;
            // Client identifiers came with version 1.2.
            return XResQueryExtension(Display, &EventBase, &ErrorBase) && XResQueryVersion(Display, &Major, &Minor) &&
                   (Major > 1 || (Major == 1 && Minor >= 2));
        }

        bool QueryScreenSaverSuspend(XDisplay* Display)
        {
            int EventBase = 0;
            int ErrorBase = 0;
            int Major = 0;
            int Minor = 0;
            // Suspension came with version 1.1.
            return XScreenSaverQueryExtension(Display, &EventBase, &ErrorBase) && XScreenSaverQueryVersion(Display, &Major, &Minor) &&
                   (Major > 1 || (Major == 1 && Minor >= 1));
        }

        Atoms InternAtoms(const Connection& Server)
        {
            RequestLock Held(Server);
            return Atoms::Intern(Server.Display());
        }

        XWindow ToWindow(HWND Handle)
        {
            return static_cast<XWindow>(reinterpret_cast<UINT_PTR>(Handle));
        }
    } // namespace

    std::unique_ptr<X11Desktop> X11Desktop::Create(const std::string& DisplayName)
    {
        std::unique_ptr<Connection> Server = Connection::Open(DisplayName);
        if (!Server)
        {
            return nullptr;
        }
        return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(Server)));
    }

    X11Desktop::X11Desktop(std::unique_ptr<Connection> Server) : m_Server(std::move(Server)), m_Atoms(InternAtoms(*m_Server))
    {
        // Before the first list is read, so that every change after it is heard of.
        m_Server->Listen(*this);
        m_Layout = LayoutEvents::Select(*m_Server);
        ErrorTrap Trap(*m_Server);
        m_HasScreenSaverSuspend = QueryScreenSaverSuspend(m_Server->Display());
        if (!m_HasScreenSaverSuspend)
        {
            Trace("the server has no MIT-SCREEN-SAVER 1.1; the screen saver cannot be held off");
        }
    }

    X11Desktop::~X11Desktop()
    {
        m_Server->Forget(*this);
    }

    void X11Desktop::OnEvent(const XEvent& Event)
    {
        if (m_Layout.Changed(Event))
        {
            m_MonitorsStale.store(true);
        }
    }

    bool X11Desktop::HasResourceExtension()
    {
        // Asked on first use: only window processes need it, and its two round trips were
        // part of every start.
        if (!m_HasResourceExtension)
        {
            ErrorTrap Trap(*m_Server);
            m_HasResourceExtension = QueryResourceExtension(m_Server->Display());
            if (!*m_HasResourceExtension)
            {
                Trace("the server has no X-Resource 1.2; window processes come from _NET_WM_PID");
            }
        }
        return *m_HasResourceExtension;
    }

    std::vector<MonitorInfo> X11Desktop::Monitors()
    {
        std::lock_guard Lock(m_Lock);
        if (m_Server->IsLost())
        {
            return {};
        }
        // The server queues a change's events for this connection before it answers any
        // later request of any client, and writes them out no later than that answer: a
        // change that some client has seen done has its event here to read.
        m_Server->ReadEvents();
        if (m_MonitorsStale.exchange(false) || m_KeptMonitors.empty())
        {
            // A failed or empty read is not kept: the next call asks again. A change heard of
            // during the read drops it again.
            m_KeptMonitors = m_Monitors.Query(*m_Server);
        }
        return m_KeptMonitors;
    }

    std::optional<MonitorInfo> X11Desktop::Monitor(HMONITOR Handle)
    {
        return FindMonitor(Monitors(), Handle);
    }

    double X11Desktop::FrameRate(const RECT& Area)
    {
        std::lock_guard Lock(m_Lock);
        const double Rate = m_Server->IsLost() ? 0 : RefreshRate(*m_Server, Area);
        return Rate > 0 ? Rate : DefaultFrameRate;
    }

    std::optional<WindowInfo> X11Desktop::Describe(XWindow Handle)
    {
        if (m_Server->IsLost() || Handle == 0)
        {
            return std::nullopt;
        }
        XDisplay* Display = m_Server->Display();
        ErrorTrap Trap(*m_Server);
        XWindowAttributes Attributes = {};
        if (!XGetWindowAttributes(Display, Handle, &Attributes))
        {
            return std::nullopt;
        }
        int X = 0;
        int Y = 0;
        XWindow Child = 0;
        if (!XTranslateCoordinates(Display, Handle, m_Server->Root(), 0, 0, &X, &Y, &Child))
        {
            return std::nullopt;
        }
        WindowInfo Info = {};
        Info.Handle = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Handle));
        Info.Title = ReadTitle(Display, m_Atoms, Handle);
        Info.Visible = Attributes.map_state == IsViewable;
        Info.ProcessId = ReadProcessId(Display, m_Atoms, Handle, HasResourceExtension());
        // Linux numbers a process's main thread with the process's own identifier.
        Info.ThreadId = Info.ProcessId;
        Info.Bounds = {X, Y, X + Attributes.width, Y + Attributes.height};
        if (Trap.Failed())
        {
            return std::nullopt; // gone while it was read
        }
        return Info;
    }

    std::vector<WindowInfo> X11Desktop::Windows()
    {
        std::lock_guard Lock(m_Lock);
        if (m_Server->IsLost())
        {
            return {};
        }
        std::vector<WindowInfo> Windows;
        for (const XWindow Client : ListTopLevelClients(*m_Server, m_Atoms))
        {
            if (std::optional<WindowInfo> Info = Describe(Client))
            {
                Windows.push_back(std::move(*Info));
            }
        }
        return Windows;
    }

    std::optional<WindowInfo> X11Desktop::Window(HWND Handle)
    {
        std::lock_guard Lock(m_Lock);
        return Describe(ToWindow(Handle));
    }

    bool X11Desktop::IsScrollLockToggled()
    {
        std::lock_guard Lock(m_Lock);
        if (m_Server->IsLost())
        {
            return false;
        }
        ErrorTrap Trap(*m_Server);
        int Index = 0;
        Bool On = False;
        if (!XkbGetNamedIndicator(m_Server->Display(), m_Atoms.ScrollLock, &Index, &On, nullptr, nullptr))
        {
            return false; // no keyboard extension, or no such indicator
        }
        return !Trap.Failed() && On != False;
    }

    void X11Desktop::SetDisplayRequired(bool Required)
    {
        std::lock_guard Lock(m_Lock);
        if (m_Server->IsLost() || !m_HasScreenSaverSuspend || Required == m_DisplayRequired)
        {
            return;
        }
        // Held for this connection: the server lets go by itself should the process end.
        ErrorTrap Trap(*m_Server);
        XScreenSaverSuspend(m_Server->Display(), Required ? True : False);
        if (!Trap.Sync())
        {
            Trace("the screen saver could not be held off");
            return;
        }
        m_DisplayRequired = Required;
        Trace(Required ? "screen saver held off while the display is required" : "screen saver allowed again");
    }

    std::shared_ptr<CaptureTarget> X11Desktop::OpenWindow(HWND Handle)
    {
        std::optional<WindowInfo> Info = Window(Handle);
        if (!Info)
        {
            return nullptr;
        }
        const SIZE Size = {Info->Bounds.right - Info->Bounds.left, Info->Bounds.bottom - Info->Bounds.top};
        return std::make_shared<X11Target>(*this, TargetKind::Window, reinterpret_cast<UINT_PTR>(Handle), Info->Title, Size);
    }

    std::shared_ptr<CaptureTarget> X11Desktop::OpenMonitor(HMONITOR Handle)
    {
        std::optional<MonitorInfo> Info = Monitor(Handle);
        if (!Info)
        {
            return nullptr;
        }
        const SIZE Size = {Info->Bounds.right - Info->Bounds.left, Info->Bounds.bottom - Info->Bounds.top};
        return std::make_shared<X11Target>(*this, TargetKind::Monitor, reinterpret_cast<UINT_PTR>(Handle), Info->Name, Size);
    }
} // namespace Standin::Desktop::X11

namespace Standin::Desktop
{
    std::unique_ptr<DesktopBackend> CreateX11Backend(const char* Display)
    {
        return X11::X11Desktop::Create(Display != nullptr ? Display : "");
    }
} // namespace Standin::Desktop
