#include "desktop/x11/window_content.h"

#include "desktop/x11/trace.h"

#include <X11/extensions/Xcomposite.h>

#include <algorithm>

namespace Standin::Desktop::X11
{
    namespace
    {
        // However busy the window, the first frame comes after this at the latest.
        constexpr std::chrono::milliseconds LongestSettle{250};

        bool HasNamedPixmaps(XDisplay* Display)
        {
            int EventBase = 0;
            int ErrorBase = 0;
            int Major = 0;
            int Minor = 2;
            // Naming a window's pixmap came with version 0.2.
            return XCompositeQueryExtension(Display, &EventBase, &ErrorBase) && XCompositeQueryVersion(Display, &Major, &Minor) &&
                   (Major > 0 || Minor >= 2);
        }
    } // namespace

    WindowContent::WindowContent(const Connection& Server, XWindow Window, std::chrono::steady_clock::duration Settle)
        : m_Server(Server), m_Window(Window), m_Settle(Settle), m_Reader(Server)
    {
    }

    WindowContent::~WindowContent()
    {
        // The connection stays: what the server keeps for this source is given back.
        if (!m_Server.IsLost())
        {
            ErrorTrap Trap(m_Server);
            m_WindowEvents = InputSelection();
            ReleasePixmap();
            if (m_Damage != 0)
            {
                XDamageDestroy(m_Server.Display(), m_Damage);
            }
            if (m_Composited && !m_Gone)
            {
                XCompositeUnredirectWindow(m_Server.Display(), m_Window, CompositeRedirectAutomatic);
            }
            Trap.Sync();
        }
    }

    void WindowContent::ReadAttributes(const XWindowAttributes& Attributes)
    {
        m_Mapped = Attributes.map_state == IsViewable;
        m_Size = {Attributes.width, Attributes.height};
        m_Border = Attributes.border_width;
        m_Visual = Attributes.visual;
        m_Depth = Attributes.depth;
    }

    bool WindowContent::Redirect()
    {
        XDisplay* Display = m_Server.Display();
        // A window that some other client (a compositing manager) redirects already has a
        // pixmap whose content is complete.
        bool Redirected = false;
        {
            ErrorTrap Probe(m_Server);
            const Pixmap Existing = XCompositeNameWindowPixmap(Display, m_Window);
            Redirected = Probe.Sync();
            if (Redirected)
            {
                XFreePixmap(Display, Existing);
            }
        }
        ErrorTrap Trap(m_Server);
        XCompositeRedirectWindow(Display, m_Window, CompositeRedirectAutomatic);
        if (!Trap.Sync() && !Redirected)
        {
            return false;
        }
        m_FreshRedirect = !Redirected;
        return true;
    }

    bool WindowContent::Begin()
    {
        XDisplay* Display = m_Server.Display();
        m_Began = std::chrono::steady_clock::now();
        m_LastDamage = m_Began;
        ErrorTrap Trap(m_Server);
        int ErrorBase = 0;
        if (!XDamageQueryExtension(Display, &m_DamageEventBase, &ErrorBase))
        {
            Trace("the server has no DAMAGE extension");
            return false;
        }
        m_WindowEvents = InputSelection(m_Server, m_Window, StructureNotifyMask);
        XWindowAttributes Attributes = {};
        if (!XGetWindowAttributes(Display, m_Window, &Attributes))
        {
            m_Gone = true;
            return false;
        }
        ReadAttributes(Attributes);
        int X = 0;
        int Y = 0;
        XWindow Child = 0;
        XTranslateCoordinates(Display, m_Window, m_Server.Root(), 0, 0, &X, &Y, &Child);
        m_Area = {X, Y, X + m_Size.cx, Y + m_Size.cy};
        m_Composited = HasNamedPixmaps(Display) && Redirect();
        if (!m_Composited)
        {
            Trace("no off-screen pixmap for window " + Hex(m_Window) + "; covered parts show what covers them");
        }
        m_Damage = XDamageCreate(Display, m_Window, XDamageReportNonEmpty);
        if (!Trap.Sync())
        {
            m_Gone = Trap.ErrorCode() == BadWindow;
            return false;
        }
        return true;
    }

    std::chrono::steady_clock::time_point WindowContent::FirstFrameNotBefore() const
    {
        if (!m_FreshRedirect)
        {
            return m_Began;
        }
        return std::min(m_LastDamage + m_Settle, m_Began + LongestSettle);
    }

    bool WindowContent::OnEvent(const XEvent& Event)
    {
        if (Event.type == m_DamageEventBase + XDamageNotify)
        {
            const XDamageNotifyEvent& Damaged = reinterpret_cast<const XDamageNotifyEvent&>(Event);
            if (Damaged.damage != m_Damage)
            {
                return false;
            }
            m_LastDamage = std::chrono::steady_clock::now();
            return true;
        }
        switch (Event.type)
        {
        case ConfigureNotify:
            if (Event.xconfigure.window != m_Window)
            {
                return false;
            }
            if (Event.xconfigure.width == m_Size.cx && Event.xconfigure.height == m_Size.cy && Event.xconfigure.border_width == m_Border)
            {
                return false; // moved or restacked: the content is the same
            }
            m_Size = {Event.xconfigure.width, Event.xconfigure.height};
            m_Border = Event.xconfigure.border_width;
            m_PixmapStale = true;
            return true;
        case MapNotify:
        {
            if (Event.xmap.window != m_Window)
            {
                return false;
            }
            ErrorTrap Trap(m_Server);
            XWindowAttributes Attributes = {};
            if (XGetWindowAttributes(m_Server.Display(), m_Window, &Attributes))
            {
                ReadAttributes(Attributes);
            }
            m_PixmapStale = true;
            return true;
        }
        case UnmapNotify:
            if (Event.xunmap.window == m_Window)
            {
                m_Mapped = false;
            }
            return false;
        case DestroyNotify:
            if (Event.xdestroywindow.window == m_Window)
            {
                m_Gone = true;
            }
            return false;
        default:
            return false;
        }
    }

    void WindowContent::ReleasePixmap()
    {
        if (m_Pixmap != 0)
        {
            XFreePixmap(m_Server.Display(), m_Pixmap);
            m_Pixmap = 0;
        }
    }

    bool WindowContent::NamePixmap()
    {
        XDisplay* Display = m_Server.Display();
        ReleasePixmap();
        m_Pixmap = XCompositeNameWindowPixmap(Display, m_Window);
        XWindow Root = 0;
        int X = 0;
        int Y = 0;
        unsigned int Width = 0;
        unsigned int Height = 0;
        unsigned int Border = 0;
        unsigned int Depth = 0;
        // The pixmap holds the window with its border; its size is the truth about the
        // content, whatever events are still on their way.
        if (!XGetGeometry(Display, m_Pixmap, &Root, &X, &Y, &Width, &Height, &Border, &Depth))
        {
            m_Pixmap = 0; // no pixmap was made: nothing to free
            return false;
        }
        m_Size = {std::max<LONG>(static_cast<LONG>(Width) - 2 * m_Border, 0), std::max<LONG>(static_cast<LONG>(Height) - 2 * m_Border, 0)};
        m_PixmapStale = false;
        return true;
    }

    CaptureOutcome WindowContent::Read(const FrameBuffer& Buffer, SIZE& ContentSize)
    {
        if (m_Gone)
        {
            return CaptureOutcome::PermanentError;
        }
        if (!m_Mapped)
        {
            return CaptureOutcome::TemporaryError;
        }
        XDisplay* Display = m_Server.Display();
        ErrorTrap Trap(m_Server);
        // Drawing from here on is damage for the next frame.
        XDamageSubtract(Display, m_Damage, None, None);
        Drawable Source = m_Window;
        int Offset = 0;
        if (m_Composited)
        {
            if (m_PixmapStale && !NamePixmap())
            {
                return CaptureOutcome::TemporaryError; // unmapped meanwhile: its map comes as an event
            }
            Source = m_Pixmap;
            Offset = m_Border;
        }
        const UINT Width = std::min<UINT>(static_cast<UINT>(m_Size.cx), Buffer.Width);
        const UINT Height = std::min<UINT>(static_cast<UINT>(m_Size.cy), Buffer.Height);
        const ImageReader::Filled Filled = m_Reader.ReadInto(Source, m_Visual, m_Depth, Offset, Offset, Width, Height, Buffer);
        if (Filled == ImageReader::Filled::UnknownLayout)
        {
            Trace("window " + Hex(m_Window) + " has a pixel layout that cannot be converted");
            return CaptureOutcome::PermanentError;
        }
        if (Filled != ImageReader::Filled::Done || Trap.Failed())
        {
            // Unmapped, resized or destroyed meanwhile: the events tell which.
            m_PixmapStale = true;
            return CaptureOutcome::TemporaryError;
        }
        ContentSize = m_Size;
        return CaptureOutcome::Success;
    }
} // namespace Standin::Desktop::X11
