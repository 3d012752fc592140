// A window's content for its frame source. The window is redirected (XComposite,
// automatic: the server still draws it on the screen) so that its whole content lives in
// a pixmap of its own, covered parts included; the pixmap is named again whenever the
// server makes a new one (on resize and on map). Without XComposite the visible window
// itself is read.
#pragma once

#include "desktop/x11/content_reader.h"
#include "desktop/x11/image_reader.h"

#include <X11/extensions/Xdamage.h>

namespace Standin::Desktop::X11
{
    class WindowContent final : public ContentReader
    {
    public:
        // Settle: after a fresh redirection the first frame waits until no damage has come
        // for this long, so that the client has repainted what was covered.
        WindowContent(const Connection& Server, XWindow Window, std::chrono::steady_clock::duration Settle);
        ~WindowContent() override;

        bool Begin() override;
        bool OnEvent(const XEvent& Event) override;
        bool Showing() const override { return m_Mapped && !m_Gone; }
        bool Gone() const override { return m_Gone; }
        std::chrono::steady_clock::time_point FirstFrameNotBefore() const override;
        RECT Area() const override { return m_Area; }
        CaptureOutcome Read(const FrameBuffer& Buffer, SIZE& ContentSize) override;

    private:
        bool Redirect();
        bool NamePixmap();
        void ReleasePixmap();
        void ReadAttributes(const XWindowAttributes& Attributes);

        const Connection& m_Server;
        const XWindow m_Window;
        const std::chrono::steady_clock::duration m_Settle;
        ImageReader m_Reader;
        InputSelection m_WindowEvents;
        int m_DamageEventBase = 0;
        Damage m_Damage = 0;
        bool m_Composited = false;
        bool m_FreshRedirect = false;
        Pixmap m_Pixmap = 0;
        bool m_PixmapStale = true;
        bool m_Mapped = false;
        bool m_Gone = false;
        SIZE m_Size = {};
        int m_Border = 0;
        Visual* m_Visual = nullptr;
        int m_Depth = 0;
        RECT m_Area = {};
        std::chrono::steady_clock::time_point m_Began;
        std::chrono::steady_clock::time_point m_LastDamage;
    };
} // namespace Standin::Desktop::X11
