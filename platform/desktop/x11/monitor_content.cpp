#include "desktop/x11/monitor_content.h"

#include "desktop/x11/trace.h"
#include "desktop/x11/x11_desktop.h"

#include <algorithm>

namespace Standin::Desktop::X11
{
    MonitorContent::MonitorContent(const Connection& Server, X11Desktop& Desktop, HMONITOR Monitor)
        : m_Server(Server), m_Desktop(Desktop), m_Monitor(Monitor), m_Reader(Server)
    {
    }

    MonitorContent::~MonitorContent()
    {
        if (!m_Server.IsLost() && m_Damage != 0)
        {
            ErrorTrap Trap(m_Server);
            XDamageDestroy(m_Server.Display(), m_Damage);
            Trap.Sync();
        }
    }

    bool MonitorContent::Begin()
    {
        XDisplay* Display = m_Server.Display();
        int ErrorBase = 0;
        if (!XDamageQueryExtension(Display, &m_DamageEventBase, &ErrorBase))
        {
            Trace("the server has no DAMAGE extension");
            return false;
        }
        // Asked for before the rectangle is read, so that no change after the read goes unseen.
        m_Layout = LayoutEvents::Select(m_Server);
        Locate();
        if (m_Gone)
        {
            return false;
        }
        ErrorTrap Trap(m_Server);
        // The bounding box of what changed since the last frame grows with each change, and
        // each growth comes as an event: enough to tell whether the monitor was touched.
        m_Damage = XDamageCreate(Display, m_Server.Root(), XDamageReportBoundingBox);
        return Trap.Sync();
    }

    bool MonitorContent::Locate()
    {
        const std::optional<MonitorInfo> Monitor = FindMonitor(m_Desktop.MonitorsOn(m_Server), m_Monitor);
        if (!Monitor)
        {
            // A failed query on a lost connection says nothing about the monitor; the source
            // ends for the lost server anyway.
            m_Gone = !m_Server.IsLost();
            return false;
        }
        const RECT& Bounds = Monitor->Bounds;
        if (Bounds.left == m_Bounds.left && Bounds.top == m_Bounds.top && Bounds.right == m_Bounds.right && Bounds.bottom == m_Bounds.bottom)
        {
            return false; // another monitor changed
        }
        m_Bounds = Bounds;
        return true;
    }

    bool MonitorContent::OnEventsRead()
    {
        if (!m_LayoutChanged)
        {
            return false;
        }
        m_LayoutChanged = false;
        if (!Locate())
        {
            return false;
        }
        Trace("monitor " + Hex(reinterpret_cast<UINT_PTR>(m_Monitor)) + " is now " + std::to_string(m_Bounds.right - m_Bounds.left) + "x" +
              std::to_string(m_Bounds.bottom - m_Bounds.top) + "+" + std::to_string(m_Bounds.left) + "+" + std::to_string(m_Bounds.top));
        return true;
    }

    bool MonitorContent::OnEvent(const XEvent& Event)
    {
        if (m_Layout.Changed(Event))
        {
            // Read again once the events that came together are all in.
            m_LayoutChanged = true;
            return false;
        }
        if (Event.type != m_DamageEventBase + XDamageNotify)
        {
            return false;
        }
        const XDamageNotifyEvent& Damaged = reinterpret_cast<const XDamageNotifyEvent&>(Event);
        if (Damaged.damage != m_Damage)
        {
            return false;
        }
        const RECT Changed = {Damaged.area.x, Damaged.area.y, Damaged.area.x + Damaged.area.width, Damaged.area.y + Damaged.area.height};
        return std::max(Changed.left, m_Bounds.left) < std::min(Changed.right, m_Bounds.right) &&
               std::max(Changed.top, m_Bounds.top) < std::min(Changed.bottom, m_Bounds.bottom);
    }

    CaptureOutcome MonitorContent::Read(const FrameBuffer& Buffer, SIZE& ContentSize)
    {
        XDisplay* Display = m_Server.Display();
        const int Screen = DefaultScreen(Display);
        const SIZE Size = {m_Bounds.right - m_Bounds.left, m_Bounds.bottom - m_Bounds.top};
        const UINT Width = std::min<UINT>(static_cast<UINT>(Size.cx), Buffer.Width);
        const UINT Height = std::min<UINT>(static_cast<UINT>(Size.cy), Buffer.Height);
        ErrorTrap Trap(m_Server);
        XDamageSubtract(Display, m_Damage, None, None);
        const ImageReader::Filled Filled =
            m_Reader.ReadInto(m_Server.Root(), DefaultVisual(Display, Screen), DefaultDepth(Display, Screen), m_Bounds.left, m_Bounds.top,
                              Width, Height, Buffer);
        if (Filled == ImageReader::Filled::UnknownLayout)
        {
            Trace("the screen has a pixel layout that cannot be converted");
            return CaptureOutcome::PermanentError;
        }
        if (Filled != ImageReader::Filled::Done || Trap.Failed())
        {
            // The screen shrank under the monitor, or the server is going.
            return m_Server.IsLost() ? CaptureOutcome::PermanentError : CaptureOutcome::TemporaryError;
        }
        ContentSize = Size;
        return CaptureOutcome::Success;
    }
} // namespace Standin::Desktop::X11
