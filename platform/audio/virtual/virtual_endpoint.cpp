#include "audio/virtual/virtual_endpoint.h"

#include <kernel/time/clock.h>
#include <standin/testing/clock.h>
#include <mfapi.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Standin::Audio::Virtual
{
    namespace
    {
        LONGLONG CounterNow()
        {
            LARGE_INTEGER Counter{};
            QueryPerformanceCounter(&Counter);
            LARGE_INTEGER Frequency{};
            QueryPerformanceFrequency(&Frequency);
            return MFllMulDiv(Counter.QuadPart, TicksPerSecond, Frequency.QuadPart, 0);
        }

        // Real-time pacing without a thread: on each look, the packets whose period has
        // ended since the start are made (unscripted); a script's packets come as queued.
        class VirtualCapture final : public Capture
        {
        public:
            VirtualCapture()
                : m_Queue(std::make_shared<PacketQueue>(SampleRate)), m_Running(std::make_shared<bool>(false))
            {
                Control& State = TheControl();
                std::lock_guard Lock(State.Mutex);
                for (size_t Index = State.Queues.size(); Index-- > 0;)
                {
                    if (State.Queues[Index].expired())
                    {
                        State.Queues.erase(State.Queues.begin() + static_cast<std::ptrdiff_t>(Index));
                        State.RunningFlags.erase(State.RunningFlags.begin() + static_cast<std::ptrdiff_t>(Index));
                    }
                }
                State.Queues.push_back(m_Queue);
                State.RunningFlags.push_back(m_Running);
                m_Scripted = State.Scripted;
            }

            HRESULT Start() override
            {
                std::lock_guard Lock(TheControl().Mutex);
                // Positions go on from where a stop left them; the first packet after a start
                // is a discontinuity.
                m_StartTime = CounterNow() - static_cast<LONGLONG>(m_Made) * Period;
                m_Discontinuity = true;
                *m_Running = true;
                return S_OK;
            }

            HRESULT Stop() override
            {
                std::lock_guard Lock(TheControl().Mutex);
                *m_Running = false;
                return S_OK;
            }

            HRESULT Peek(const Packet*& Next) override
            {
                {
                    std::lock_guard Lock(TheControl().Mutex);
                    if (TheControl().Removed)
                        m_Queue->Invalidate();
                    else if (!m_Scripted && *m_Running)
                        MakeDuePackets();
                }
                return m_Queue->Peek(Next);
            }

            void Pop() override
            {
                m_Queue->Pop();
            }

        private:
            void MakeDuePackets()
            {
                const LONGLONG Elapsed = CounterNow() - m_StartTime;
                if (Elapsed < 0)
                    return;
                const UINT64 Due = static_cast<UINT64>(Elapsed / Period);
                // A reader more than a second behind loses the oldest: make only the last second.
                if (Due > m_Made + 100)
                {
                    m_Made = Due - 100;
                    m_Discontinuity = true;
                }
                const Scene Playing = TheScene();
                for (; m_Made < Due; ++m_Made)
                {
                    // A pause of all sound: the engine has nothing to mix, so the loopback
                    // client gets no packets while the device position goes on.
                    if (Playing == Scene::CuePause && m_Made >= 500 && m_Made < 1500)
                        continue;
                    Packet Made;
                    Made.Frames = PeriodFrames;
                    Made.Position = m_Made * PeriodFrames;
                    Made.PositionTime = static_cast<UINT64>(m_StartTime + static_cast<LONGLONG>(m_Made) * Period);
                    Made.Flags = m_Discontinuity ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
                    m_Discontinuity = false;
                    if (Playing == Scene::Tone)
                        FillTone(Made);
                    else
                        FillCue(Made);
                    m_Queue->Push(std::move(Made));
                }
            }

            std::shared_ptr<PacketQueue> m_Queue;
            std::shared_ptr<bool> m_Running;
            bool m_Scripted = false;
            LONGLONG m_StartTime = 0;
            UINT64 m_Made = 0;
            bool m_Discontinuity = true;
        };

        class VirtualEndpoint final : public Endpoint
        {
        public:
            std::wstring Identifier() const override
            {
                return L"{0.0.0.00000000}.{virtual-speakers}";
            }
            std::wstring FriendlyName() const override
            {
                return L"Virtual Speakers";
            }
            WAVEFORMATEXTENSIBLE MixFormat() const override
            {
                return FloatFormat(Channels, SampleRate, 0x3); // front left, front right
            }
            REFERENCE_TIME DefaultPeriod() const override
            {
                return Period;
            }
            REFERENCE_TIME MinimumPeriod() const override
            {
                return 30000;
            }
            HRESULT ActivationResult() const override
            {
                std::lock_guard Lock(TheControl().Mutex);
                return TheControl().ActivationResult;
            }
            HRESULT OpenLoopback(std::unique_ptr<Capture>& Opened) override
            {
                LONGLONG Delay = 0;
                {
                    std::lock_guard Lock(TheControl().Mutex);
                    if (TheControl().Removed)
                        return AUDCLNT_E_DEVICE_INVALIDATED;
                    Delay = TheControl().OpeningDelay;
                }
                if (Delay)
                    Testing::AdvanceFakeClock(Delay);
                Opened = std::make_unique<VirtualCapture>();
                return S_OK;
            }
        };

        class VirtualAudioBackend final : public AudioBackend
        {
        public:
            const wchar_t* Name() const override
            {
                return L"virtual";
            }
            HRESULT DefaultRenderEndpoint(std::shared_ptr<Endpoint>& Found) override
            {
                std::lock_guard Lock(TheControl().Mutex);
                if (TheControl().Removed)
                    return E_NOTFOUND;
                Found = std::make_shared<VirtualEndpoint>();
                return S_OK;
            }
        };
    } // namespace

    Control& TheControl()
    {
        static Control* State = new Control; // used by captures until the process ends
        return *State;
    }

    float Sample(UINT64 Position)
    {
        constexpr UINT32 CycleFrames = SampleRate / 1000; // 48 frames a cycle of 1 kHz
        // One cycle, computed once: a packet of the tone costs no sine per frame.
        static const auto Cycle = [] {
            constexpr double Pi = 3.14159265358979323846;
            std::array<float, CycleFrames> Values{};
            for (UINT32 Phase = 0; Phase < CycleFrames; ++Phase)
                Values[Phase] = static_cast<float>(0.5 * std::sin(2.0 * Pi * static_cast<double>(Phase) / CycleFrames));
            return Values;
        }();
        if (Position % SampleRate >= SampleRate / 2)
            return 0.0f;
        return Cycle[Position % CycleFrames];
    }

    Scene TheScene()
    {
        static const Scene Chosen = [] {
            const char* Value = std::getenv("CORVISTO_VIRTUAL_SCENE");
            if (Value && std::strcmp(Value, "cue") == 0)
                return Scene::Cue;
            if (Value && std::strcmp(Value, "cue-pause") == 0)
                return Scene::CuePause;
            return Scene::Tone;
        }();
        return Chosen;
    }

    void FillCue(Packet& Filled)
    {
        constexpr double Pi = 3.14159265358979323846;
        Filled.Data.assign(static_cast<size_t>(Filled.Frames) * Channels * sizeof(float), 0);
        bool Silent = true;
        float* Samples = reinterpret_cast<float*>(Filled.Data.data());
        for (UINT32 Frame = 0; Frame < Filled.Frames; ++Frame)
        {
            // The frame's time on the performance counter, in 100 ns units.
            const UINT64 Time = Filled.PositionTime + MFllMulDiv(Frame, TicksPerSecond, SampleRate, 0);
            if (Time % TicksPerSecond >= TicksPerSecond / 10)
                continue;
            const UINT64 Phase = (Filled.Position + Frame) % (SampleRate / 1000);
            const float Value = static_cast<float>(0.5 * std::sin(2.0 * Pi * static_cast<double>(Phase) / (SampleRate / 1000)));
            Silent = false;
            for (WORD Channel = 0; Channel < Channels; ++Channel)
                Samples[Frame * Channels + Channel] = Value;
        }
        if (Silent)
            Filled.Flags |= AUDCLNT_BUFFERFLAGS_SILENT;
    }

    void FillTone(Packet& Filled)
    {
        Filled.Data.assign(static_cast<size_t>(Filled.Frames) * Channels * sizeof(float), 0);
        if (Filled.Flags & AUDCLNT_BUFFERFLAGS_SILENT)
            return;
        bool Silent = true;
        float* Samples = reinterpret_cast<float*>(Filled.Data.data());
        for (UINT32 Frame = 0; Frame < Filled.Frames; ++Frame)
        {
            const float Value = Sample(Filled.Position + Frame);
            Silent = Silent && Value == 0.0f;
            for (WORD Channel = 0; Channel < Channels; ++Channel)
                Samples[Frame * Channels + Channel] = Value;
        }
        // A packet of nothing but silence is flagged so, as an endpoint's engine does.
        if (Silent)
            Filled.Flags |= AUDCLNT_BUFFERFLAGS_SILENT;
    }
} // namespace Standin::Audio::Virtual

namespace Standin::Audio
{
    AudioBackend& VirtualBackend()
    {
        static Virtual::VirtualAudioBackend* Backend = new Virtual::VirtualAudioBackend;
        return *Backend;
    }
} // namespace Standin::Audio
