// What the stand-in's process entry (platform/entry/main.cpp) needs from the platform
// before and after it calls the program's wmain.
#pragma once

#include <standin/command_line.h>

#include <cstddef>

namespace Standin
{
    // Starts the console control with its signals blocked in the calling thread, and so in
    // every thread started after it: the entry calls it first, before the process has
    // other threads. False when the dispatcher thread cannot be started.
    bool StartConsoleControl();

    // Makes the locale name ".UTF8" (UTF-8 text, as Windows names it) resolvable, so that
    // std::locale(".UTF8") works. Returns false when the host has no UTF-8 locale to lend.
    bool ProvideUtf8LocaleName();

    // Gives std::wcout, std::wcerr and std::wclog stream buffers that convert wide text
    // with the stream's own locale and write it through C stdio, so that narrow and wide
    // output to one console keep their order. Before a stream is imbued, its wide text
    // converts as in the "C" locale.
    void InstallConsoleStreams();

    // Blocks of LargeBlockBytes and more get mappings of their own, returned to the system
    // when they are freed, however many were freed before; smaller ones come from the heap.
    // Keeps the resident size of a long run flat where large blocks come and go on many
    // threads. False when the allocator refuses the setting.
    inline constexpr size_t LargeBlockBytes = 256 * 1024;
    bool ReturnLargeBlocksAtFree();

    // The 8-bit exit status for wmain's result: 0 for 0; otherwise its low byte, or 1 when
    // that byte is 0, so that a failure never exits 0.
    int ExitStatusFromResult(int Result);
} // namespace Standin
