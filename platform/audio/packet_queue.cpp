#include "audio/packet_queue.h"

namespace Standin::Audio
{
    void PacketQueue::Push(Packet Arrived)
    {
        std::lock_guard Lock(m_Mutex);
        if (m_Invalidated)
            return;
        m_QueuedFrames += Arrived.Frames;
        m_Packets.push_back(std::move(Arrived));
        // The first packet may be read at any moment: only later ones are dropped.
        while (m_QueuedFrames > m_CapacityFrames && m_Packets.size() > 2)
        {
            m_QueuedFrames -= m_Packets[1].Frames;
            m_Packets.erase(m_Packets.begin() + 1);
            m_Overflowed = true;
        }
        if (m_Overflowed && m_Packets.size() > 1)
        {
            m_Packets[1].Flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
            m_Overflowed = false;
        }
    }

    void PacketQueue::Invalidate()
    {
        std::lock_guard Lock(m_Mutex);
        m_Invalidated = true;
    }

    bool PacketQueue::Invalidated() const
    {
        std::lock_guard Lock(m_Mutex);
        return m_Invalidated;
    }

    void PacketQueue::Clear()
    {
        std::lock_guard Lock(m_Mutex);
        m_Packets.clear();
        m_QueuedFrames = 0;
    }

    size_t PacketQueue::Size() const
    {
        std::lock_guard Lock(m_Mutex);
        return m_Packets.size();
    }

    HRESULT PacketQueue::Peek(const Packet*& Next)
    {
        std::lock_guard Lock(m_Mutex);
        Next = nullptr;
        if (m_Invalidated)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!m_Packets.empty())
            Next = &m_Packets.front();
        return S_OK;
    }

    void PacketQueue::Pop()
    {
        std::lock_guard Lock(m_Mutex);
        if (m_Packets.empty())
            return;
        m_QueuedFrames -= m_Packets.front().Frames;
        m_Packets.pop_front();
    }
} // namespace Standin::Audio
