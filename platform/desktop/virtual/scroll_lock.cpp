/*
 * Holds the Scroll Lock state in one atomic that the signal handler flips and ordinary threads
 * read or set, so the handler never has to wait for a lock.
 */
#include "desktop/virtual/scroll_lock.h"

#include <atomic>
#include <csignal>

namespace Standin::Desktop::Virtual
{
    namespace
    {
        // A lock-free atomic is safe to touch from a signal handler.
        std::atomic<int> g_ScrollLock{0};
        static_assert(std::atomic<int>::is_always_lock_free);

        void OnScrollLockSignal(int)
        {
            // One atomic step, so a store from another thread cannot fall between reading and
            // writing.
            g_ScrollLock.fetch_xor(1, std::memory_order_relaxed);
        }
    } // namespace

    void InstallScrollLockSignal()
    {
        struct sigaction Action = {};
        Action.sa_handler = OnScrollLockSignal;
        sigemptyset(&Action.sa_mask);
        // System calls that can be restarted resume after the signal instead of failing with
        // EINTR.
        Action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &Action, nullptr);
    }

    bool ScrollLockToggled()
    {
        return g_ScrollLock.load(std::memory_order_relaxed) != 0;
    }

    void SetScrollLockToggled(bool Toggled)
    {
        g_ScrollLock.store(Toggled ? 1 : 0, std::memory_order_relaxed);
    }
} // namespace Standin::Desktop::Virtual
