#include "desktop/x11/monitor_content.h"

#include "desktop/x11/trace.h"
#include "desktop/x11/x11_desktop.h"

#include <algorithm>

namespace Standin::Desktop::X11
{
    MonitorContent::MonitorContent(X11Desktop& Desktop, const EventQueue& Events, HMONITOR Monitor)
        : m_Desktop(Desktop), m_Server(Desktop.Server()), m_Events(Events), m_Monitor(Monitor), m_Reader(m_Server)
    {
    }

    MonitorContent::~MonitorContent()
    {
        // The connection stays: what the server keeps for this source is given back.
        if (!m_Server.IsLost())
        {
            ErrorTrap Trap(m_Server);
            m_RootEvents = InputSelection();
            if (m_Damage != 0)
            {
                XDamageDestroy(m_Server.Display(), m_Damage);
            }
            Trap.Sync();
        }
    }

    bool MonitorContent::Begin()
    {
        XDisplay* Display = m_Server.Display();
        {
            RequestLock Held(m_Server);
            int ErrorBase = 0;
            if (!XDamageQueryExtension(Display, &m_DamageEventBase, &ErrorBase))
            {
                Trace("the server has no DAMAGE extension");
                return false;
            }
        }
        // The desktop's list follows the layout's changes since it was first read.
        Locate();
        if (m_Gone)
        {
            return false;
        }
        ErrorTrap Trap(m_Server);
        // Every drawing comes as an event with its rectangle: which rows changed, and when.
        m_Damage = XDamageCreate(Display, m_Server.Root(), XDamageReportRawRectangles);
        // Windows that come, go, move or restack expose what was under them; the damage of
        // that repainting is not relied on: the next frame is read whole.
        m_RootEvents = InputSelection(m_Server, m_Server.Root(), StructureNotifyMask | SubstructureNotifyMask);
        return Trap.Sync();
    }

    bool MonitorContent::Locate()
    {
        const std::optional<MonitorInfo> Monitor = FindMonitor(m_Desktop.Monitors(), m_Monitor);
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
        m_SegmentVersion = 0; // another rectangle: the next frame is read whole
        Trace("monitor " + Hex(reinterpret_cast<UINT_PTR>(m_Monitor)) + " is now " + std::to_string(m_Bounds.right - m_Bounds.left) + "x" +
              std::to_string(m_Bounds.bottom - m_Bounds.top) + "+" + std::to_string(m_Bounds.left) + "+" + std::to_string(m_Bounds.top));
        return true;
    }

    bool MonitorContent::OnEvent(const XEvent& Event)
    {
        if (m_Desktop.Layout().Concerns(Event))
        {
            // Read again once the events that came together are all in.
            m_LayoutChanged = true;
            return false;
        }
        switch (Event.type)
        {
        case MapNotify:
        case UnmapNotify:
        case ConfigureNotify:
        case CirculateNotify:
        case DestroyNotify:
        case ReparentNotify:
        case GravityNotify:
            if (Event.xany.window == m_Server.Root() && Event.xany.serial >= m_ReadSerial)
            {
                m_SegmentVersion = 0;
                return true;
            }
            return false;
        default:
            break;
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
        if (Damaged.serial < m_ReadSerial)
        {
            return false; // drawn before the last frame's read: that frame shows it
        }
        return AddDamage(Damaged.area, m_Damaged);
    }

    bool MonitorContent::AddDamage(const XRectangle& Area, Standin::Memory::RowSpans& Rows) const
    {
        const RECT Changed = {Area.x, Area.y, Area.x + Area.width, Area.y + Area.height};
        const LONG Top = std::max(Changed.top, m_Bounds.top);
        const LONG Bottom = std::min(Changed.bottom, m_Bounds.bottom);
        if (std::max(Changed.left, m_Bounds.left) >= std::min(Changed.right, m_Bounds.right) || Top >= Bottom)
        {
            return false;
        }
        Rows.Add(static_cast<uint32_t>(Top - m_Bounds.top), static_cast<uint32_t>(Bottom - m_Bounds.top));
        return true;
    }

    void MonitorContent::AddIfDrawnBefore(const XEvent& Event, unsigned long Serial, Standin::Memory::RowSpans& Rows) const
    {
        if (Event.type == m_DamageEventBase + XDamageNotify)
        {
            const XDamageNotifyEvent& Damaged = reinterpret_cast<const XDamageNotifyEvent&>(Event);
            if (Damaged.damage == m_Damage && Damaged.serial < Serial)
            {
                AddDamage(Damaged.area, Rows);
            }
        }
    }

    Standin::Memory::RowSpans MonitorContent::LateDamage(XDisplay* Display, unsigned long Serial)
    {
        struct Scan
        {
            const MonitorContent& Self;
            unsigned long Serial;
            Standin::Memory::RowSpans Rows;
        } Found{*this, Serial, {}};
        // Looks at every queued event and takes none: the source's thread reads them as usual,
        // those handed to it already and those still on the connection.
        m_Events.Scan([&](const XEvent& Event) { AddIfDrawnBefore(Event, Serial, Found.Rows); });
        const auto Look = [](XDisplay*, XEvent* Event, XPointer Argument) -> Bool {
            Scan& Each = *reinterpret_cast<Scan*>(Argument);
            Each.Self.AddIfDrawnBefore(*Event, Each.Serial, Each.Rows);
            return False;
        };
        XEvent Unused;
        XCheckIfEvent(Display, &Unused, Look, reinterpret_cast<XPointer>(&Found));
        return Found.Rows;
    }

    ImageReader::Filled MonitorContent::ReadWhole(XDisplay* Display, UINT Width, UINT Height, const FrameBuffer& Buffer, uint64_t& Version)
    {
        const int Screen = DefaultScreen(Display);
        m_SegmentVersion = 0;
        m_Damaged.Clear();
        const unsigned long Serial = NextRequest(Display);
        const ImageReader::Filled Filled =
            m_Reader.ReadInto(m_Server.Root(), DefaultVisual(Display, Screen), DefaultDepth(Display, Screen), m_Bounds.left, m_Bounds.top,
                              Width, Height, Buffer);
        if (Filled == ImageReader::Filled::Done)
        {
            m_ReadSerial = Serial;
            Version = m_History->AdvanceUnknown();
            if (m_Reader.Holds(Width, Height, DefaultDepth(Display, Screen)))
            {
                m_SegmentVersion = Version;
            }
        }
        return Filled;
    }

    bool MonitorContent::ReadDamaged(XDisplay* Display, UINT Width, UINT Height, uint64_t& Version)
    {
        if (m_SegmentVersion == 0 || !m_Reader.Holds(Width, Height, DefaultDepth(Display, DefaultScreen(Display))))
        {
            return false;
        }
        if (m_Damaged.Empty())
        {
            Version = m_SegmentVersion; // nothing drawn since
            return true;
        }
        // Rows below a buffer smaller than the monitor are not in the frame.
        Standin::Memory::RowSpans Rows;
        for (const Standin::Memory::RowSpan& Span : m_Damaged.Spans())
        {
            Rows.Add(Span.Top, std::min<uint32_t>(Span.Bottom, Height));
        }
        if (Rows.Empty())
        {
            m_Damaged.Clear();
            Version = m_SegmentVersion;
            return true;
        }
        // Drawing outside the rows read that came before the read makes it go again, over
        // those rows too; a screen that keeps doing that is read whole.
        constexpr int Attempts = 3;
        for (int Attempt = 0; Attempt < Attempts; ++Attempt)
        {
            const Standin::Memory::RowSpan Band = Rows.Bounds();
            const unsigned long Serial = NextRequest(Display);
            if (!m_Reader.ReadRowsAgain(m_Server.Root(), DefaultVisual(Display, DefaultScreen(Display)), m_Bounds.left, m_Bounds.top,
                                        Band.Top, std::min<uint32_t>(Band.Bottom, Height) - Band.Top))
            {
                m_SegmentVersion = 0;
                return false;
            }
            // What was drawn before the read and not known yet changed rows too.
            const Standin::Memory::RowSpans Late = LateDamage(Display, Serial);
            for (const Standin::Memory::RowSpan& Span : Late.Spans())
            {
                Rows.Add(Span.Top, std::min<uint32_t>(Span.Bottom, Height));
            }
            const Standin::Memory::RowSpan Read = Rows.Bounds();
            if (Read.Top >= Band.Top && Read.Bottom <= Band.Bottom)
            {
                m_Damaged.Clear();
                m_ReadSerial = Serial;
                Version = m_SegmentVersion = m_History->Advance(Rows);
                return true;
            }
        }
        return false;
    }

    void MonitorContent::CopyChanged(const FrameBuffer& Buffer, UINT Width, UINT Height, uint64_t Version) const
    {
        XDisplay* Display = m_Server.Display();
        const PixelRows Whole = m_Reader.HeldRows(DefaultVisual(Display, DefaultScreen(Display)));
        std::optional<Standin::Memory::RowSpans> Changes;
        if (Buffer.Holds != nullptr && Buffer.Holds->History == m_History && Buffer.Holds->RowPitch == Buffer.RowPitch)
        {
            Changes = m_History->ChangesBetween(Buffer.Holds->Version, Version);
        }
        if (!Changes)
        {
            ConvertRows(Whole, Buffer, 0);
            ClearOutside(Buffer, Width, Height);
            return;
        }
        for (const Standin::Memory::RowSpan& Span : Changes->Spans())
        {
            const UINT Bottom = std::min<UINT>(Span.Bottom, Height);
            if (Span.Top >= Bottom)
            {
                continue;
            }
            PixelRows Part = Whole;
            Part.Data += static_cast<size_t>(Span.Top) * Whole.BytesPerLine;
            Part.Height = Bottom - Span.Top;
            ConvertRows(Part, Buffer, Span.Top);
        }
    }

    CaptureOutcome MonitorContent::Read(const FrameBuffer& Buffer, SIZE& ContentSize)
    {
        XDisplay* Display = m_Server.Display();
        const SIZE Size = {m_Bounds.right - m_Bounds.left, m_Bounds.bottom - m_Bounds.top};
        const UINT Width = std::min<UINT>(static_cast<UINT>(Size.cx), Buffer.Width);
        const UINT Height = std::min<UINT>(static_cast<UINT>(Size.cy), Buffer.Height);
        ErrorTrap Trap(m_Server);
        // Raw rectangles are not gathered into the damage region; emptied anyway, in case a
        // server does.
        XDamageSubtract(Display, m_Damage, None, None);
        uint64_t Version = 0;
        ImageReader::Filled Filled = ImageReader::Filled::Done;
        if (ReadDamaged(Display, Width, Height, Version))
        {
            CopyChanged(Buffer, Width, Height, Version);
        }
        else
        {
            Filled = ReadWhole(Display, Width, Height, Buffer, Version);
        }
        if (Filled == ImageReader::Filled::UnknownLayout)
        {
            Trace("the screen has a pixel layout that cannot be converted");
            return CaptureOutcome::PermanentError;
        }
        if (Filled != ImageReader::Filled::Done || Trap.Failed())
        {
            // The screen shrank under the monitor, or the server is going.
            m_SegmentVersion = 0;
            return m_Server.IsLost() ? CaptureOutcome::PermanentError : CaptureOutcome::TemporaryError;
        }
        if (Buffer.Written != nullptr)
        {
            *Buffer.Written = {m_History, Version, Buffer.RowPitch};
        }
        ContentSize = Size;
        return CaptureOutcome::Success;
    }
} // namespace Standin::Desktop::X11
