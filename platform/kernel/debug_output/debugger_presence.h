// Whether a debugger traces this process: TracerPid in /proc/self/status. Reading that
// file costs microseconds, so IsDebuggerPresent answers from a value read again at most
// every RecheckMilliseconds; a debugger that attaches is seen within that time.
#pragma once

namespace Standin
{
    constexpr int DebuggerRecheckMilliseconds = 2;

    // Reads the tracer now; for code that knows a debugger has just attached or left
    // (a debuggee after its attach wait, a forked child).
    void RefreshDebuggerPresence();
} // namespace Standin
