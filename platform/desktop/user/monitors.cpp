// Monitor enumeration over the desktop backend.
#include "desktop/desktop_backend.h"

#include <algorithm>

namespace
{
    bool Intersects(const RECT& A, const RECT& B)
    {
        return std::max(A.left, B.left) < std::min(A.right, B.right) && std::max(A.top, B.top) < std::min(A.bottom, B.bottom);
    }
} // namespace

// The stand-in has no device contexts: a device context names no monitor. Without one the
// callback gets each monitor's rectangle in desktop coordinates (for the monitors that meet
// the clip rectangle, when one is given).
EXTERN_C BOOL WINAPI EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData)
{
    if (hdc != nullptr || lpfnEnum == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const Standin::Desktop::MonitorInfo& Monitor : Standin::Desktop::Backend().Monitors())
    {
        RECT Rectangle = Monitor.Bounds;
        if (lprcClip != nullptr && !Intersects(Monitor.Bounds, *lprcClip))
        {
            continue;
        }
        if (!lpfnEnum(Monitor.Handle, nullptr, &Rectangle, dwData))
        {
            break;
        }
    }
    return TRUE;
}
