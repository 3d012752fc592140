#include "desktop/x11/event_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace Standin::Desktop::X11
{
    EventQueue::EventQueue(Connection& Server) : m_Server(Server), m_Signal(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        m_Server.Listen(*this);
    }

    EventQueue::~EventQueue()
    {
        m_Server.Forget(*this);
        if (m_Signal >= 0)
        {
            close(m_Signal);
        }
    }

    void EventQueue::Signal()
    {
        const uint64_t One = 1;
        if (m_Signal >= 0 && write(m_Signal, &One, sizeof(One)) < 0)
        {
            // The counter is full: the waiter has been woken already.
        }
    }

    void EventQueue::OnEvent(const XEvent& Event)
    {
        std::lock_guard Lock(m_Lock);
        m_Events.push_back(Event);
        if (m_Events.size() == 1)
        {
            Signal();
        }
    }

    void EventQueue::OnLost()
    {
        Signal();
    }

    bool EventQueue::Pop(XEvent& Event)
    {
        std::lock_guard Lock(m_Lock);
        if (m_Events.empty())
        {
            // Quiet until the next event comes.
            uint64_t Count = 0;
            if (m_Signal >= 0 && read(m_Signal, &Count, sizeof(Count)) < 0)
            {
                // Nothing was signalled.
            }
            return false;
        }
        Event = m_Events.front();
        m_Events.pop_front();
        return true;
    }
} // namespace Standin::Desktop::X11
