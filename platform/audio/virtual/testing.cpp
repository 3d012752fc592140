#include "audio/virtual/virtual_endpoint.h"

#include <standin/testing/audio.h>

#include <cstring>

namespace Standin::Audio
{
    void UseVirtualAudioBackend();
}

namespace Standin::Testing
{
    using namespace Standin::Audio;

    void UseVirtualAudio()
    {
        UseVirtualAudioBackend();
    }

    void ResetVirtualAudio()
    {
        Virtual::Control& State = Virtual::TheControl();
        std::lock_guard Lock(State.Mutex);
        State.Scripted = false;
        State.Removed = false;
        State.ActivationResult = S_OK;
        State.OpeningDelay = 0;
        State.Queues.clear();
        State.RunningFlags.clear();
    }

    void ScriptVirtualAudio(bool Scripted)
    {
        Virtual::Control& State = Virtual::TheControl();
        std::lock_guard Lock(State.Mutex);
        State.Scripted = Scripted;
    }

    void QueueVirtualAudioPacket(UINT32 Frames, DWORD Flags, UINT64 Position, UINT64 PositionTime, const std::vector<float>& Samples)
    {
        Packet Queued;
        Queued.Frames = Frames;
        Queued.Flags = Flags;
        Queued.Position = Position;
        Queued.PositionTime = PositionTime;
        if (Samples.empty())
        {
            Virtual::FillTone(Queued);
            Queued.Flags = Flags; // exactly as scripted
        }
        else
        {
            Queued.Data.resize(Samples.size() * sizeof(float));
            std::memcpy(Queued.Data.data(), Samples.data(), Queued.Data.size());
        }
        Virtual::Control& State = Virtual::TheControl();
        std::lock_guard Lock(State.Mutex);
        for (size_t Index = 0; Index < State.Queues.size(); ++Index)
        {
            std::shared_ptr<PacketQueue> Queue = State.Queues[Index].lock();
            std::shared_ptr<bool> Running = State.RunningFlags[Index].lock();
            if (Queue && Running && *Running)
                Queue->Push(Queued);
        }
    }

    size_t PendingVirtualAudioPackets()
    {
        Virtual::Control& State = Virtual::TheControl();
        std::lock_guard Lock(State.Mutex);
        size_t Count = 0;
        for (const auto& Weak : State.Queues)
            if (std::shared_ptr<PacketQueue> Queue = Weak.lock())
                Count += Queue->Size();
        return Count;
    }

    void RemoveVirtualAudioEndpoint()
    {
        Virtual::Control& State = Virtual::TheControl();
        std::lock_guard Lock(State.Mutex);
        State.Removed = true;
        for (const auto& Weak : State.Queues)
            if (std::shared_ptr<PacketQueue> Queue = Weak.lock())
                Queue->Invalidate();
    }

    void FailVirtualAudioActivation(HRESULT Result)
    {
        Virtual::Control& State = Virtual::TheControl();
        std::lock_guard Lock(State.Mutex);
        State.ActivationResult = Result;
    }

    void DelayVirtualAudioOpening(LONGLONG Interval)
    {
        Virtual::Control& State = Virtual::TheControl();
        std::lock_guard Lock(State.Mutex);
        State.OpeningDelay = Interval;
    }

    float VirtualAudioSample(UINT64 Position)
    {
        return Virtual::Sample(Position);
    }
} // namespace Standin::Testing
