// The signal mask of the console control, for the code that starts processes.
#pragma once

namespace Standin
{
    // Gives the calling thread the signal mask the process had before the console control
    // blocked its signals; a child between fork and exec calls it, so that the program it
    // becomes starts as its parent did. Async-signal-safe.
    void RestoreStartSignalMask();
} // namespace Standin
