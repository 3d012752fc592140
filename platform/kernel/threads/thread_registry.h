// The thread objects of this process's threads, by thread id, and the process objects of
// its adopted children, by pid, so that every handle to one thread or child names one object.
#pragma once

#include <standin/process_object.h>

namespace Standin
{
    // Makes Object the calling thread's object (the one GetCurrentThread() names) and
    // registers it; the thread is reported ended when it exits, if nothing did before.
    void BecomeCurrentThread(std::shared_ptr<ThreadObject> Object);
    // Null when no object stands for this thread of the calling process yet.
    std::shared_ptr<ThreadObject> FindThreadObject(pid_t ThreadId);
    void RegisterThreadObject(const std::shared_ptr<ThreadObject>& Object);
    void UnregisterThreadObject(const ThreadObject* Object);

    // Null when the process is not a child adopted by AdoptChildProcess.
    std::shared_ptr<ProcessObject> FindChildProcess(pid_t ProcessId);
} // namespace Standin
