// Per-thread DPI awareness. Threads start unaware, as on Windows.
#include <windows.h>

namespace
{
    thread_local DPI_AWARENESS_CONTEXT t_DpiAwarenessContext = DPI_AWARENESS_CONTEXT_UNAWARE;

    // Contexts are compared by value with the five predefined ones; null and anything else is
    // refused.
    bool IsValidContext(DPI_AWARENESS_CONTEXT Context)
    {
        return Context == DPI_AWARENESS_CONTEXT_UNAWARE || Context == DPI_AWARENESS_CONTEXT_SYSTEM_AWARE ||
               Context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE || Context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 ||
               Context == DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED;
    }
} // namespace

EXTERN_C DPI_AWARENESS_CONTEXT WINAPI SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT dpiContext)
{
    if (!IsValidContext(dpiContext))
    {
        // A refused context leaves the thread's setting as it was. Null is not a valid context, so
        // the caller can tell this result from a previous setting.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DPI_AWARENESS_CONTEXT Previous = t_DpiAwarenessContext;
    t_DpiAwarenessContext = dpiContext;
    return Previous;
}
