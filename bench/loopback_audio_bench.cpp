// The loopback audio stream's cost and latency on the process's audio backend (the virtual
// endpoint, or PulseAudio under scripts/with-pulseaudio.sh, which plays nothing: the null
// sink's monitor delivers silence at full rate all the same):
//   LoopbackAudio_Pacing: the same CPU share for the stream's pacing alone, a waitable timer
//     at half the device period re-armed as a waiting work item on the "Capture" queue,
//     which is the floor of the stream's cost on this platform.
//   LoopbackAudio_Stream: CPU time of the whole process per second of audio delivered, as
//     a share of one core, and how long after a packet's first frame was played (by the
//     server's timing) its sample came out of the stream.
// The session's part is a loop that keeps four requests outstanding, as the media session does.
#include <LoopbackAudioMediaSource/Stream.h>

#include <standin/testing/debug_output.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    double ProcessCpuSeconds()
    {
        timespec Time{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Time);
        return Time.tv_sec + Time.tv_nsec / 1e9;
    }

    LONGLONG CounterNow()
    {
        LARGE_INTEGER Counter{};
        QueryPerformanceCounter(&Counter);
        return Counter.QuadPart; // 10 MHz: 100 ns units
    }

    // The performance-counter time of the first packet, from the stream's trace of its flags.
    bool FirstPositionTime(Standin::Testing::DebugOutputCapture& Capture, LONGLONG& PositionTime)
    {
        static const std::wregex Pattern(LR"(Flags AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, Position 0, PositionTime (\d+):(\d+):(\d+)\.(\d+) (\d+))");
        for (const std::wstring& Line : Capture.TakeLines())
        {
            std::wsmatch Match;
            if (!std::regex_search(Line, Match, Pattern))
                continue;
            PositionTime = ((std::stoll(Match[1]) * 60 + std::stoll(Match[2])) * 60 + std::stoll(Match[3])) * 10'000'000 +
                           std::stoll(Match[4].str() + Match[5].str());
            return true;
        }
        return false;
    }

    void LoopbackAudio_Stream(benchmark::State& State)
    {
        MFStartup(MF_VERSION, MFSTARTUP_FULL);
        auto Capture = std::make_unique<Standin::Testing::DebugOutputCapture>();
        winrt::com_ptr<IMMDevice> Device = LoopbackAudioMediaSource::GetDefaultAudioDevice();
        auto Source = winrt::make_self<LoopbackAudioMediaSource>(Device.get());
        winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
        Source->CreatePresentationDescriptor(Descriptor.put());
        PROPVARIANT Position;
        PropVariantInit(&Position);
        Source->Start(Descriptor.get(), nullptr, &Position);
        winrt::com_ptr<IMFMediaStream> Stream;
        while (!Stream)
        {
            winrt::com_ptr<IMFMediaEvent> Event;
            if (Source->GetEvent(0, Event.put()) != S_OK)
                break;
            MediaEventType Type = MEUnknown;
            Event->GetType(&Type);
            PROPVARIANT Value;
            PropVariantInit(&Value);
            Event->GetValue(&Value);
            if (Type == MENewStream)
                Stream = winrt::com_ptr<IUnknown>(Value.punkVal, winrt::take_ownership_from_abi).as<IMFMediaStream>();
            else
                PropVariantClear(&Value);
        }
        for (int Index = 0; Index < 4; ++Index)
            Stream->RequestSample(nullptr);

        double AudioSeconds = 0;
        double CpuSeconds = 0;
        std::vector<double> Latencies;
        LONGLONG FirstPlayed = -1;
        // The first packet's sample is the last one marked discontinuous: silence before
        // it (from the stream's start, when it came late) begins the timeline with a mark
        // of its own. Zero is the counter time of the timeline's time 0.
        LONGLONG FirstPacketTime = 0;
        int AfterFirstPacket = 0;
        LONGLONG Zero = 0;
        for (auto _ : State)
        {
            // The first packet of a null sink's monitor comes about 2 s late: time from there on.
            bool Measuring = false;
            double CpuAtStart = 0;
            const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(14);
            auto MeasureEnd = End;
            while (std::chrono::steady_clock::now() < MeasureEnd)
            {
                // Blocks until the next event: the loop costs one wake-up per sample.
                winrt::com_ptr<IMFMediaEvent> Event;
                if (Stream->GetEvent(0, Event.put()) != S_OK)
                    break;
                const LONGLONG Delivered = CounterNow();
                MediaEventType Type = MEUnknown;
                Event->GetType(&Type);
                if (Type != MEMediaSample)
                    continue;
                PROPVARIANT Value;
                PropVariantInit(&Value);
                Event->GetValue(&Value);
                winrt::com_ptr<IMFSample> Sample = winrt::com_ptr<IUnknown>(Value.punkVal, winrt::take_ownership_from_abi).as<IMFSample>();
                Stream->RequestSample(nullptr);
                LONGLONG Time = 0, Duration = 0;
                Sample->GetSampleTime(&Time);
                Sample->GetSampleDuration(&Duration);
                UINT32 Marked = 0;
                if (SUCCEEDED(Sample->GetUINT32(MFSampleExtension_Discontinuity, &Marked)) && Marked)
                    FirstPacketTime = Time;
                if (FirstPlayed < 0)
                {
                    if (!FirstPositionTime(*Capture, FirstPlayed))
                        continue;
                    Capture.reset(); // the trace is read once
                }
                // The packet traced comes with this sample or the next (after the gap before it).
                if (AfterFirstPacket < 2)
                {
                    if (++AfterFirstPacket == 2)
                        Zero = FirstPlayed - FirstPacketTime;
                    continue;
                }
                if (!Measuring)
                {
                    Measuring = true;
                    CpuAtStart = ProcessCpuSeconds();
                    MeasureEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    continue;
                }
                AudioSeconds += Duration / 1e7;
                // On a continuous timeline the sample's first frame was played at the
                // timeline's zero plus the sample's time.
                Latencies.push_back((Delivered - (Zero + Time)) / 1e4);
            }
            CpuSeconds += ProcessCpuSeconds() - CpuAtStart;
        }
        Source->Stop();
        Source->Shutdown();
        Source->ReleaseOperationCallback();
        MFShutdown();
        std::sort(Latencies.begin(), Latencies.end());
        State.counters["AudioSeconds"] = AudioSeconds;
        State.counters["CpuPercentOfCore"] = AudioSeconds > 0 ? 100 * CpuSeconds / AudioSeconds : 0;
        if (!Latencies.empty())
        {
            State.counters["LatencyMedianMs"] = Latencies[Latencies.size() / 2];
            State.counters["LatencyP99Ms"] = Latencies[Latencies.size() * 99 / 100];
            State.counters["LatencyMaxMs"] = Latencies.back();
        }
    }
    BENCHMARK(LoopbackAudio_Stream)->Iterations(1)->Unit(benchmark::kSecond);

    void LoopbackAudio_Pacing(benchmark::State& State)
    {
        MFStartup(MF_VERSION, MFSTARTUP_FULL);
        DWORD Task = 0, Queue = 0;
        MFLockSharedWorkQueue(L"Capture", 0, &Task, &Queue);
        HANDLE Timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        std::atomic<int> Expiries{0};
        std::atomic<bool> Running{true};
        winrt::com_ptr<MF::AsyncCallback> Callback;
        auto Arm = [&] {
            winrt::com_ptr<IMFAsyncResult> Result = Callback->CreateAsyncResult(nullptr, nullptr);
            MFWORKITEM_KEY Key = 0;
            MFPutWaitingWorkItem(Timer, 0, Result.get(), &Key);
        };
        Callback = winrt::make_self<MF::AsyncCallback>(
            [&](MF::AsyncCallback*, IMFAsyncResult*) {
                ++Expiries;
                if (Running)
                    Arm();
            },
            Queue);
        LARGE_INTEGER Due;
        Due.QuadPart = -50000;
        SetWaitableTimer(Timer, &Due, 5, nullptr, nullptr, FALSE);
        Arm();
        double CpuSeconds = 0;
        for (auto _ : State)
        {
            const double Start = ProcessCpuSeconds();
            std::this_thread::sleep_for(std::chrono::seconds(10));
            CpuSeconds = ProcessCpuSeconds() - Start;
        }
        Running = false;
        CancelWaitableTimer(Timer);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CloseHandle(Timer);
        MFUnlockWorkQueue(Queue);
        MFShutdown();
        State.counters["Expiries"] = Expiries.load();
        State.counters["CpuPercentOfCore"] = 100 * CpuSeconds / 10;
    }
    BENCHMARK(LoopbackAudio_Pacing)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
