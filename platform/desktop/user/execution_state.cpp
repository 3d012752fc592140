// The thread execution state. Each thread keeps its own; while any thread of the process
// holds ES_CONTINUOUS with ES_DISPLAY_REQUIRED, the desktop backend is told that the
// display must stay on. A thread that ends gives its request up.
#include "desktop/desktop_backend.h"

#include <mutex>

namespace
{
    constexpr EXECUTION_STATE KnownFlags = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;

    std::mutex g_Lock;
    unsigned g_DisplayRequests = 0;

    void CountDisplayRequest(bool Added)
    {
        std::lock_guard Lock(g_Lock);
        const bool Before = g_DisplayRequests > 0;
        if (Added)
        {
            ++g_DisplayRequests;
        }
        else
        {
            --g_DisplayRequests;
        }
        if (Before != (g_DisplayRequests > 0))
        {
            Standin::Desktop::Backend().SetDisplayRequired(g_DisplayRequests > 0);
        }
    }

    struct ThreadExecutionState
    {
        // A thread starts with no requirement, as on Windows.
        EXECUTION_STATE State = ES_CONTINUOUS;

        bool RequiresDisplay() const { return (State & ES_DISPLAY_REQUIRED) != 0; }

        ~ThreadExecutionState()
        {
            if (RequiresDisplay())
            {
                CountDisplayRequest(false);
            }
        }
    };

    thread_local ThreadExecutionState t_State;
} // namespace

EXTERN_C EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags)
{
    // ES_USER_PRESENT is not supported and fails the call, as does any unknown flag and
    // away mode without ES_CONTINUOUS.
    if ((esFlags & ~KnownFlags) != 0 || ((esFlags & ES_AWAYMODE_REQUIRED) != 0 && (esFlags & ES_CONTINUOUS) == 0))
    {
        return 0;
    }
    const EXECUTION_STATE Previous = t_State.State;
    // Without ES_CONTINUOUS the call only resets the idle timers once; the state stays.
    if ((esFlags & ES_CONTINUOUS) != 0)
    {
        const bool Before = t_State.RequiresDisplay();
        t_State.State = esFlags;
        if (Before != t_State.RequiresDisplay())
        {
            CountDisplayRequest(!Before);
        }
    }
    return Previous;
}
