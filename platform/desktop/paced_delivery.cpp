#include "desktop/paced_delivery.h"

#include <algorithm>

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

    namespace
    {
        // Whole slots in a second; the last one runs to the end of the second (1/60 s is not
        // a whole number of nanoseconds).
        int64_t SlotsPerSecond(PacedDelivery::Clock::duration Interval)
        {
            return std::max<int64_t>(1, std::chrono::seconds(1) / Interval);
        }
    } // namespace

    int64_t PacedDelivery::SlotOf(Clock::time_point Moment, Clock::duration Interval)
    {
        const auto Second = std::chrono::floor<std::chrono::seconds>(Moment.time_since_epoch());
        const int64_t PerSecond = SlotsPerSecond(Interval);
        return Second.count() * PerSecond + std::min<int64_t>((Moment.time_since_epoch() - Second) / Interval, PerSecond - 1);
    }

    PacedDelivery::Clock::time_point PacedDelivery::NextSlot(Clock::time_point Moment) const
    {
        auto Second = std::chrono::floor<std::chrono::seconds>(Moment.time_since_epoch());
        int64_t Next = (Moment.time_since_epoch() - Second) / m_Interval + 1;
        if (Next >= SlotsPerSecond(m_Interval))
        {
            Second += std::chrono::seconds(1);
            Next = 0;
        }
        return Clock::time_point(Second + Next * m_Interval + m_Interval / 2);
    }

    void PacedDelivery::Run()
    {
        // The first delivery may run at once; each later one waits for the middle of the next
        // slot, where the picture of the slot is taken.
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
            NextAllowed = NextSlot(Clock::now());
            Lock.unlock();
            m_Deliver();
            Lock.lock();
        }
    }
} // namespace Standin::Desktop
