// The events of the shared connection that one frame source takes, kept for its thread:
// whichever thread reads them off the connection queues them here, and the source's
// thread waits on Handle() (readable while events are queued, or when the server is gone).
#pragma once

#include "desktop/x11/connection.h"

#include <deque>
#include <mutex>

namespace Standin::Desktop::X11
{
    class EventQueue final : public EventListener
    {
    public:
        explicit EventQueue(Connection& Server);
        ~EventQueue();
        EventQueue(const EventQueue&) = delete;
        EventQueue& operator=(const EventQueue&) = delete;

        void OnEvent(const XEvent& Event) override;
        void OnLost() override;

        // The oldest queued event; false when none is.
        bool Pop(XEvent& Event);
        // Calls Look with every queued event, oldest first, and takes none.
        template <typename Function>
        void Scan(Function&& Look) const
        {
            std::lock_guard Lock(m_Lock);
            for (const XEvent& Event : m_Events)
            {
                Look(Event);
            }
        }
        // For poll: readable while events wait (or the server is gone).
        int Handle() const { return m_Signal; }

    private:
        void Signal();

        Connection& m_Server;
        const int m_Signal; // an eventfd
        mutable std::mutex m_Lock;
        std::deque<XEvent> m_Events;
    };
} // namespace Standin::Desktop::X11
