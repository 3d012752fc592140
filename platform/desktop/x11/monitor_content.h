// A monitor's content for its frame source: its rectangle of the root window, which shows
// what the screen shows. Damage is tracked on the root, and only damage that reaches the
// monitor's rectangle counts as a change.
//
// The damage also says which rows changed: after a first whole read, a frame reads only the
// rows damaged since the last one into the kept segment, with one request, and the rest of
// the segment is what the screen still shows there; the frames are numbered versions of the
// monitor's picture (kernel/memory/content_history.h), so a frame buffer that holds an
// earlier one gets only the rows changed since, and the PNG encoder looks only at those.
// Damage events carry the serial of the last request the server had handled when the
// drawing happened: drawing before the read's request is in the frame, and drawing outside
// the rows read that happened before it makes the read go again over those rows too, so a
// frame stays one moment. The monitor follows the XRandR layout: when the
// monitors change, the rectangle is read again and frames from then on have its new size;
// a monitor that is no longer listed is gone.
#pragma once

#include "desktop/x11/content_reader.h"
#include "desktop/x11/event_queue.h"
#include "desktop/x11/image_reader.h"
#include "desktop/x11/monitors.h"

#include "kernel/memory/content_history.h"

#include <X11/extensions/Xdamage.h>

#include <memory>

namespace Standin::Desktop::X11
{
    class X11Desktop;

    class MonitorContent final : public ContentReader
    {
    public:
        // Events is the source's queue, which the damage comes to.
        MonitorContent(X11Desktop& Desktop, const EventQueue& Events, HMONITOR Monitor);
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

        // The whole rectangle, one request, into the segment: a version unlike the last.
        ImageReader::Filled ReadWhole(XDisplay* Display, UINT Width, UINT Height, const FrameBuffer& Buffer, uint64_t& Version);
        // Only the damaged rows into the segment; false when the whole must be read.
        bool ReadDamaged(XDisplay* Display, UINT Width, UINT Height, uint64_t& Version);
        // The rows of the damage already queued (for the source or still on the connection)
        // that was drawn before request Serial.
        Standin::Memory::RowSpans LateDamage(XDisplay* Display, unsigned long Serial);
        // From the segment into the buffer: the rows changed since the version the buffer
        // holds, or all of them.
        void CopyChanged(const FrameBuffer& Buffer, UINT Width, UINT Height, uint64_t Version) const;
        // Adds the damaged rows of Event, when it is this monitor's damage drawn before
        // request Serial.
        void AddIfDrawnBefore(const XEvent& Event, unsigned long Serial, Standin::Memory::RowSpans& Rows) const;
        // The rows of a damaged rectangle on the monitor, relative to its top; false when it
        // is not on the monitor.
        bool AddDamage(const XRectangle& Area, Standin::Memory::RowSpans& Rows) const;

        X11Desktop& m_Desktop;
        const Connection& m_Server;
        const EventQueue& m_Events;
        const HMONITOR m_Monitor;
        ImageReader m_Reader;
        InputSelection m_RootEvents;
        bool m_LayoutChanged = false;
        bool m_Gone = false;
        RECT m_Bounds = {};
        int m_DamageEventBase = 0;
        Damage m_Damage = 0;
        // The versions of the frames read.
        const std::shared_ptr<Standin::Memory::ContentHistory> m_History = std::make_shared<Standin::Memory::ContentHistory>();
        uint64_t m_SegmentVersion = 0;    // what the segment holds; 0 when not whole
        unsigned long m_ReadSerial = 0;   // the last read's request: damage before it is in the segment
        Standin::Memory::RowSpans m_Damaged; // rows damaged since, relative to the monitor's top
    };
} // namespace Standin::Desktop::X11
