// Work queues run tasks on the Win32 thread pool's threads. The platform's multithreaded
// queue runs them as they come, side by side; a serial queue runs its tasks one at a time,
// in order of priority and then of submission, on the threads of the queue it is built on.
#pragma once

#include <windows.h>

#include <memory>

namespace Standin::Media
{
    class Task
    {
    public:
        virtual ~Task() = default;
        virtual void Run() = 0;
    };

    class WorkQueue
    {
    public:
        virtual ~WorkQueue() = default;
        // Runs Work once. Fails only when the thread pool takes no more work.
        virtual HRESULT Submit(std::unique_ptr<Task> Work, LONG Priority) = 0;
    };

    std::shared_ptr<WorkQueue> CreateMultithreadedQueue();
    std::shared_ptr<WorkQueue> CreateSerialQueue(std::shared_ptr<WorkQueue> Base);
} // namespace Standin::Media
