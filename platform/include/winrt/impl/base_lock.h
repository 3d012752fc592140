// Scoped holds on a slim reader/writer lock.
#pragma once

#include <synchapi.h>

namespace winrt::impl
{
    class slim_lock_guard
    {
    public:
        explicit slim_lock_guard(SRWLOCK& lock) noexcept : m_lock(lock)
        {
            AcquireSRWLockExclusive(&m_lock);
        }
        ~slim_lock_guard()
        {
            ReleaseSRWLockExclusive(&m_lock);
        }
        slim_lock_guard(slim_lock_guard const&) = delete;
        slim_lock_guard& operator=(slim_lock_guard const&) = delete;

    private:
        SRWLOCK& m_lock;
    };

    class slim_shared_lock_guard
    {
    public:
        explicit slim_shared_lock_guard(SRWLOCK& lock) noexcept : m_lock(lock)
        {
            AcquireSRWLockShared(&m_lock);
        }
        ~slim_shared_lock_guard()
        {
            ReleaseSRWLockShared(&m_lock);
        }
        slim_shared_lock_guard(slim_shared_lock_guard const&) = delete;
        slim_shared_lock_guard& operator=(slim_shared_lock_guard const&) = delete;

    private:
        SRWLOCK& m_lock;
    };
} // namespace winrt::impl
