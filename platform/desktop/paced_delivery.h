// The pacing thread of a frame source: runs the source's delivery when its content may
// have changed (a wake, or every interval while polling), and never sooner than one
// interval after the previous delivery began, so a source sends at most 60 frames a
// second however often its content changes. Changes that come within one interval are
// served by one delivery.
#pragma once

#include <chrono>
#include <condition_variable>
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
