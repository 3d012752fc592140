/*
 * Describes a window or monitor by asking the desktop again on each query, so callers see current
 * values. The name, size and closed queries run Refresh first and then read what it left behind. A
 * lookup that finds nothing closes the target, after which no more lookups are made and the stored
 * values stay. The object must already be owned by a shared_ptr when a frame source is made,
 * because the source takes shared ownership of it.
 */
#include "desktop/x11/x11_target.h"

#include "desktop/x11/x11_desktop.h"
#include "desktop/x11/x11_frame_source.h"

namespace Standin::Desktop::X11
{
    X11Target::X11Target(X11Desktop& Desktop, TargetKind Kind, UINT_PTR Handle, std::wstring DisplayName, SIZE Size)
        : m_Desktop(Desktop), m_Kind(Kind), m_Handle(Handle), m_DisplayName(std::move(DisplayName)), m_Size(Size)
    {
    }

    void X11Target::Refresh()
    {
        // m_Lock is taken only to store results, so neither the desktop's lookup nor the closed
        // handler that MarkClosed may run holds it.
        if (m_Closed.IsClosed())
        {
            return;
        }
        if (m_Kind == TargetKind::Monitor)
        {
            if (std::optional<MonitorInfo> Monitor = m_Desktop.Monitor(reinterpret_cast<HMONITOR>(m_Handle)))
            {
                std::lock_guard Lock(m_Lock);
                m_Size = {Monitor->Bounds.right - Monitor->Bounds.left, Monitor->Bounds.bottom - Monitor->Bounds.top};
                return;
            }
        }
        else if (std::optional<WindowInfo> Window = m_Desktop.Window(reinterpret_cast<HWND>(m_Handle)))
        {
            std::lock_guard Lock(m_Lock);
            m_DisplayName = std::move(Window->Title);
            m_Size = {Window->Bounds.right - Window->Bounds.left, Window->Bounds.bottom - Window->Bounds.top};
            return;
        }
        MarkClosed(); // the last known name and size stay
    }

    std::wstring X11Target::DisplayName()
    {
        Refresh();
        std::lock_guard Lock(m_Lock);
        return m_DisplayName;
    }

    SIZE X11Target::Size()
    {
        Refresh();
        std::lock_guard Lock(m_Lock);
        return m_Size;
    }

    bool X11Target::IsClosed()
    {
        Refresh();
        return m_Closed.IsClosed();
    }

    void X11Target::SetClosedHandler(std::function<void()> Handler)
    {
        m_Closed.SetHandler(std::move(Handler));
    }

    std::unique_ptr<FrameSource> X11Target::CreateFrameSource()
    {
        return std::make_unique<X11FrameSource>(m_Desktop, shared_from_this());
    }

    void X11Target::MarkClosed()
    {
        m_Closed.Close();
    }
} // namespace Standin::Desktop::X11
