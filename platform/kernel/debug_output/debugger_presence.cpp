#include "debugger_presence.h"

#include "debug/debuggee/announce.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    std::atomic<int64_t> g_NextCheck{0};
    std::atomic<bool> g_Traced{false};

    int64_t MonotonicNanoseconds()
    {
        timespec Now;
        clock_gettime(CLOCK_MONOTONIC, &Now);
        return int64_t(Now.tv_sec) * 1000000000 + Now.tv_nsec;
    }

    bool ReadTraced()
    {
        const int File = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (File < 0)
            return false;
        char Text[4096];
        const ssize_t Read = read(File, Text, sizeof(Text) - 1);
        close(File);
        if (Read <= 0)
            return false;
        Text[Read] = '\0';
        const char* Field = std::strstr(Text, "\nTracerPid:");
        return Field && std::strtol(Field + std::strlen("\nTracerPid:"), nullptr, 10) != 0;
    }
} // namespace

namespace Standin
{
    void RefreshDebuggerPresence()
    {
        g_Traced.store(ReadTraced(), std::memory_order_relaxed);
        g_NextCheck.store(MonotonicNanoseconds() + int64_t(DebuggerRecheckMilliseconds) * 1000000, std::memory_order_relaxed);
    }
} // namespace Standin

EXTERN_C BOOL WINAPI IsDebuggerPresent()
{
    // The stand-in's own debugger marks its debuggee when it attaches: no delay there.
    if (Standin::Debug::IsDebuggerAttached())
        return TRUE;
    // One thread re-reads when the value is due; the others answer from the last value.
    const int64_t Now = MonotonicNanoseconds();
    int64_t Due = g_NextCheck.load(std::memory_order_relaxed);
    if (Now >= Due &&
        g_NextCheck.compare_exchange_strong(Due, Now + int64_t(Standin::DebuggerRecheckMilliseconds) * 1000000, std::memory_order_relaxed))
        g_Traced.store(ReadTraced(), std::memory_order_relaxed);
    return g_Traced.load(std::memory_order_relaxed) ? TRUE : FALSE;
}
