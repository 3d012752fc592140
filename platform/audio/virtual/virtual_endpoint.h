// The built-in render endpoint for machines without a sound server.
#pragma once

#include "audio/audio_backend.h"
#include "audio/packet_queue.h"

#include <mutex>

namespace Standin::Audio::Virtual
{
    constexpr DWORD SampleRate = 48000;
    constexpr WORD Channels = 2;
    constexpr REFERENCE_TIME Period = 100000; // 10 ms
    constexpr UINT32 PeriodFrames = SampleRate / 100;

    // The state the test controls change, shared by the endpoint and its captures.
    struct Control
    {
        std::mutex Mutex;
        bool Scripted = false;
        bool Removed = false;
        HRESULT ActivationResult = S_OK;
        LONGLONG OpeningDelay = 0; // moves the fake clock on at each OpenLoopback
        // Every capture opened since the endpoint was last reset; scripted packets go to the running ones.
        std::vector<std::weak_ptr<PacketQueue>> Queues;
        std::vector<std::weak_ptr<bool>> RunningFlags;
    };
    Control& TheControl();

    float Sample(UINT64 Position);
    // Fills a packet of the tone at Position.
    void FillTone(Packet& Filled);

    // CORVISTO_VIRTUAL_SCENE=cue: instead of the tone, a 100 ms beep at 1 kHz at the start of
    // every second of the performance counter, when the virtual desktop flashes white;
    // "cue-pause" also plays nothing at all (no packets) from 5 s to 15 s after a capture started.
    enum class Scene
    {
        Tone,
        Cue,
        CuePause,
    };
    Scene TheScene();
    void FillCue(Packet& Filled);
} // namespace Standin::Audio::Virtual
