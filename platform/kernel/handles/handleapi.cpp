// Closing, duplicating and flagging handles of this process's table.
#include "kernel/handles/handle_table.h"

#include <standin/kernel_object.h>
#include <standin/process_object.h>

#include "kernel/private_values.h"

namespace
{
    // These two values have no slot in the table, so closing them must not reach RemoveHandle.
    bool IsPseudoHandle(HANDLE Handle)
    {
        return Handle == GetCurrentProcess() || Handle == GetCurrentThread();
    }

    // A process handle that names the calling process: the only one handles move within.
    bool IsThisProcess(HANDLE Process)
    {
        auto Object = Standin::ReferenceHandleAs<Standin::ProcessObject>(Process);
        return Object && Object->IsCurrentProcess();
    }
} // namespace

// Closing a pseudo handle succeeds and does nothing. Otherwise only this handle goes; the object
// lives while other handles or references share it.
EXTERN_C BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (IsPseudoHandle(hObject))
        return TRUE;
    if (!Standin::RemoveHandle(hObject))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The duplicate is a second table entry for the same object, with its own inherit flag. A null
// lpTargetHandle makes no duplicate and leaves the target process unchecked, which with the close
// option just closes the source.
EXTERN_C BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions)
{
    if (!IsThisProcess(hSourceProcessHandle))
    {
        // A handle that names some object, but not this process, is reported as unsupported; one
        // that names nothing is invalid.
        SetLastError(Standin::ReferenceHandle(hSourceProcessHandle) ? Standin::ErrorNotSupported : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Within this process every duplicate keeps the object's full access.
    (void)dwDesiredAccess;
    // This reference keeps the object alive whatever happens to the source handle. A pseudo handle
    // resolves here too, so its duplicate is a real table handle.
    auto Object = Standin::ReferenceHandle(hSourceHandle);
    DWORD Error = ERROR_SUCCESS;
    if (!Object)
        Error = ERROR_INVALID_HANDLE;
    else if (lpTargetHandle && !IsThisProcess(hTargetProcessHandle))
        Error = Standin::ReferenceHandle(hTargetProcessHandle) ? Standin::ErrorNotSupported : ERROR_INVALID_HANDLE;
    else if (lpTargetHandle)
        *lpTargetHandle = Standin::InsertHandle(std::move(Object), bInheritHandle != FALSE);
    // The source closes after the duplicate exists, and also when duplicating failed.
    if (dwOptions & Standin::DuplicateCloseSource)
        CloseHandle(hSourceHandle);
    // The error is set after the close because CloseHandle may set one of its own, which would
    // hide the first cause.
    if (Error != ERROR_SUCCESS)
    {
        SetLastError(Error);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags)
{
    DWORD Flags;
    // The handle is checked before the pointer, so a bad handle with a null lpdwFlags reports
    // ERROR_INVALID_HANDLE.
    if (!Standin::GetHandleFlags(hObject, Flags))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpdwFlags)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpdwFlags = Flags;
    return TRUE;
}

EXTERN_C BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags)
{
    if (!Standin::SetHandleFlags(hObject, dwMask, dwFlags))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
