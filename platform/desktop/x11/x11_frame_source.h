// The frames of one X window or monitor. Each source has a thread of its own, which uses
// the desktop's connection: it waits for damage (XDamage) and structure events, read off
// the connection by whichever thread comes first and queued for it, and offers a frame to
// the sink when the content changed, at most at the monitor's refresh rate. A window's content is read from its off-screen pixmap (XComposite), so covered and
// partly off-screen windows come whole; a monitor's from the root window. An unmapped
// window offers nothing; a destroyed window, or a lost server, ends the source and closes
// its target.
#pragma once

#include "desktop/x11/x11_target.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Standin::Desktop::X11
{
    class X11Desktop;
    class SourceState;

    class X11FrameSource final : public FrameSource
    {
    public:
        X11FrameSource(X11Desktop& Desktop, std::shared_ptr<X11Target> Target);
        ~X11FrameSource() override;

        void Start(FrameSink& Sink) override;
        void Stop() override;
        CaptureOutcome Capture(const FrameBuffer& Buffer, SIZE& ContentSize) override;

    private:
        // Shared with the thread, which may outlive this object when Stop is called from
        // inside the target's closed handler (on the thread itself).
        std::shared_ptr<SourceState> m_State;
    };
} // namespace Standin::Desktop::X11
