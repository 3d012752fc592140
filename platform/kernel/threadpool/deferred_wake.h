// Follow-up work of a short thread-pool callback, run on the callback's own thread. Work
// that a callback queues while a DeferredWakeScope is open on a worker thread wakes no
// other thread: the worker takes it once the callback has returned. A worker that blocks
// before that (a wait on a handle, a contended slim lock, a condition variable, a sleep)
// first hands the work over to the pool, which wakes a thread for it as it would have.
// Wakes of threads blocked outside the pool (a reader of an event queue) are held back the
// same way, so that the woken thread does not run into the locks the callback still holds.
#pragma once

namespace Standin::ThreadPool
{
    class DeferredWakeScope
    {
    public:
        DeferredWakeScope();
        ~DeferredWakeScope();
        DeferredWakeScope(const DeferredWakeScope&) = delete;
        DeferredWakeScope& operator=(const DeferredWakeScope&) = delete;

    private:
        bool m_Previous;
    };

    // How many callbacks this thread queued without waking a thread for them, and how many
    // wakes it holds back.
    extern thread_local unsigned t_DeferredWork;
    extern thread_local unsigned t_DeferredWakes;
    void HandOffDeferredWorkNow();

    // Called before a thread blocks.
    inline void HandOffDeferredWork()
    {
        if (t_DeferredWork != 0 || t_DeferredWakes != 0)
            HandOffDeferredWorkNow();
    }

    // Inside a DeferredWakeScope on a worker: keeps Wake(Context) until the callback has
    // returned or blocks, and returns true. Elsewhere returns false: the caller wakes now.
    bool DeferWake(void (*Wake)(void* Context), void* Context);
} // namespace Standin::ThreadPool
