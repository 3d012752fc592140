#include "channel_internals.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace Standin::DebugOutput
{
    namespace
    {
        // Shared futexes: the word lives in memory that other processes map too.
        uint32_t* FutexWord(std::atomic<uint32_t>& Word) { return reinterpret_cast<uint32_t*>(&Word); }
    } // namespace

    void FutexWait(std::atomic<uint32_t>& Word, uint32_t Expected, int Milliseconds)
    {
        const timespec Timeout{Milliseconds / 1000, (Milliseconds % 1000) * 1000000L};
        syscall(SYS_futex, FutexWord(Word), FUTEX_WAIT, Expected, &Timeout, nullptr, 0);
    }

    void FutexWakeAll(std::atomic<uint32_t>& Word)
    {
        syscall(SYS_futex, FutexWord(Word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

    int64_t MonotonicMilliseconds()
    {
        timespec Now;
        clock_gettime(CLOCK_MONOTONIC, &Now);
        return int64_t(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
    }

    uint64_t ProcessStartTime(uint32_t ProcessId)
    {
        const std::string Path = "/proc/" + std::to_string(ProcessId) + "/stat";
        const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (File < 0)
            return 0;
        char Text[1024];
        const ssize_t Read = read(File, Text, sizeof(Text) - 1);
        close(File);
        if (Read <= 0)
            return 0;
        Text[Read] = '\0';
        // The command name may hold blanks and parentheses; the fields follow its last ')'.
        const char* Cursor = std::strrchr(Text, ')');
        if (!Cursor)
            return 0;
        for (int Field = 2; Field < 22 && Cursor; ++Field)
            Cursor = std::strchr(Cursor + 1, ' ');
        return Cursor ? std::strtoull(Cursor + 1, nullptr, 10) : 0;
    }
} // namespace Standin::DebugOutput
