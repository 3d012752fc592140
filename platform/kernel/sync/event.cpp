// Events: manual-reset ones stay signaled and release every wait; auto-reset ones release
// exactly one wait per SetEvent and reset.
#include <standin/kernel_object.h>

#include "kernel/common/access.h"
#include "kernel/common/object_attributes.h"
#include "kernel/private_values.h"

namespace
{
    class Event : public Standin::KernelObject
    {
    public:
        Event(bool ManualReset, bool InitialState) : m_ManualReset(ManualReset), m_Signaled(InitialState) {}

        bool IsWaitable() const override { return true; }
        bool IsSignaled() const override { return m_Signaled; }
        void Acquire() override
        {
            if (!m_ManualReset)
                m_Signaled = false;
        }

        void Set()
        {
            std::lock_guard Lock(Standin::WaitLock());
            if (m_Signaled)
                return;
            m_Signaled = true;
            Signaled();
        }

        void Reset()
        {
            std::lock_guard Lock(Standin::WaitLock());
            m_Signaled = false;
        }

    private:
        const bool m_ManualReset;
        bool m_Signaled; // under WaitLock()
    };

    HANDLE CreateEventObject(LPSECURITY_ATTRIBUTES Attributes, LPCWSTR Name, bool ManualReset, bool InitialState)
    {
        if (!Standin::IsUnnamed(Name))
        {
            SetLastError(Standin::ErrorNotSupported);
            return nullptr;
        }
        HANDLE Handle = Standin::InsertHandle(std::make_shared<Event>(ManualReset, InitialState), Standin::IsInheritable(Attributes));
        SetLastError(ERROR_SUCCESS);
        return Handle;
    }

    template <typename Operation>
    BOOL WithEvent(HANDLE Handle, Operation&& Do)
    {
        auto Object = Standin::ReferenceHandleAs<Event>(Handle);
        if (!Object)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Do(*Object);
        return TRUE;
    }
} // namespace

EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    return CreateEventObject(lpEventAttributes, lpName, bManualReset != FALSE, bInitialState != FALSE);
}

EXTERN_C HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName, DWORD dwFlags, DWORD dwDesiredAccess)
{
    if (dwFlags & ~DWORD(CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!Standin::IsKnownAccess(dwDesiredAccess, EVENT_ALL_ACCESS))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return CreateEventObject(lpEventAttributes, lpName, (dwFlags & CREATE_EVENT_MANUAL_RESET) != 0,
                             (dwFlags & CREATE_EVENT_INITIAL_SET) != 0);
}

EXTERN_C BOOL WINAPI SetEvent(HANDLE hEvent)
{
    return WithEvent(hEvent, [](Event& Object) { Object.Set(); });
}

EXTERN_C BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    return WithEvent(hEvent, [](Event& Object) { Object.Reset(); });
}
