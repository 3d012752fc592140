// The pacing thread of a frame source: runs the source's delivery when its content may
// have changed (a wake, or every interval while polling), at most once in each slot of a
// grid of the interval that starts again at every whole second of the clock, so a source
// sends at most 60 frames a second however often its content changes. Changes within one
// slot are served by one delivery. The grid is a display's refresh: a polled source keeps
// to it without drifting, and the picture a slot shows is taken in its middle, half a slot
// from either change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Standin::Desktop
{
    class PacedDelivery
    {
    public:
        using Clock = std::chrono::steady_clock;
        static constexpr Clock::duration FrameInterval = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / 60;

        explicit PacedDelivery(std::function<void()> Deliver, Clock::duration Interval = FrameInterval);
        ~PacedDelivery();
        PacedDelivery(const PacedDelivery&) = delete;
        PacedDelivery& operator=(const PacedDelivery&) = delete;

        // The number of Moment's slot on the grid of Interval, counted from the clock's epoch.
        static int64_t SlotOf(Clock::time_point Moment, Clock::duration Interval = FrameInterval);

        void Start(bool Polling);
        // Joins the thread; not from inside Deliver.
        void Stop();

        // The content changed: deliver at the next allowed time.
        void Wake();
        // While polling, a delivery runs every interval without a wake (for content that
        // changes without telling, such as an animation).
        void SetPolling(bool Polling);

    private:
        void Run();
        // The middle of the slot after Moment's.
        Clock::time_point NextSlot(Clock::time_point Moment) const;

        const std::function<void()> m_Deliver;
        const Clock::duration m_Interval;
        std::mutex m_Lock;
        std::condition_variable m_Changed;
        bool m_Woken = false;
        bool m_Polling = false;
        bool m_Stopping = false;
        std::thread m_Thread;
    };
} // namespace Standin::Desktop
