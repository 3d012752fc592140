// Pieces that the channel's writer and its listeners share.
#pragma once

#include "channel_layout.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <pthread.h>

namespace Standin::DebugOutput
{
    // Holds the channel's lock; a holder that died leaves a consistent ring, because a
    // writer drops old records before it overwrites them and publishes its own last.
    class ChannelLock
    {
    public:
        explicit ChannelLock(ChannelHeader& Header) : m_Header(Header)
        {
            int Result = pthread_mutex_lock(&Header.Lock);
            if (Result == EOWNERDEAD)
                Result = pthread_mutex_consistent(&Header.Lock);
            m_Locked = Result == 0;
        }
        ~ChannelLock()
        {
            if (m_Locked)
                pthread_mutex_unlock(&m_Header.Lock);
        }
        ChannelLock(const ChannelLock&) = delete;
        ChannelLock& operator=(const ChannelLock&) = delete;
        explicit operator bool() const { return m_Locked; }

    private:
        ChannelHeader& m_Header;
        bool m_Locked;
    };

    void FutexWait(std::atomic<uint32_t>& Word, uint32_t Expected, int Milliseconds);
    void FutexWakeAll(std::atomic<uint32_t>& Word);
    int64_t MonotonicMilliseconds();
    // The start time of a process in clock ticks since boot (field 22 of its stat
    // file), or 0 when there is no such process.
    uint64_t ProcessStartTime(uint32_t ProcessId);
} // namespace Standin::DebugOutput
