// The desktop as the stand-in's user functions and capture classes see it: monitors,
// top-level windows, keyboard state, the execution state, and frame sources for windows
// and monitors. A backend implements it (the built-in virtual desktop, or X11); the
// factory (Backend()) picks one, and nothing else names a backend.
#pragma once

#include <windows.h>

#include "kernel/memory/content_history.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Standin::Desktop
{
    struct MonitorInfo
    {
        HMONITOR Handle;
        RECT Bounds; // desktop coordinates
        std::wstring Name;
        bool Primary;
    };

    struct WindowInfo
    {
        HWND Handle;
        std::wstring Title;
        bool Visible;
        DWORD ProcessId;
        DWORD ThreadId;
        RECT Bounds; // desktop coordinates; its size is the size of the window's content
    };

    // What became of one capture. A temporary error loses that frame only; a permanent
    // one ends the source (its target is gone).
    enum class CaptureOutcome
    {
        Success,
        TemporaryError,
        PermanentError,
    };

    // Memory a frame is written into: B8G8R8A8 rows, RowPitch bytes apart.
    struct FrameBuffer
    {
        BYTE* Pixels;
        UINT RowPitch;
        UINT Width;
        UINT Height;
        // For memory that is written again frame after frame: what it holds now, when known.
        // A source that numbers the versions of its content (kernel/memory/content_history.h)
        // then writes only the rows that changed since, and stamps what it wrote into Written;
        // other sources leave Written empty.
        const Memory::ContentStamp* Holds = nullptr;
        Memory::ContentStamp* Written = nullptr;
    };

    class FrameSource;

    // The receiver of a frame source's frames, implemented by the capture side.
    class FrameSink
    {
    public:
        // New content is ready: once when the source starts, then whenever the content
        // changes, at most 60 times a second. Called on a thread of the source (or of a test
        // control), one call at a time. The sink takes the frame by calling Source.Capture
        // before it returns, or lets it go (when it has no free buffer).
        virtual void OnFrameReady(FrameSource& Source) = 0;

    protected:
        ~FrameSink() = default;
    };

    // The frames of one window or monitor.
    class FrameSource
    {
    public:
        // Stops the source when it is still running.
        virtual ~FrameSource() = default;

        // Begins delivery to the sink; called once.
        virtual void Start(FrameSink& Sink) = 0;
        // Ends delivery: when it returns, no call of the sink is running and none follows.
        // Never call it from inside the sink's OnFrameReady.
        virtual void Stop() = 0;

        // Inside OnFrameReady only: writes the current content into the buffer from its
        // top left corner, clipped to the buffer, and clears the rest of the buffer.
        // ContentSize receives the full size of the content.
        virtual CaptureOutcome Capture(const FrameBuffer& Buffer, SIZE& ContentSize) = 0;
    };

    // A window or a monitor as something to capture. It stays valid after its window has
    // closed; it then reports IsClosed and its sources deliver nothing more.
    class CaptureTarget
    {
    public:
        virtual ~CaptureTarget() = default;

        virtual std::wstring DisplayName() = 0;
        // The current size of the content (the last known one once closed).
        virtual SIZE Size() = 0;
        virtual bool IsClosed() = 0;
        // Handler runs once, on the thread that saw the target go, when the window closes;
        // at once when it is already closed. A later call replaces the handler.
        virtual void SetClosedHandler(std::function<void()> Handler) = 0;

        virtual std::unique_ptr<FrameSource> CreateFrameSource() = 0;
    };

    class DesktopBackend
    {
    public:
        virtual ~DesktopBackend() = default;

        // "virtual" or "x11", for traces.
        virtual const wchar_t* Name() const = 0;

        // The monitors in their enumeration order, the primary one first.
        virtual std::vector<MonitorInfo> Monitors() = 0;
        // The top-level windows, hidden ones included, from the top of the stacking order.
        virtual std::vector<WindowInfo> Windows() = 0;
        // One window, or nothing when the handle names none.
        virtual std::optional<WindowInfo> Window(HWND Handle) = 0;

        // The toggle state of the Scroll Lock key.
        virtual bool IsScrollLockToggled() = 0;
        // Whether some thread of the process asks that the display stays on (the x11
        // backend suspends the screen saver while it does).
        virtual void SetDisplayRequired(bool Required) = 0;

        // Capture targets; null when the handle names no window or monitor.
        virtual std::shared_ptr<CaptureTarget> OpenWindow(HWND Handle) = 0;
        virtual std::shared_ptr<CaptureTarget> OpenMonitor(HMONITOR Handle) = 0;
    };

    // The backend of this process, chosen on first use from the environment:
    // CORVISTO_DESKTOP=virtual|x11 forces one; otherwise x11 when DISPLAY names a reachable
    // server, else the virtual desktop.
    DesktopBackend& Backend();
} // namespace Standin::Desktop
