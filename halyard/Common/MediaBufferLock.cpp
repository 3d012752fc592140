#include "MediaBufferLock.h"

#include "Trace.h"

#include <wil/resource.h>
#include <wil/result.h>

namespace MF
{
    MediaBufferLock::MediaBufferLock(IMFMediaBuffer* MediaBuffer)
    {
        Lock(MediaBuffer);
    }

    MediaBufferLock::~MediaBufferLock()
    {
        try
        {
            Unlock();
        }
        catch (...)
        {
            // The check has written its trace line; a destructor goes on.
        }
    }

    void MediaBufferLock::Lock(IMFMediaBuffer* MediaBuffer)
    {
        ASSERT(MediaBuffer);
        ASSERT(!m_MediaBuffer);
        THROW_HR_IF_NULL(E_POINTER, MediaBuffer);
        Unlock();
        CHECK_RESULT(MediaBuffer->Lock(&m_Data, &m_DataCapacity, &m_DataSize));
        m_MediaBuffer.copy_from(MediaBuffer);
    }

    void MediaBufferLock::Unlock()
    {
        if (!m_MediaBuffer)
            return;
        // The buffer is let go whether or not its unlock succeeds.
        auto Release = wil::scope_exit([this] {
            m_MediaBuffer = nullptr;
            m_Data = nullptr;
            m_DataCapacity = 0;
            m_DataSize = 0;
        });
        CHECK_RESULT(m_MediaBuffer->Unlock());
    }
} // namespace MF
