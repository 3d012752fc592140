// The time keeping of the loopback audio stream: a packet's device position and
// performance-counter time become its presentation time and duration. Presentation time
// follows the device's frame count while the processing latency stays within a second of
// the latency seen at the first packet; past that, the timeline is re-anchored on the
// wall-clock time elapsed since the first packet. All times are in 100 ns units.
#pragma once

#include "LoopbackAudioMediaSource.h"

#include <windows.h>

#include <cstdint>
#include <optional>

class LoopbackAudioMediaSource::FrameTime
{
public:
    // Set-up at the stream's first activation: the sample rate of the media type, no base
    // time, no resume time, the counter's frequency, no latency offset.
    void Initialize(uint32_t SampleRate);
    // Set-up once the audio client is there: its default device period, Time now.
    void SetDevicePeriod(int64_t DevicePeriod);

    // Decides whether the packet is stamped (true: SampleTime and SampleDuration) or
    // dropped. Discontinuity is the packet's discontinuity flag on entry and the sample's
    // discontinuity mark on return.
    bool Update(bool& Discontinuity, uint64_t Position, uint64_t PositionTime, uint32_t FrameCount);

    // The performance counter now, in 100 ns units.
    int64_t Now() const;
    // The time of a device position.
    int64_t PositionToTime(uint64_t FramePosition) const;

    // The silence path. Silence extends the delivered timeline from its end, ResumeTime
    // marks the end of the silence and SampleDuration is 0, so the next packet re-anchors
    // as after a discrepancy: at the silence's end plus how far its position time lies
    // past the silence.
    //
    // The counter time (as the device reports positions) up to which the timeline is delivered.
    int64_t DeliveredUntil() const;
    // Extends the timeline by Duration of silence, stamped at SampleTime.
    void AddSilence(int64_t Duration);
    // How far a packet at PositionTime lies past the silence delivered; 0 when it does not.
    int64_t GapBefore(uint64_t PacketPositionTime) const;
    // A new start of the stream: the time it was stopped is no gap to fill. The timeline
    // ends with the silence, and the next packet flagged as a discontinuity follows it.
    void EndSilence();
    // Whether ResumeTime is the end of silence (not of a discrepancy).
    bool Silenced = false;
    // A start of the stream at CounterTime (performance-counter time) before any packet
    // has come: the timeline begins there, where the previous silence ended, so that a
    // first packet that comes late is stamped where the device played it, with silence
    // before it, as the picture of the same start is. Nothing changes once packets came.
    void StartAt(int64_t CounterTime);
    // Whether the timeline began at a start and waits for its first packet.
    bool Leading = false;

    uint32_t SampleRate = 0;
    uint64_t Position = 0;
    uint64_t PositionTime = 0;
    std::optional<int64_t> BaseTime;
    uint64_t StartTickCount = 0;
    int64_t DevicePeriod = 0;
    int64_t Frequency = 0;
    int64_t Time = 0;
    int64_t LatencyOffset = 0;
    int64_t SampleTime = 0;
    int64_t SampleDuration = 0;
    std::optional<int64_t> ResumeTime;
};
