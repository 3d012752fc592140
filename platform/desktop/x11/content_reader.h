// What a frame source reads, on its thread only: a window's content (window_content.h) or
// a monitor's (monitor_content.h). The source's thread hands every event of the connection
// to the reader, which tells whether the content changed, and asks it to read when it
// offers a frame.
#pragma once

#include "desktop/desktop_backend.h"
#include "desktop/x11/connection.h"

#include <chrono>

namespace Standin::Desktop::X11
{
    class ContentReader
    {
    public:
        virtual ~ContentReader() = default;

        // Sets up damage tracking (and redirection for a window); false when the target is
        // not there (any more).
        virtual bool Begin() = 0;
        // Takes one event of the connection; true when the content may have changed.
        virtual bool OnEvent(const XEvent& Event) = 0;
        // After the events that have come are all taken, for work that a burst of them needs
        // once; true when the content may have changed.
        virtual bool OnEventsRead() { return false; }
        // Whether there is anything to show now (a window is mapped).
        virtual bool Showing() const = 0;
        // The target went away: the source ends.
        virtual bool Gone() const = 0;
        // Before this time the first frame is held back (a window redirected just now may
        // still be repainting what was covered).
        virtual std::chrono::steady_clock::time_point FirstFrameNotBefore() const = 0;
        // Where the content is on the desktop, for the refresh rate.
        virtual RECT Area() const = 0;

        // Inside the sink's OnFrameReady: the current content into the buffer (clipped,
        // opaque, the rest cleared); ContentSize receives its full size. Changes after the
        // read starts count as new changes.
        virtual CaptureOutcome Read(const FrameBuffer& Buffer, SIZE& ContentSize) = 0;
    };
} // namespace Standin::Desktop::X11
