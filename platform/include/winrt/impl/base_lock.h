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

namespace winrt
{
    // A slim reader/writer lock with the member names of the standard's shared mutex, so
    // that std::unique_lock and std::shared_lock work with it too.
    class slim_mutex
    {
    public:
        slim_mutex() noexcept = default;
        slim_mutex(slim_mutex const&) = delete;
        slim_mutex& operator=(slim_mutex const&) = delete;

        void lock() noexcept
        {
            AcquireSRWLockExclusive(&m_lock);
        }
        bool try_lock() noexcept
        {
            return TryAcquireSRWLockExclusive(&m_lock) != 0;
        }
        void unlock() noexcept
        {
            ReleaseSRWLockExclusive(&m_lock);
        }
        void lock_shared() noexcept
        {
            AcquireSRWLockShared(&m_lock);
        }
        bool try_lock_shared() noexcept
        {
            return TryAcquireSRWLockShared(&m_lock) != 0;
        }
        void unlock_shared() noexcept
        {
            ReleaseSRWLockShared(&m_lock);
        }
        SRWLOCK* get() noexcept
        {
            return &m_lock;
        }

    private:
        SRWLOCK m_lock = SRWLOCK_INIT;
    };

    class slim_lock_guard
    {
    public:
        explicit slim_lock_guard(slim_mutex& mutex) noexcept : m_mutex(mutex)
        {
            m_mutex.lock();
        }
        ~slim_lock_guard()
        {
            m_mutex.unlock();
        }
        slim_lock_guard(slim_lock_guard const&) = delete;
        slim_lock_guard& operator=(slim_lock_guard const&) = delete;

    private:
        slim_mutex& m_mutex;
    };

    class slim_shared_lock_guard
    {
    public:
        explicit slim_shared_lock_guard(slim_mutex& mutex) noexcept : m_mutex(mutex)
        {
            m_mutex.lock_shared();
        }
        ~slim_shared_lock_guard()
        {
            m_mutex.unlock_shared();
        }
        slim_shared_lock_guard(slim_shared_lock_guard const&) = delete;
        slim_shared_lock_guard& operator=(slim_shared_lock_guard const&) = delete;

    private:
        slim_mutex& m_mutex;
    };
} // namespace winrt
