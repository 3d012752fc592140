// A capture target's "closed" state: set once, and the handler registered for it runs once,
// on the thread that closes (or at once when it is registered after the close).
#pragma once

#include <functional>
#include <mutex>

namespace Standin::Desktop
{
    class ClosedSignal
    {
    public:
        bool IsClosed()
        {
            std::lock_guard Lock(m_Lock);
            return m_Closed;
        }

        void SetHandler(std::function<void()> Handler)
        {
            std::unique_lock Lock(m_Lock);
            if (!m_Closed)
            {
                m_Handler = std::move(Handler);
                return;
            }
            Lock.unlock();
            if (Handler)
                Handler();
        }

        // False when it was closed already.
        bool Close()
        {
            std::function<void()> Handler;
            {
                std::lock_guard Lock(m_Lock);
                if (m_Closed)
                    return false;
                m_Closed = true;
                Handler = std::move(m_Handler);
            }
            if (Handler)
                Handler();
            return true;
        }

    private:
        std::mutex m_Lock;
        bool m_Closed = false;
        std::function<void()> m_Handler;
    };
} // namespace Standin::Desktop
