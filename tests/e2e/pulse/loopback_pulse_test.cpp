// The loopback audio source on a real PulseAudio server (scripts/with-pulseaudio.sh starts
// one with the null sink "corvisto_null" as its default): the tone played into the sink
// comes out of the stream, on a timeline without gaps or overlaps, and a sink that goes
// away mid-stream ends reading with MENonFatalError; and the capture client stamps a burst
// with the time the server says it was heard.
#include <LoopbackAudioMediaSource/Stream.h>

#include <Common/MediaBufferLock.h>

#include "burst_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
    constexpr LONGLONG Period = 100'000;

    // A program run for the test, ended with it.
    class Child
    {
    public:
        explicit Child(std::vector<std::string> Arguments)
        {
            std::vector<char*> Argv;
            for (std::string& Argument : Arguments)
                Argv.push_back(Argument.data());
            Argv.push_back(nullptr);
            if (posix_spawnp(&m_Pid, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0)
                m_Pid = -1;
        }
        ~Child()
        {
            if (m_Pid > 0)
            {
                kill(m_Pid, SIGTERM);
                waitpid(m_Pid, nullptr, 0);
            }
        }
        bool Started() const
        {
            return m_Pid > 0;
        }

    private:
        pid_t m_Pid = -1;
    };

    int RunShell(const std::string& Command)
    {
        return std::system(Command.c_str());
    }

    // The sample rate of corvisto_null as the server lists it (44100 Hz on PulseAudio,
    // 48000 Hz on PipeWire).
    unsigned SinkRate()
    {
        FILE* Listing = popen("pactl list short sinks", "r");
        if (!Listing)
            return 0;
        char Line[512];
        unsigned Rate = 0;
        while (fgets(Line, sizeof(Line), Listing))
        {
            const std::string Text = Line;
            const size_t Hz = Text.find("Hz");
            if (Text.find("corvisto_null") == std::string::npos || Hz == std::string::npos)
                continue;
            size_t Start = Hz;
            while (Start > 0 && std::isdigit(static_cast<unsigned char>(Text[Start - 1])))
                --Start;
            Rate = static_cast<unsigned>(std::stoul(Text.substr(Start, Hz - Start)));
        }
        pclose(Listing);
        return Rate;
    }

    // A 16-bit stereo WAV file of a 1 kHz tone.
    std::string WriteTone(double Seconds)
    {
        char Path[] = "/tmp/corvisto-tone-XXXXXX.wav";
        const int File = mkstemps(Path, 4);
        EXPECT_GE(File, 0);
        const uint32_t Rate = 48000;
        const uint32_t Frames = static_cast<uint32_t>(Seconds * Rate);
        std::vector<int16_t> Data(static_cast<size_t>(Frames) * 2);
        for (uint32_t Frame = 0; Frame < Frames; ++Frame)
            Data[Frame * 2] = Data[Frame * 2 + 1] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * Frame / Rate));
        auto Put32 = [](std::string& Out, uint32_t Value) { Out.append(reinterpret_cast<const char*>(&Value), 4); };
        auto Put16 = [](std::string& Out, uint16_t Value) { Out.append(reinterpret_cast<const char*>(&Value), 2); };
        std::string Header = "RIFF";
        Put32(Header, 36 + static_cast<uint32_t>(Data.size() * 2));
        Header += "WAVEfmt ";
        Put32(Header, 16);
        Put16(Header, 1);
        Put16(Header, 2);
        Put32(Header, Rate);
        Put32(Header, Rate * 4);
        Put16(Header, 4);
        Put16(Header, 16);
        Header += "data";
        Put32(Header, static_cast<uint32_t>(Data.size() * 2));
        EXPECT_EQ(write(File, Header.data(), Header.size()), static_cast<ssize_t>(Header.size()));
        EXPECT_EQ(write(File, Data.data(), Data.size() * 2), static_cast<ssize_t>(Data.size() * 2));
        close(File);
        return Path;
    }

    // The power of Frequency in the signal, relative to its length (Goertzel).
    double Power(const std::vector<float>& Signal, double Frequency, double Rate)
    {
        const double Coefficient = 2 * std::cos(2 * M_PI * Frequency / Rate);
        double Previous = 0, BeforePrevious = 0;
        for (float Value : Signal)
        {
            const double Current = Value + Coefficient * Previous - BeforePrevious;
            BeforePrevious = Previous;
            Previous = Current;
        }
        return (Previous * Previous + BeforePrevious * BeforePrevious - Coefficient * Previous * BeforePrevious) / Signal.size();
    }

    struct Delivered
    {
        LONGLONG Time = 0;
        LONGLONG Duration = 0;
        bool Discontinuity = false;
        std::vector<float> Left; // the first channel
    };

    class PulseLoopbackTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
            m_Device = LoopbackAudioMediaSource::GetDefaultAudioDevice();
            m_Source = winrt::make_self<LoopbackAudioMediaSource>(m_Device.get());
            winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
            ASSERT_EQ(m_Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
            BOOL Selected = FALSE;
            winrt::com_ptr<IMFStreamDescriptor> Stream;
            Descriptor->GetStreamDescriptorByIndex(0, &Selected, Stream.put());
            winrt::com_ptr<IMFMediaTypeHandler> Handler;
            Stream->GetMediaTypeHandler(Handler.put());
            winrt::com_ptr<IMFMediaType> Type;
            Handler->GetCurrentMediaType(Type.put());
            Type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &m_Rate);
            Type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &m_Channels);
            PROPVARIANT Position;
            PropVariantInit(&Position);
            ASSERT_EQ(m_Source->Start(Descriptor.get(), nullptr, &Position), S_OK);
            for (;;)
            {
                std::optional<MediaEventType> Type = NextSourceEvent();
                ASSERT_TRUE(Type) << "the source did not start";
                if (*Type == MESourceStarted)
                    break;
            }
            ASSERT_TRUE(m_Stream);
        }

        // A new record stream of a null sink's monitor gets its first data about 2 s late.
        void AwaitFirstSamples(std::vector<Delivered>& Samples)
        {
            for (int Attempt = 0; Attempt < 50 && Samples.empty(); ++Attempt)
                ASSERT_FALSE(Collect(0.1, Samples));
            ASSERT_FALSE(Samples.empty()) << "no sample came within 5 s";
        }

        void TearDown() override
        {
            if (m_Source)
            {
                m_Source->Shutdown();
                m_Source->ReleaseOperationCallback();
            }
            m_Stream = nullptr;
            m_Source = nullptr;
            MFShutdown();
        }

        std::optional<MediaEventType> NextSourceEvent()
        {
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < Deadline)
            {
                winrt::com_ptr<IMFMediaEvent> Event;
                if (m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()) == S_OK)
                {
                    MediaEventType Type = MEUnknown;
                    Event->GetType(&Type);
                    PROPVARIANT Value;
                    PropVariantInit(&Value);
                    Event->GetValue(&Value);
                    if (Type == MENewStream && Value.vt == VT_UNKNOWN)
                        m_Stream = winrt::com_ptr<IUnknown>(Value.punkVal, winrt::take_ownership_from_abi).as<IMFMediaStream>();
                    else
                        PropVariantClear(&Value);
                    return Type;
                }
                usleep(1000);
            }
            return std::nullopt;
        }

        // Keeps four requests outstanding and collects the samples for Seconds of real
        // time; stops early at an error event, which it returns.
        std::optional<HRESULT> Collect(double Seconds, std::vector<Delivered>& Samples)
        {
            for (int Index = 0; Index < 4 - m_Outstanding; ++Index)
                EXPECT_EQ(m_Stream->RequestSample(nullptr), S_OK);
            m_Outstanding = 4;
            const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
            while (std::chrono::steady_clock::now() < End)
            {
                winrt::com_ptr<IMFMediaEvent> Event;
                if (m_Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()) != S_OK)
                {
                    usleep(1000);
                    continue;
                }
                MediaEventType Type = MEUnknown;
                Event->GetType(&Type);
                HRESULT Status = S_OK;
                Event->GetStatus(&Status);
                if (Type == MENonFatalError || Type == MEError)
                    return Status;
                if (Type != MEMediaSample)
                    continue;
                PROPVARIANT Value;
                PropVariantInit(&Value);
                Event->GetValue(&Value);
                winrt::com_ptr<IMFSample> Sample = winrt::com_ptr<IUnknown>(Value.punkVal, winrt::take_ownership_from_abi).as<IMFSample>();
                Delivered Each;
                Sample->GetSampleTime(&Each.Time);
                Sample->GetSampleDuration(&Each.Duration);
                UINT32 Flag = 0;
                Each.Discontinuity = SUCCEEDED(Sample->GetUINT32(MFSampleExtension_Discontinuity, &Flag)) && Flag;
                winrt::com_ptr<IMFMediaBuffer> Buffer;
                Sample->ConvertToContiguousBuffer(Buffer.put());
                MF::MediaBufferLock Locked(Buffer.get());
                const auto* Floats = reinterpret_cast<const float*>(Locked.m_Data);
                for (size_t Index = 0; Index < Locked.m_DataSize / sizeof(float); Index += m_Channels)
                    Each.Left.push_back(Floats[Index]);
                Samples.push_back(std::move(Each));
                EXPECT_EQ(m_Stream->RequestSample(nullptr), S_OK);
            }
            return std::nullopt;
        }

        // The tone is there: 1 kHz stands far above 1.5 kHz and the signal is loud.
        void ExpectTone(const std::vector<Delivered>& Samples, size_t From, size_t To)
        {
            std::vector<float> Signal;
            for (size_t Index = From; Index < To && Index < Samples.size(); ++Index)
                Signal.insert(Signal.end(), Samples[Index].Left.begin(), Samples[Index].Left.end());
            ASSERT_GT(Signal.size(), m_Rate / 2u);
            const double Tone = Power(Signal, 1000, m_Rate);
            const double Other = Power(Signal, 1500, m_Rate);
            EXPECT_GT(Tone, 1000 * Other) << "1 kHz " << Tone << ", 1.5 kHz " << Other;
            EXPECT_GT(Tone, 1.0) << "too quiet";
        }

        winrt::com_ptr<IMMDevice> m_Device;
        winrt::com_ptr<LoopbackAudioMediaSource> m_Source;
        winrt::com_ptr<IMFMediaStream> m_Stream;
        UINT32 m_Rate = 0;
        UINT32 m_Channels = 0;
        int m_Outstanding = 0;
    };
} // namespace

TEST(PulseLoopbackEndpointTest, TheDefaultSinkIsTheRenderEndpoint)
{
    winrt::com_ptr<IMMDevice> Device = LoopbackAudioMediaSource::GetDefaultAudioDevice();
    EXPECT_EQ(LoopbackAudioMediaSource::GetDeviceIdentifier(Device.get()), L"corvisto_null");
    EXPECT_EQ(LoopbackAudioMediaSource::GetDeviceFriendlyName(Device.get()), L"Corvisto-Null-Output");
    winrt::com_ptr<IAudioClient> Client;
    ASSERT_EQ(Device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, Client.put_void()), S_OK);
    WAVEFORMATEX* Format = nullptr;
    ASSERT_EQ(Client->GetMixFormat(&Format), S_OK);
    EXPECT_EQ(Format->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(Format->wBitsPerSample, 32);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEXTENSIBLE*>(Format)->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(Format->nChannels, 2);
    EXPECT_EQ(Format->nSamplesPerSec, SinkRate()); // the null sink's own rate
    CoTaskMemFree(Format);
    REFERENCE_TIME DefaultPeriod = 0;
    ASSERT_EQ(Client->GetDevicePeriod(&DefaultPeriod, nullptr), S_OK);
    EXPECT_EQ(DefaultPeriod, Period);
}

TEST_F(PulseLoopbackTest, TheTonePlayedComesOutOnAContinuousTimeline)
{
    const std::string Tone = WriteTone(14);
    Child Player({"paplay", Tone});
    ASSERT_TRUE(Player.Started());
    std::vector<Delivered> Samples;
    AwaitFirstSamples(Samples);
    EXPECT_FALSE(Collect(10.5, Samples));
    unlink(Tone.c_str());
    ASSERT_GT(Samples.size(), 1000u);
    EXPECT_EQ(Samples.front().Time, 0);
    EXPECT_TRUE(Samples.front().Discontinuity);
    // 10 s of it without a gap or an overlap of more than one period.
    LONGLONG Covered = 0;
    for (size_t Index = 1; Index < Samples.size(); ++Index)
    {
        const LONGLONG Expected = Samples[Index - 1].Time + Samples[Index - 1].Duration;
        ASSERT_LE(std::llabs(Samples[Index].Time - Expected), Period)
            << "sample " << Index << " at " << Samples[Index].Time << ", the one before ended at " << Expected;
        Covered += Samples[Index - 1].Duration;
    }
    EXPECT_GE(Covered, 95'000'000);
    // The tone, from its second second on (paplay takes a moment to start).
    ExpectTone(Samples, 200, Samples.size() - 50);
}

TEST_F(PulseLoopbackTest, ASinkUnloadedMidStreamEndsReadingWithANonFatalError)
{
    // Something plays: PipeWire's null sink delivers nothing otherwise.
    const std::string Tone = WriteTone(10);
    Child Player({"paplay", Tone});
    std::vector<Delivered> Samples;
    AwaitFirstSamples(Samples);
    EXPECT_FALSE(Collect(1.0, Samples));
    EXPECT_GT(Samples.size(), 50u);
    ASSERT_EQ(RunShell("pactl unload-module module-null-sink"), 0);
    std::optional<HRESULT> Error = Collect(5.0, Samples);
    ASSERT_TRUE(Error) << "no error event came";
    EXPECT_EQ(*Error, AUDCLNT_E_DEVICE_INVALIDATED);
    // Reading has ended: no further samples and no further errors.
    std::vector<Delivered> After;
    EXPECT_FALSE(Collect(0.5, After));
    EXPECT_TRUE(After.empty());
    EXPECT_EQ(m_Source->Stop(), S_OK);
    EXPECT_EQ(m_Source->Shutdown(), S_OK);
    unlink(Tone.c_str());
}

TEST_F(PulseLoopbackTest, ANewDefaultSinkLeavesTheStreamOnItsDevice)
{
    // Something plays first (PipeWire's null sink delivers nothing otherwise), and ends
    // before the default changes.
    const std::string Tone = WriteTone(10);
    std::optional<Child> Before(std::in_place, std::vector<std::string>{"paplay", Tone});
    std::vector<Delivered> Samples;
    AwaitFirstSamples(Samples);
    Before.reset();
    ASSERT_EQ(RunShell("pactl load-module module-null-sink sink_name=corvisto_other >/dev/null && pactl set-default-sink corvisto_other"), 0);
    Child Player({"paplay", "--device=corvisto_null", Tone});
    ASSERT_TRUE(Player.Started());
    std::vector<Delivered> After;
    EXPECT_FALSE(Collect(3.0, After));
    unlink(Tone.c_str());
    // The tone played into the old default after the change: the stream stayed there (the
    // new default plays nothing).
    ExpectTone(After, 100, After.size() - 20);
}

TEST(PulseLoopbackServerTest, AServerThatDiesInvalidatesTheDevice)
{
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    {
        winrt::com_ptr<IMMDevice> Device = LoopbackAudioMediaSource::GetDefaultAudioDevice();
        winrt::com_ptr<IAudioClient> Client;
        ASSERT_EQ(Device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, Client.put_void()), S_OK);
        WAVEFORMATEX* Format = nullptr;
        ASSERT_EQ(Client->GetMixFormat(&Format), S_OK);
        ASSERT_EQ(Client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, 0, Format, nullptr), S_OK);
        CoTaskMemFree(Format);
        winrt::com_ptr<IAudioCaptureClient> Capture;
        ASSERT_EQ(Client->GetService(IID_IAudioCaptureClient, Capture.put_void()), S_OK);
        ASSERT_EQ(Client->Start(), S_OK);
        const char* Server = std::getenv("CORVISTO_PULSE_PID");
        ASSERT_TRUE(Server);
        kill(std::atoi(Server), SIGKILL);
        HRESULT Result = S_OK;
        for (int Attempt = 0; Attempt < 500 && Result == S_OK; ++Attempt)
        {
            UINT32 Frames = 0;
            Result = Capture->GetNextPacketSize(&Frames);
            if (Result == S_OK && Frames)
            {
                BYTE* Data = nullptr;
                DWORD Flags = 0;
                Capture->GetBuffer(&Data, &Frames, &Flags, nullptr, nullptr);
                Capture->ReleaseBuffer(Frames);
            }
            usleep(10000);
        }
        EXPECT_EQ(Result, AUDCLNT_E_DEVICE_INVALIDATED);
    }
    MFShutdown();
}

namespace
{
    // The capture client of the default sink's loopback, read as packets come.
    class LoopbackReader
    {
    public:
        void Open()
        {
            winrt::com_ptr<IMMDevice> Device = LoopbackAudioMediaSource::GetDefaultAudioDevice();
            ASSERT_EQ(Device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, m_Client.put_void()), S_OK);
            WAVEFORMATEX* Format = nullptr;
            ASSERT_EQ(m_Client->GetMixFormat(&Format), S_OK);
            m_Rate = Format->nSamplesPerSec;
            m_Channels = Format->nChannels;
            ASSERT_EQ(m_Client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, 0, Format, nullptr), S_OK);
            CoTaskMemFree(Format);
            ASSERT_EQ(m_Client->GetService(IID_IAudioCaptureClient, m_Capture.put_void()), S_OK);
        }

        IAudioClient* Client() const
        {
            return m_Client.get();
        }

        struct Onset
        {
            LONGLONG Time = 0;          // performance-counter time of the first loud frame
            UINT64 FirstPosition = 0;   // of the first packet read
            DWORD FirstFlags = 0;
            LONGLONG FirstLateBy = 0;   // how long after its first frame was heard it was read
        };

        // Reads packets for Seconds; Then runs once the first packet has come. The onset is
        // the first frame louder than a quarter of full scale.
        template <typename Action>
        std::optional<Onset> Read(double Seconds, Action Then)
        {
            std::optional<Onset> Found;
            bool First = true;
            bool Loud = false;
            const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
            while (std::chrono::steady_clock::now() < End)
            {
                UINT32 Frames = 0;
                if (m_Capture->GetNextPacketSize(&Frames) != S_OK || Frames == 0)
                {
                    usleep(2000);
                    continue;
                }
                BYTE* Data = nullptr;
                DWORD Flags = 0;
                UINT64 Position = 0, PositionTime = 0;
                EXPECT_EQ(m_Capture->GetBuffer(&Data, &Frames, &Flags, &Position, &PositionTime), S_OK);
                const auto* Values = reinterpret_cast<const float*>(Data);
                if (First)
                {
                    LARGE_INTEGER Now{};
                    QueryPerformanceCounter(&Now);
                    Found.emplace();
                    Found->FirstPosition = Position;
                    Found->FirstFlags = Flags;
                    Found->FirstLateBy = Now.QuadPart - static_cast<LONGLONG>(PositionTime);
                    First = false;
                    Then();
                }
                for (UINT32 Frame = 0; Frame < Frames && !Loud; ++Frame)
                    if (std::fabs(Values[Frame * m_Channels]) > 0.25f)
                    {
                        Loud = true;
                        Found->Time = static_cast<LONGLONG>(PositionTime) + static_cast<LONGLONG>(Frame) * 10'000'000 / m_Rate;
                    }
                m_Capture->ReleaseBuffer(Frames);
            }
            if (Found && !Loud)
                Found->Time = -1;
            return Found;
        }

        // Reads what a stopped stream still holds from before its stop.
        void Drain()
        {
            UINT32 Frames = 0;
            while (m_Capture->GetNextPacketSize(&Frames) == S_OK && Frames)
            {
                BYTE* Data = nullptr;
                DWORD Flags = 0;
                ASSERT_EQ(m_Capture->GetBuffer(&Data, &Frames, &Flags, nullptr, nullptr), S_OK);
                m_Capture->ReleaseBuffer(Frames);
            }
        }

    private:
        winrt::com_ptr<IAudioClient> m_Client;
        winrt::com_ptr<IAudioCaptureClient> m_Capture;
        UINT32 m_Rate = 0;
        UINT32 m_Channels = 0;
    };
} // namespace

// The performance-counter time of a packet comes from an anchor placed at the first data
// of each start, which a null sink's monitor delivers up to two seconds late. A burst
// played by another client is stamped within 30 ms of when that client's own timing says
// it was heard: the sink renders in blocks of about 10 ms, the monitor delivers 10 ms
// fragments and both timing reports are good to the round trip to the server, so a right
// anchor lands within a few milliseconds, while a stale latency figure (a third of a
// second) or none at all (the whole wait for the first data) misses by far more. 30 ms is
// also within what a viewer takes as in sync (sound up to 45 ms early). After a stop and a
// new start, positions go on and the anchor is placed anew.
TEST(PulseLoopbackTimingTest, ABurstIsStampedWhenTheServerSaysItWasHeard)
{
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    {
        std::string Why;
        std::unique_ptr<PulseTest::BurstPlayer> Player = PulseTest::BurstPlayer::Open(Why);
        ASSERT_TRUE(Player) << Why;
        LoopbackReader Reader;
        ASSERT_NO_FATAL_FAILURE(Reader.Open());
        UINT64 LastPosition = 0;
        for (const char* Run : {"first start", "new start"})
        {
            SCOPED_TRACE(Run);
            ASSERT_EQ(Reader.Client()->Start(), S_OK);
            // The burst plays once data comes, after a pause (so that it is not in the first packet).
            auto PlayBurst = [&] {
                usleep(300'000);
                EXPECT_TRUE(Player->Play(0.2));
            };
            std::optional<LoopbackReader::Onset> Onset = Reader.Read(6.0, PlayBurst);
            ASSERT_TRUE(Onset) << "no packet came within 6 s";
            EXPECT_TRUE(Onset->FirstFlags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
            EXPECT_GE(Onset->FirstPosition, LastPosition) << "positions count on from the stream's start";
            LastPosition = Onset->FirstPosition;
            ASSERT_GT(Onset->Time, 0) << "the burst was not captured";
            const std::optional<int64_t> Heard = Player->HeardAt();
            ASSERT_TRUE(Heard) << "no timing report of the player";
            EXPECT_LE(std::llabs(Onset->Time - *Heard), 300'000)
                << "stamped " << (Onset->Time - *Heard) / 1e4 << " ms from when it was heard; the first packet was read "
                << Onset->FirstLateBy / 1e4 << " ms after its stamp";
            std::printf("%s: burst stamped %+.1f ms from when it was heard\n", Run, (Onset->Time - *Heard) / 1e4);
            ASSERT_EQ(Reader.Client()->Stop(), S_OK);
            Reader.Drain();
            usleep(1'000'000);
        }
    }
    MFShutdown();
}

// A sound server that stalls makes the stream miss frames: PipeWire's pulse server, held
// for a while, skips the graph cycles of the capture stream it missed, while the sink plays
// on. Stamps from the frame count alone would put every later frame that much early; the
// capture follows the server's timing and fills what was lost with silence, so a burst
// played a few seconds after the stall is still stamped when the player's timing says it
// was heard (PulseAudio, held the same way, loses nothing and renders on after it).
TEST(PulseLoopbackTimingTest, ABurstAfterTheServerStalledIsStampedWhenHeard)
{
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    {
        const char* Server = std::getenv("CORVISTO_PULSE_PID");
        ASSERT_TRUE(Server);
        const pid_t ServerPid = std::atoi(Server);
        std::string Why;
        std::unique_ptr<PulseTest::BurstPlayer> Player = PulseTest::BurstPlayer::Open(Why);
        ASSERT_TRUE(Player) << Why;
        LoopbackReader Reader;
        ASSERT_NO_FATAL_FAILURE(Reader.Open());
        ASSERT_EQ(Reader.Client()->Start(), S_OK);
        std::thread Stalls;
        bool Played = false;
        // Once data comes: three stalls of 150 ms, then the burst when the capture has had
        // the time to catch up (two timing reports, a second apart).
        auto StallThenPlay = [&] {
            Stalls = std::thread([&] {
                usleep(500'000);
                for (int Stall = 0; Stall < 3; ++Stall)
                {
                    kill(ServerPid, SIGSTOP);
                    usleep(150'000);
                    kill(ServerPid, SIGCONT);
                    usleep(300'000);
                }
                usleep(3'000'000);
                Played = Player->Play(0.2);
            });
        };
        std::optional<LoopbackReader::Onset> Onset = Reader.Read(7.5, StallThenPlay);
        if (Stalls.joinable())
            Stalls.join();
        ASSERT_TRUE(Onset) << "no packet came within 7.5 s";
        ASSERT_TRUE(Played);
        ASSERT_GT(Onset->Time, 0) << "the burst was not captured";
        const std::optional<int64_t> Heard = Player->HeardAt();
        ASSERT_TRUE(Heard) << "no timing report of the player";
        EXPECT_LE(std::llabs(Onset->Time - *Heard), 300'000) << "stamped " << (Onset->Time - *Heard) / 1e4 << " ms from when it was heard";
        std::printf("after three stalls of the server: burst stamped %+.1f ms from when it was heard\n", (Onset->Time - *Heard) / 1e4);
        ASSERT_EQ(Reader.Client()->Stop(), S_OK);
    }
    MFShutdown();
}
