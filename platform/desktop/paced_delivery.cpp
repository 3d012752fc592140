#include "desktop/paced_delivery.h"

namespace Standin::Desktop
{
    PacedDelivery::PacedDelivery(std::function<void()> Deliver, Clock::duration Interval)
        : m_Deliver(std::move(Deliver)), m_Interval(Interval)
    {
    }

    PacedDelivery::~PacedDelivery()
    {
        Stop();
    }

    void PacedDelivery::Start(bool Polling)
    {
        std::lock_guard Lock(m_Lock);
        if (m_Thread.joinable() || m_Stopping)
        {
            return;
        }
        m_Polling = Polling;
        m_Thread = std::thread([this] { Run(); });
    }

    void PacedDelivery::Stop()
    {
        {
            std::lock_guard Lock(m_Lock);
            m_Stopping = true;
        }
        m_Changed.notify_all();
        if (m_Thread.joinable())
        {
            m_Thread.join();
        }
    }

    void PacedDelivery::Wake()
    {
        {
            std::lock_guard Lock(m_Lock);
            m_Woken = true;
        }
        m_Changed.notify_all();
    }

    void PacedDelivery::SetPolling(bool Polling)
    {
        {
            std::lock_guard Lock(m_Lock);
            m_Polling = Polling;
        }
        m_Changed.notify_all();
    }

    void PacedDelivery::Run()
    {
        // The first delivery may run at once; each later one waits for the interval.
        Clock::time_point NextAllowed = Clock::now();
        std::unique_lock Lock(m_Lock);
        while (!m_Stopping)
        {
            m_Changed.wait(Lock, [this] { return m_Stopping || m_Woken || m_Polling; });
            // Hold back until the interval has passed; wakes meanwhile merge into this round.
            if (m_Changed.wait_until(Lock, NextAllowed, [this] { return m_Stopping; }))
            {
                break;
            }
            if (!m_Woken && !m_Polling)
            {
                continue;
            }
            m_Woken = false;
            const Clock::time_point Began = Clock::now();
            NextAllowed = Began + m_Interval;
            Lock.unlock();
            m_Deliver();
            Lock.lock();
        }
    }
} // namespace Standin::Desktop
