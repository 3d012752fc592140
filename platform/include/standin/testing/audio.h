// Test controls of the virtual audio endpoint ("Virtual Speakers", 48000 Hz, 2 channels,
// float32, 10 ms period). Unscripted, it plays its tone in real time on the
// QueryPerformanceCounter clock, so a fake clock (standin/testing/clock.h) paces it. Scripted,
// it delivers exactly the packets a test queues.
#pragma once

#include <windows.h>

#include <vector>

namespace Standin::Testing
{
    // Makes the virtual endpoint the process's audio backend whatever the environment says.
    void UseVirtualAudio();
    // Back to the tone, the endpoint present and working, nothing queued.
    void ResetVirtualAudio();

    // With a script the endpoint's captures deliver only the queued packets.
    void ScriptVirtualAudio(bool Scripted);
    // A packet for the running capture: frames, AUDCLNT_BUFFERFLAGS_*, device position and
    // performance-counter time (100 ns units). Without samples it carries the tone at that
    // position (silence when the flags say silent); samples are interleaved floats.
    void QueueVirtualAudioPacket(UINT32 Frames, DWORD Flags, UINT64 Position, UINT64 PositionTime,
                                 const std::vector<float>& Samples = {});
    // Packets queued and not yet read.
    size_t PendingVirtualAudioPackets();

    // The endpoint goes away: its captures fail with AUDCLNT_E_DEVICE_INVALIDATED and it is
    // no longer the default.
    void RemoveVirtualAudioEndpoint();
    // IMMDevice::Activate answers Result (S_OK to undo).
    void FailVirtualAudioActivation(HRESULT Result);
    // Opening a loopback capture (IAudioClient::Initialize) moves the fake clock on by
    // Interval (100 ns units), as a sound server takes its time to set up a stream; 0 to undo.
    void DelayVirtualAudioOpening(LONGLONG Interval);

    // The virtual endpoint's signal at a frame position: a 1 kHz tone for 0.5 s, then 0.5 s
    // of silence, the same on every channel.
    float VirtualAudioSample(UINT64 Position);
} // namespace Standin::Testing
