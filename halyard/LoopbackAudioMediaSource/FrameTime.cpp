#include "FrameTime.h"

#include <Common/Trace.h>

#include <mfapi.h>

namespace
{
    constexpr int64_t UnitsPerSecond = 10'000'000;
    constexpr int64_t UnitsPerMillisecond = 10'000;
    // Packets whose processing latency is this far from the first packet's re-anchor the timeline.
    constexpr int64_t DiscrepancyLimit = UnitsPerSecond;
    // After a re-anchoring, the timeline resumes this long after the elapsed wall-clock time.
    constexpr int64_t ResumeDelay = 25 * UnitsPerMillisecond;
} // namespace

void LoopbackAudioMediaSource::FrameTime::Initialize(uint32_t Rate)
{
    SampleRate = Rate;
    BaseTime.reset();
    ResumeTime.reset();
    LARGE_INTEGER CounterFrequency{};
    QueryPerformanceFrequency(&CounterFrequency);
    Frequency = CounterFrequency.QuadPart;
    LatencyOffset = 0;
}

void LoopbackAudioMediaSource::FrameTime::SetDevicePeriod(int64_t Period)
{
    DevicePeriod = Period;
    Time = Now();
    SampleDuration = 0;
}

int64_t LoopbackAudioMediaSource::FrameTime::Now() const
{
    LARGE_INTEGER Counter{};
    QueryPerformanceCounter(&Counter);
    return MFllMulDiv(Counter.QuadPart, UnitsPerSecond, Frequency, 0);
}

int64_t LoopbackAudioMediaSource::FrameTime::PositionToTime(uint64_t FramePosition) const
{
    return MFllMulDiv(static_cast<LONGLONG>(FramePosition), UnitsPerSecond, SampleRate, 0);
}

bool LoopbackAudioMediaSource::FrameTime::Update(bool& Discontinuity, uint64_t PacketPosition, uint64_t PacketPositionTime, uint32_t FrameCount)
{
    const int64_t PacketTime = PositionToTime(PacketPosition);
    const int64_t ReportedTime = static_cast<int64_t>(PacketPositionTime);
    bool First = false;
    // The first packet of a timeline that began at a start: it follows the silence before it.
    const bool FirstAfterLead = Leading;
    if (ResumeTime && SampleDuration == 0)
    {
        // Re-anchoring after a detected discrepancy.
        BaseTime = PacketTime - (LatencyOffset - Time + *ResumeTime + ReportedTime);
        Discontinuity = true;
    }
    else if (Discontinuity || !BaseTime)
    {
        if (BaseTime || Leading)
        {
            // The packet continues right after the previous one.
            BaseTime = PacketTime - SampleDuration - SampleTime;
        }
        else
        {
            // The first packet starts at time 0; one that comes without the device's
            // discontinuity flag is taken as the first all the same, and marked so.
            BaseTime = PacketTime;
            First = true;
            Discontinuity = true;
        }
    }
    const int64_t CurrentTime = Now();
    const int64_t StampTime = PacketTime - *BaseTime;
    if (ResumeTime)
    {
        if (StampTime < *ResumeTime)
            return false;
        Discontinuity = true;
        ResumeTime.reset();
        Silenced = false;
    }
    SampleTime = StampTime;
    Position = PacketPosition;
    PositionTime = PacketPositionTime;
    Time = CurrentTime;
    SampleDuration = (static_cast<int64_t>(FrameCount) * UnitsPerSecond + SampleRate / 2) / SampleRate;
    if (First || FirstAfterLead)
    {
        // The tick count belongs to the timeline's time 0, which is this packet's time.
        LatencyOffset = CurrentTime - ReportedTime;
        StartTickCount = GetTickCount64() - static_cast<uint64_t>(SampleTime / UnitsPerMillisecond);
        Leading = false;
        Discontinuity = true;
    }
    const int64_t DiscrepancyTime = CurrentTime - LatencyOffset - ReportedTime;
    if (DiscrepancyTime > -DiscrepancyLimit && DiscrepancyTime < DiscrepancyLimit)
        return true;
    TRACE(L"Discrepancy detected, DiscrepancyTime %I64d\n", DiscrepancyTime);
    const int64_t ElapsedTime = static_cast<int64_t>(GetTickCount64() - StartTickCount) * UnitsPerMillisecond;
    SampleDuration = 0;
    ResumeTime = ElapsedTime + ResumeDelay;
    return false;
}

int64_t LoopbackAudioMediaSource::FrameTime::DeliveredUntil() const
{
    return Silenced ? Time - LatencyOffset : static_cast<int64_t>(PositionTime) + SampleDuration;
}

void LoopbackAudioMediaSource::FrameTime::AddSilence(int64_t Duration)
{
    if (!Silenced)
    {
        // Time keeps the counter time of the timeline's end plus the latency offset.
        Time = static_cast<int64_t>(PositionTime) + SampleDuration + LatencyOffset;
        ResumeTime = SampleTime + SampleDuration;
        Silenced = true;
    }
    SampleTime = *ResumeTime;
    *ResumeTime += Duration;
    Time += Duration;
    SampleDuration = 0;
}

int64_t LoopbackAudioMediaSource::FrameTime::GapBefore(uint64_t PacketPositionTime) const
{
    if (!Silenced)
    {
        // A first packet within a period of the start starts the timeline itself.
        const int64_t Lead = static_cast<int64_t>(PacketPositionTime) - static_cast<int64_t>(PositionTime);
        return Leading && Lead >= DevicePeriod ? Lead : 0;
    }
    const int64_t Gap = static_cast<int64_t>(PacketPositionTime) - (Time - LatencyOffset);
    return Gap > 0 ? Gap : 0;
}

void LoopbackAudioMediaSource::FrameTime::StartAt(int64_t CounterTime)
{
    if (BaseTime)
        return;
    // As if a packet of no length, stamped at the timeline's end, was played then.
    PositionTime = static_cast<uint64_t>(CounterTime);
    SampleDuration = 0;
    Leading = true;
}

void LoopbackAudioMediaSource::FrameTime::EndSilence()
{
    if (!Silenced)
        return;
    SampleTime = *ResumeTime;
    SampleDuration = 0;
    ResumeTime.reset();
    Silenced = false;
}
