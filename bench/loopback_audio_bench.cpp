// The loopback audio stream's cost and latency on the process's audio backend (the virtual
// endpoint, or PulseAudio under scripts/with-pulseaudio.sh, which plays nothing: the null
// sink's monitor delivers silence at full rate all the same):
//   LoopbackAudio_Pacing: the same CPU share for the stream's pacing alone, a waitable timer
//     at half the device period re-armed as a waiting work item on the "Capture" queue,
//     which is the floor of the stream's cost on this platform.
//   LoopbackAudio_Stream: CPU time of the whole process per second of audio delivered, as
//     a share of one core, and how long after a packet's first frame was played (by the
//     server's timing) its sample came out of the stream. The session's part is a thread
//     blocked in GetEvent that keeps four requests outstanding.
//   LoopbackAudio_StreamAsync: the same with the session's part reading events as the media
//     session does, with BeginGetEvent and a callback on a work queue.
// Both also count the context switches of the process, per 10 s of audio.
#include <Common/AsyncCallback.h>
#include <LoopbackAudioMediaSource/Stream.h>

#include <standin/testing/debug_output.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <ctime>
#include <regex>
#include <sys/resource.h>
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

    // Voluntary and involuntary context switches of every thread of the process so far.
    double ProcessSwitches()
    {
        rusage Usage{};
        getrusage(RUSAGE_SELF, &Usage);
        return double(Usage.ru_nvcsw + Usage.ru_nivcsw);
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

    // What the session's side does with the stream's events: each sample is answered with a
    // new request, and from the first packet on its latency is taken.
    class SampleConsumer
    {
    public:
        explicit SampleConsumer(IMFMediaStream* Stream) : m_Stream(Stream), m_Capture(std::make_unique<Standin::Testing::DebugOutputCapture>()) {}

        void OnEvent(IMFMediaEvent* Event)
        {
            const LONGLONG Delivered = CounterNow();
            MediaEventType Type = MEUnknown;
            Event->GetType(&Type);
            if (Type != MEMediaSample)
                return;
            PROPVARIANT Value;
            PropVariantInit(&Value);
            Event->GetValue(&Value);
            winrt::com_ptr<IMFSample> Sample = winrt::com_ptr<IUnknown>(Value.punkVal, winrt::take_ownership_from_abi).as<IMFSample>();
            m_Stream->RequestSample(nullptr);
            LONGLONG Time = 0, Duration = 0;
            Sample->GetSampleTime(&Time);
            Sample->GetSampleDuration(&Duration);
            UINT32 Marked = 0;
            if (SUCCEEDED(Sample->GetUINT32(MFSampleExtension_Discontinuity, &Marked)) && Marked)
                m_FirstPacketTime = Time;
            if (m_FirstPlayed < 0)
            {
                if (!FirstPositionTime(*m_Capture, m_FirstPlayed))
                    return;
                m_Capture.reset(); // the trace is read once
            }
            // The packet traced comes with this sample or the next (after the gap before it).
            if (m_AfterFirstPacket < 2)
            {
                if (++m_AfterFirstPacket == 2)
                    m_Zero = m_FirstPlayed - m_FirstPacketTime;
                return;
            }
            if (!m_Measuring.load())
            {
                m_CpuAtStart = ProcessCpuSeconds();
                m_SwitchesAtStart = ProcessSwitches();
                m_Measuring = true;
                return;
            }
            if (m_Done.load())
                return;
            m_AudioSeconds += Duration / 1e7;
            // On a continuous timeline the sample's first frame was played at the
            // timeline's zero plus the sample's time.
            m_Latencies.push_back((Delivered - (m_Zero + Time)) / 1e4);
        }

        bool Measuring() const { return m_Measuring.load(); }
        void Finish()
        {
            m_CpuSeconds = ProcessCpuSeconds() - m_CpuAtStart;
            m_Switches = ProcessSwitches() - m_SwitchesAtStart;
            m_Done = true;
        }

        void Report(benchmark::State& State)
        {
            std::sort(m_Latencies.begin(), m_Latencies.end());
            State.counters["AudioSeconds"] = m_AudioSeconds;
            State.counters["CpuPercentOfCore"] = m_AudioSeconds > 0 ? 100 * m_CpuSeconds / m_AudioSeconds : 0;
            State.counters["SwitchesPer10s"] = m_AudioSeconds > 0 ? 10 * m_Switches / m_AudioSeconds : 0;
            if (!m_Latencies.empty())
            {
                State.counters["LatencyMedianMs"] = m_Latencies[m_Latencies.size() / 2];
                State.counters["LatencyP99Ms"] = m_Latencies[m_Latencies.size() * 99 / 100];
                State.counters["LatencyMaxMs"] = m_Latencies.back();
            }
        }

    private:
        IMFMediaStream* const m_Stream;
        std::unique_ptr<Standin::Testing::DebugOutputCapture> m_Capture;
        LONGLONG m_FirstPlayed = -1;
        // The first packet's sample is the last one marked discontinuous: silence before
        // it (from the stream's start, when it came late) begins the timeline with a mark
        // of its own. Zero is the counter time of the timeline's time 0.
        LONGLONG m_FirstPacketTime = 0;
        int m_AfterFirstPacket = 0;
        LONGLONG m_Zero = 0;
        std::atomic<bool> m_Measuring{false};
        std::atomic<bool> m_Done{false};
        double m_CpuAtStart = 0;
        double m_CpuSeconds = 0;
        double m_SwitchesAtStart = 0;
        double m_Switches = 0;
        double m_AudioSeconds = 0;
        std::vector<double> m_Latencies;
    };

    // A started loopback source of the process's audio backend and its stream, with four
    // requests outstanding.
    struct StartedSource
    {
        winrt::com_ptr<LoopbackAudioMediaSource> Source;
        winrt::com_ptr<IMFMediaStream> Stream;

        StartedSource()
        {
            MFStartup(MF_VERSION, MFSTARTUP_FULL);
            winrt::com_ptr<IMMDevice> Device = LoopbackAudioMediaSource::GetDefaultAudioDevice();
            Source = winrt::make_self<LoopbackAudioMediaSource>(Device.get());
            winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
            Source->CreatePresentationDescriptor(Descriptor.put());
            PROPVARIANT Position;
            PropVariantInit(&Position);
            Source->Start(Descriptor.get(), nullptr, &Position);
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
        }

        void Request()
        {
            for (int Index = 0; Index < 4; ++Index)
                Stream->RequestSample(nullptr);
        }

        ~StartedSource()
        {
            Source->Stop();
            Source->Shutdown();
            Source->ReleaseOperationCallback();
            MFShutdown();
        }
    };

    // The first packet of a null sink's monitor comes about 2 s late: time from there on.
    constexpr auto FirstPacketPatience = std::chrono::seconds(4);
    constexpr auto Measured = std::chrono::seconds(10);

    // The session's part as a thread blocked in GetEvent: one wake-up per sample.
    void LoopbackAudio_Stream(benchmark::State& State)
    {
        StartedSource Started;
        SampleConsumer Consumer(Started.Stream.get());
        Started.Request();
        for (auto _ : State)
        {
            auto MeasureEnd = std::chrono::steady_clock::now() + FirstPacketPatience + Measured;
            bool Measuring = false;
            while (std::chrono::steady_clock::now() < MeasureEnd)
            {
                winrt::com_ptr<IMFMediaEvent> Event;
                if (Started.Stream->GetEvent(0, Event.put()) != S_OK)
                    break;
                Consumer.OnEvent(Event.get());
                if (!Measuring && Consumer.Measuring())
                {
                    Measuring = true;
                    MeasureEnd = std::chrono::steady_clock::now() + Measured;
                }
            }
            Consumer.Finish();
        }
        Consumer.Report(State);
    }
    BENCHMARK(LoopbackAudio_Stream)->Iterations(1)->Unit(benchmark::kSecond);

    // The session's part as the media session reads a stream: BeginGetEvent with a callback
    // on the multithreaded work queue, which asks for the next event when it is done.
    void LoopbackAudio_StreamAsync(benchmark::State& State)
    {
        StartedSource Started;
        SampleConsumer Consumer(Started.Stream.get());
        std::atomic<bool> Reading{true};
        winrt::com_ptr<MF::AsyncCallback> Reader = winrt::make_self<MF::AsyncCallback>(
            [&](MF::AsyncCallback* Self, IMFAsyncResult* Result) {
                winrt::com_ptr<IMFMediaEvent> Event;
                if (FAILED(Started.Stream->EndGetEvent(Result, Event.put())))
                    return;
                Consumer.OnEvent(Event.get());
                if (Reading)
                    Started.Stream->BeginGetEvent(Self, nullptr);
            },
            MFASYNC_CALLBACK_QUEUE_MULTITHREADED);
        Started.Stream->BeginGetEvent(Reader.get(), nullptr);
        Started.Request();
        for (auto _ : State)
        {
            const auto Patience = std::chrono::steady_clock::now() + FirstPacketPatience;
            while (!Consumer.Measuring() && std::chrono::steady_clock::now() < Patience)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(Measured);
            Consumer.Finish();
        }
        Reading = false;
        Started.Source->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the last callback returns
        Consumer.Report(State);
    }
    BENCHMARK(LoopbackAudio_StreamAsync)->Iterations(1)->Unit(benchmark::kSecond);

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
