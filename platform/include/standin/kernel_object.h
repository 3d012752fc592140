// Kernel objects behind HANDLE values: a process-wide handle table of reference-counted
// objects, and the wait protocol every waitable object (event, timer, process, thread)
// follows so that WaitForMultipleObjects and thread-pool waits see one consistent state.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>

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

        // Waiters registered on this object, notified by Signaled(); under WaitLock().
        void AddWaiter(Waiter* Waiter);
        void RemoveWaiter(Waiter* Waiter);

    protected:
        // Call with WaitLock() held after the object became signaled.
        void Signaled();

    private:
        struct WaiterList;
        std::shared_ptr<WaiterList> m_Waiters;
    };

    // Something that waits on objects: a blocked thread, or a thread-pool wait.
    class Waiter
    {
    public:
        virtual ~Waiter() = default;
        // Called with WaitLock() held when one of the objects it waits on was signaled.
        virtual void Notify() = 0;
    };

    // The one lock that guards every waitable object's state.
    std::mutex& WaitLock();

    // Handle table. Handle values are multiples of 4, as Windows' are, and never 0 or -1.
    HANDLE InsertHandle(std::shared_ptr<KernelObject> Object, bool Inheritable = false);
    std::shared_ptr<KernelObject> ReferenceHandle(HANDLE Handle);
    bool RemoveHandle(HANDLE Handle);

    template <typename T>
    std::shared_ptr<T> ReferenceHandleAs(HANDLE Handle)
    {
        return std::dynamic_pointer_cast<T>(ReferenceHandle(Handle));
    }
} // namespace Standin
