// Kernel objects behind HANDLE values: a process-wide handle table of reference-counted
// objects, and the wait protocol every waitable object (event, timer, process, thread)
// follows so that WaitForMultipleObjects and thread-pool waits see one consistent state.
//
// The protocol: an object's signal state changes only under WaitLock(). When it becomes
// signaled it calls Signaled(), which offers the signal to its waiters in the order they
// registered; a waiter that can be satisfied consumes it at once (Acquire) inside Notify,
// so an auto-reset object releases exactly one wait per signal.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Standin
{
    class Waiter;

    class KernelObject : public std::enable_shared_from_this<KernelObject>
    {
    public:
        virtual ~KernelObject() = default;

        // Waitable objects answer these under WaitLock().
        virtual bool IsWaitable() const { return false; }
        virtual bool IsSignaled() const { return false; }
        // A satisfied wait consumes the signal (auto-reset events and timers reset here).
        virtual void Acquire() {}

        // The file descriptor that carries this object to another process, or -1. A handle
        // marked inheritable passes it on to a child started with handle inheritance.
        virtual int FileDescriptor() const { return -1; }

        // Waiters registered on this object, notified by Signaled(); under WaitLock().
        void AddWaiter(Waiter* Waiter);
        void RemoveWaiter(Waiter* Waiter);

    protected:
        // Call with WaitLock() held after the object became signaled.
        void Signaled();

    private:
        std::vector<Waiter*> m_Waiters;
    };

    // Something that waits on objects: a blocked thread, or a thread-pool wait.
    class Waiter
    {
    public:
        virtual ~Waiter() = default;
        // Called with WaitLock() held when one of the objects it waits on was signaled. A
        // waiter that is satisfied acquires its objects here and may unregister itself; it
        // must not destroy other waiters.
        virtual void Notify() = 0;
    };

    // The one lock that guards every waitable object's state.
    std::mutex& WaitLock();

    // Handle table. Handle values are multiples of 4, as Windows' are, and never 0 or -1.
    // GetCurrentProcess() and GetCurrentThread() pseudo handles resolve to the calling
    // process's and thread's objects.
    HANDLE InsertHandle(std::shared_ptr<KernelObject> Object, bool Inheritable = false);
    // Places an object at a given handle value (a handle inherited from a parent process);
    // false when the value is not a valid handle value or is in use.
    bool InsertHandleAt(HANDLE Handle, std::shared_ptr<KernelObject> Object, bool Inheritable);
    std::shared_ptr<KernelObject> ReferenceHandle(HANDLE Handle);
    bool RemoveHandle(HANDLE Handle);
    // The handles marked HANDLE_FLAG_INHERIT, for starting a child process.
    std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> InheritableHandles();

    template <typename T>
    std::shared_ptr<T> ReferenceHandleAs(HANDLE Handle)
    {
        return std::dynamic_pointer_cast<T>(ReferenceHandle(Handle));
    }
} // namespace Standin
