// A window or monitor of the X desktop as a capture target. A window's target learns that
// the window has gone from its sources (the server tells them at once) or, when it has
// none, the next time it is asked.
#pragma once

#include "desktop/closed_signal.h"
#include "desktop/desktop_backend.h"

#include <mutex>

namespace Standin::Desktop::X11
{
    class X11Desktop;

    enum class TargetKind
    {
        Window,
        Monitor,
    };

    class X11Target final : public CaptureTarget, public std::enable_shared_from_this<X11Target>
    {
    public:
        // Handle is the X window id of the client, or the HMONITOR.
        X11Target(X11Desktop& Desktop, TargetKind Kind, UINT_PTR Handle, std::wstring DisplayName, SIZE Size);

        std::wstring DisplayName() override;
        SIZE Size() override;
        bool IsClosed() override;
        void SetClosedHandler(std::function<void()> Handler) override;
        std::unique_ptr<FrameSource> CreateFrameSource() override;

        TargetKind Kind() const { return m_Kind; }
        UINT_PTR Handle() const { return m_Handle; }
        // The window (or the server) went away: runs the closed handler on this thread, once.
        void MarkClosed();

    private:
        // Asks the server about the window; marks the target closed when it is gone.
        void Refresh();

        X11Desktop& m_Desktop;
        const TargetKind m_Kind;
        const UINT_PTR m_Handle;
        std::mutex m_Lock;
        std::wstring m_DisplayName;
        SIZE m_Size;
        ClosedSignal m_Closed;
    };
} // namespace Standin::Desktop::X11
