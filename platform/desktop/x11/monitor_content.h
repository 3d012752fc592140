// A monitor's content for its frame source: its rectangle of the root window, which shows
// what the screen shows. Damage is tracked on the root, and only damage that reaches the
// monitor's rectangle counts as a change.
#pragma once

#include "desktop/x11/content_reader.h"
#include "desktop/x11/image_reader.h"

#include <X11/extensions/Xdamage.h>

namespace Standin::Desktop::X11
{
    class MonitorContent final : public ContentReader
    {
    public:
        MonitorContent(const Connection& Server, const RECT& Bounds);
        ~MonitorContent() override;

        bool Begin() override;
        bool OnEvent(const XEvent& Event) override;
        bool Showing() const override { return true; }
        bool Gone() const override { return false; }
        std::chrono::steady_clock::time_point FirstFrameNotBefore() const override { return {}; }
        RECT Area() const override { return m_Bounds; }
        CaptureOutcome Read(const FrameBuffer& Buffer, SIZE& ContentSize) override;

    private:
        const Connection& m_Server;
        const RECT m_Bounds;
        ImageReader m_Reader;
        int m_DamageEventBase = 0;
        Damage m_Damage = 0;
    };
} // namespace Standin::Desktop::X11
