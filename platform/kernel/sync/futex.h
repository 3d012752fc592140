// Futex waits on 32-bit words inside the pointer-sized words of SRW locks and condition
// variables (the low half at offset 0, the high half at offset 4).
#pragma once

#include "kernel/threadpool/deferred_wake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace Standin
{
    inline uint32_t* LowWord(void* PointerSizedWord)
    {
        return static_cast<uint32_t*>(PointerSizedWord);
    }

    inline uint32_t* HighWord(void* PointerSizedWord)
    {
        return static_cast<uint32_t*>(PointerSizedWord) + 1;
    }

    // Sleeps while *Word == Expected, at most Timeout (null: no limit). Returns false on
    // time-out; wake-ups, a changed value and interruptions return true.
    inline bool FutexWait(uint32_t* Word, uint32_t Expected, const timespec* Timeout = nullptr)
    {
        ThreadPool::HandOffDeferredWork();
        const long Result = syscall(SYS_futex, Word, FUTEX_WAIT_PRIVATE, Expected, Timeout, nullptr, 0);
        return !(Result == -1 && errno == ETIMEDOUT);
    }

    inline void FutexWake(uint32_t* Word, int Count)
    {
        syscall(SYS_futex, Word, FUTEX_WAKE_PRIVATE, Count, nullptr, nullptr, 0);
    }

    inline uint32_t Load(const uint32_t* Word)
    {
        return __atomic_load_n(Word, __ATOMIC_SEQ_CST);
    }

    inline bool CompareExchange(uint32_t* Word, uint32_t& Expected, uint32_t Desired)
    {
        return __atomic_compare_exchange_n(Word, &Expected, Desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
} // namespace Standin
