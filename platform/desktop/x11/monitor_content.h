// A monitor's content for its frame source: its rectangle of the root window, which shows
// what the screen shows. Damage is tracked on the root, and only damage that reaches the
// monitor's rectangle counts as a change. The monitor follows the XRandR layout: when the
// monitors change, the rectangle is read again and frames from then on have its new size;
// a monitor that is no longer listed is gone.
#pragma once

#include "desktop/x11/content_reader.h"
#include "desktop/x11/image_reader.h"
#include "desktop/x11/monitors.h"

#include <X11/extensions/Xdamage.h>

namespace Standin::Desktop::X11
{
    class X11Desktop;

    class MonitorContent final : public ContentReader
    {
    public:
        MonitorContent(const Connection& Server, X11Desktop& Desktop, HMONITOR Monitor);
        ~MonitorContent() override;

        bool Begin() override;
        bool OnEvent(const XEvent& Event) override;
        bool OnEventsRead() override;
        bool Showing() const override { return true; }
        bool Gone() const override { return m_Gone; }
        std::chrono::steady_clock::time_point FirstFrameNotBefore() const override { return {}; }
        RECT Area() const override { return m_Bounds; }
        CaptureOutcome Read(const FrameBuffer& Buffer, SIZE& ContentSize) override;

    private:
        // Reads the monitor's rectangle again; marks it gone when it is not listed. True when
        // the rectangle changed.
        bool Locate();

        const Connection& m_Server;
        X11Desktop& m_Desktop;
        const HMONITOR m_Monitor;
        ImageReader m_Reader;
        LayoutEvents m_Layout;
        bool m_LayoutChanged = false;
        bool m_Gone = false;
        RECT m_Bounds = {};
        int m_DamageEventBase = 0;
        Damage m_Damage = 0;
    };
} // namespace Standin::Desktop::X11
