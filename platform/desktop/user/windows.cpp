// Top-level window functions over the desktop backend.
#include "desktop/desktop_backend.h"

#include <algorithm>

namespace
{
    // ERROR_INVALID_WINDOW_HANDLE; the platform value tables do not have it.
    constexpr DWORD ErrorInvalidWindowHandle = 1400;

    // Sets the last error on a miss, so its callers only have to return zero. IsWindow and
    // IsWindowVisible ask the backend directly, so an unknown handle there is a plain FALSE and
    // this error is not set.
    std::optional<Standin::Desktop::WindowInfo> FindWindow(HWND Handle)
    {
        std::optional<Standin::Desktop::WindowInfo> Window = Standin::Desktop::Backend().Window(Handle);
        if (!Window)
        {
            SetLastError(ErrorInvalidWindowHandle);
        }
        return Window;
    }
} // namespace

EXTERN_C BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (lpEnumFunc == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const Standin::Desktop::WindowInfo& Window : Standin::Desktop::Backend().Windows())
    {
        if (!lpEnumFunc(Window.Handle, lParam))
        {
            // A callback that stops the enumeration makes the whole call return FALSE, where
            // EnumDisplayMonitors still returns TRUE. No error is set here, so one set by the
            // callback stays.
            return FALSE;
        }
    }
    return TRUE;
}

EXTERN_C BOOL WINAPI IsWindow(HWND hWnd)
{
    return hWnd != nullptr && Standin::Desktop::Backend().Window(hWnd).has_value();
}

EXTERN_C BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    std::optional<Standin::Desktop::WindowInfo> Window = Standin::Desktop::Backend().Window(hWnd);
    return Window && Window->Visible;
}

EXTERN_C DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    std::optional<Standin::Desktop::WindowInfo> Window = FindWindow(hWnd);
    if (!Window)
    {
        return 0;
    }
    if (lpdwProcessId != nullptr)
    {
        *lpdwProcessId = Window->ProcessId;
    }
    return Window->ThreadId;
}

EXTERN_C int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    // Without room for at least the terminator nothing is written, not even an empty string.
    if (lpString == nullptr || nMaxCount <= 0)
    {
        return 0;
    }
    // Written before the lookup, so that an unknown window leaves the caller an empty string.
    lpString[0] = L'\0';
    std::optional<Standin::Desktop::WindowInfo> Window = FindWindow(hWnd);
    if (!Window)
    {
        return 0;
    }
    // As much of the title as fits, always terminated.
    const size_t Length = std::min(Window->Title.size(), static_cast<size_t>(nMaxCount - 1));
    // With nMaxCount 5 the title "Status Panel" gives "Stat" and a return value of 4; the
    // terminator is not counted.
    std::copy_n(Window->Title.data(), Length, lpString);
    lpString[Length] = L'\0';
    return static_cast<int>(Length);
}

EXTERN_C int WINAPI GetWindowTextLengthW(HWND hWnd)
{
    std::optional<Standin::Desktop::WindowInfo> Window = FindWindow(hWnd);
    return Window ? static_cast<int>(Window->Title.size()) : 0;
}
