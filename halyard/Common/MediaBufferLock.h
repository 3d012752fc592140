// A media buffer's memory, locked for the lifetime of the lock object or until Unlock.
#pragma once

#include <mfobjects.h>
#include <winrt/base.h>

namespace MF
{
    class MediaBufferLock
    {
    public:
        MediaBufferLock() = default;
        explicit MediaBufferLock(IMFMediaBuffer* MediaBuffer);
        ~MediaBufferLock();
        MediaBufferLock(const MediaBufferLock&) = delete;
        MediaBufferLock& operator=(const MediaBufferLock&) = delete;

        // One buffer per lock object: a buffer still held is unlocked first.
        void Lock(IMFMediaBuffer* MediaBuffer);
        // Does nothing when no buffer is held.
        void Unlock();

        winrt::com_ptr<IMFMediaBuffer> m_MediaBuffer;
        BYTE* m_Data = nullptr;
        DWORD m_DataCapacity = 0;
        DWORD m_DataSize = 0;
    };
} // namespace MF
