// The fragmented MP4 sink: the events it gives under a clock, and the files it writes from
// the real encoders' output, read back by ffprobe and ffmpeg; a recording killed or stopped
// by a full disk stays readable up to its last complete fragment.
#include "codec_test.h"

#include <combaseapi.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

using namespace MediaTest;

namespace
{
    // A presentation clock that only keeps its state sinks; the test starts and stops them.
    class TestClock final : public IMFPresentationClock
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            *ppv = nullptr;
            if (riid != __uuidof(IUnknown) && riid != __uuidof(IMFPresentationClock) && riid != __uuidof(IMFClock))
                return E_NOINTERFACE;
            *ppv = this;
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG*, MFTIME*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetTimeSource(IMFPresentationTimeSource**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetTime(MFTIME*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink* pStateSink) override
        {
            m_Sinks.push_back(pStateSink);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink* pStateSink) override
        {
            std::erase_if(m_Sinks, [&](const ComRef<IMFClockStateSink>& Sink) { return Sink.Get() == pStateSink; });
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Start(LONGLONG Offset) override
        {
            for (auto& Sink : m_Sinks)
                EXPECT_HR(S_OK, Sink->OnClockStart(MFGetSystemTime(), Offset));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Stop() override
        {
            for (auto& Sink : m_Sinks)
                EXPECT_HR(S_OK, Sink->OnClockStop(MFGetSystemTime()));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }

        size_t SinkCount() const { return m_Sinks.size(); }

    private:
        std::vector<ComRef<IMFClockStateSink>> m_Sinks;
    };

    // The events a stream sink has queued, as their types.
    std::vector<MediaEventType> Events(IMFStreamSink* Stream, std::vector<HRESULT>* Statuses = nullptr,
                                       std::vector<PropVariant>* Values = nullptr)
    {
        std::vector<MediaEventType> Types;
        for (;;)
        {
            ComRef<IMFMediaEvent> Event;
            if (FAILED(Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put())))
                return Types;
            MediaEventType Type = MEUnknown;
            Event->GetType(&Type);
            Types.push_back(Type);
            HRESULT Status = S_OK;
            Event->GetStatus(&Status);
            if (Statuses)
                Statuses->push_back(Status);
            if (Values)
            {
                PropVariant Value;
                Event->GetValue(Value.put());
                Values->push_back(std::move(Value));
            }
        }
    }

    size_t CountOf(const std::vector<MediaEventType>& Types, MediaEventType Type) { return size_t(std::count(Types.begin(), Types.end(), Type)); }

    ComRef<IMFTransform> MakeTransform(const CLSID& Class, IMFMediaType* Input, IMFMediaType* Output)
    {
        ComRef<IMFTransform> Transform;
        EXPECT_HR(S_OK, CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform, Transform.PutVoid()));
        EXPECT_HR(S_OK, Transform->SetOutputType(0, Output, 0));
        EXPECT_HR(S_OK, Transform->SetInputType(0, Input, 0));
        return Transform;
    }

    ComRef<IMFTransform> MakeVideoEncoder(UINT32 Width, UINT32 Height, UINT32 BitRate)
    {
        MFT_REGISTER_TYPE_INFO Wanted = {MFMediaType_Video, MFVideoFormat_H264};
        IMFActivate** List = nullptr;
        UINT32 Count = 0;
        EXPECT_HR(S_OK, MFTEnum2(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ALL, nullptr, &Wanted, nullptr, &List, &Count));
        ComRef<IMFTransform> Encoder;
        if (Count > 0)
            EXPECT_HR(S_OK, List[0]->ActivateObject(IID_IMFTransform, Encoder.PutVoid()));
        for (UINT32 Index = 0; Index < Count; ++Index)
            List[Index]->Release();
        CoTaskMemFree(List);
        if (Encoder)
        {
            EXPECT_HR(S_OK, Encoder->SetOutputType(0, VideoType(MFVideoFormat_H264, Width, Height, BitRate).Get(), 0));
            EXPECT_HR(S_OK, Encoder->SetInputType(0, VideoType(MFVideoFormat_NV12, Width, Height).Get(), 0));
        }
        return Encoder;
    }

    struct Recording
    {
        UINT32 Width = 640, Height = 360, BitRate = 2000000;
        int Frames = 120;
        LONGLONG Start = 2 * kSecond; // the presentation time of the first frame and sound
        LONGLONG AudioLead = 0;       // how long before the first frame the sound starts
        LONGLONG SoundAfter = 0;      // how long the sound goes on after the last frame
        bool Finalize = true;
        bool KillAtEnd = false;
        HRESULT FirstFailure = S_OK;     // of ProcessSample
        MediaEventType FailureEvent = MEUnknown;
        HRESULT FinalizeResult = E_FAIL; // until the finalize completes
    };

    // Records through the real encoders into the sink as the media session would deliver:
    // video on the 60 Hz grid, sound in 10 ms packets from the same start.
    void Record(const std::wstring& Path, Recording& Item)
    {
        // The finalize completes through a work queue.
        ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
        struct Shutdown
        {
            ~Shutdown() { MFShutdown(); }
        } Started;
        ComRef<IMFByteStream> File;
        ASSERT_HR(S_OK, MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE, Path.c_str(), File.Put()));
        // The types as the recording gives them: no sequence header, no AAC user data.
        auto H264 = VideoType(MFVideoFormat_H264, Item.Width, Item.Height, Item.BitRate);
        auto Aac = AacType();
        ComRef<IMFMediaSink> Sink;
        ASSERT_HR(S_OK, MFCreateFMPEG4MediaSink(File.Get(), H264.Get(), Aac.Get(), Sink.Put()));
        ComRef<IMFStreamSink> Video, Audio;
        ASSERT_HR(S_OK, Sink->GetStreamSinkByIndex(0, Video.Put()));
        ASSERT_HR(S_OK, Sink->GetStreamSinkByIndex(1, Audio.Put()));
        TestClock Clock;
        ASSERT_HR(S_OK, Sink->SetPresentationClock(&Clock));
        Clock.Start(0);

        auto VideoEncoder = MakeVideoEncoder(Item.Width, Item.Height, Item.BitRate);
        ASSERT_TRUE(VideoEncoder);
        auto Pcm = AudioType(MFAudioFormat_PCM, 48000, 2, 16);
        auto AudioEncoder = MakeTransform(CLSID_AACMFTEncoder, Pcm.Get(), Aac.Get());
        auto Deliver = [&](IMFStreamSink* Stream, std::vector<ComRef<IMFSample>> Samples) {
            for (auto& Sample : Samples)
            {
                const HRESULT hr = Stream->ProcessSample(Sample.Get());
                if (FAILED(hr) && SUCCEEDED(Item.FirstFailure))
                {
                    Item.FirstFailure = hr;
                    std::vector<HRESULT> Statuses;
                    const auto Types = Events(Stream, &Statuses);
                    for (size_t Index = 0; Index < Types.size(); ++Index)
                        if (Types[Index] == MEError && Statuses[Index] == hr)
                            Item.FailureEvent = MEError;
                }
            }
        };
        int64_t AudioSent = 0;
        for (int Index = 0; Index < Item.Frames; ++Index)
        {
            auto Frame = Nv12Sample(Item.Width, Item.Height, Index);
            Frame->SetSampleTime(Item.Start + FrameTime(Index));
            Deliver(Video.Get(), Feed(VideoEncoder.Get(), Frame.Get()));
            // The sound up to the end of this frame.
            while (MFllMulDiv(AudioSent, kSecond, 48000, 0) < Item.AudioLead + FrameTime(Index + 1))
            {
                auto Sound = ToneSample(AudioSent, 480);
                Sound->SetSampleTime(Item.Start - Item.AudioLead + TimeOf(Sound.Get()));
                AudioSent += 480;
                Deliver(Audio.Get(), Feed(AudioEncoder.Get(), Sound.Get()));
            }
        }
        // A picture that stopped changing: no more frames while the sound goes on.
        while (MFllMulDiv(AudioSent, kSecond, 48000, 0) < Item.AudioLead + FrameTime(Item.Frames) + Item.SoundAfter)
        {
            auto Sound = ToneSample(AudioSent, 480);
            Sound->SetSampleTime(Item.Start - Item.AudioLead + TimeOf(Sound.Get()));
            AudioSent += 480;
            Deliver(Audio.Get(), Feed(AudioEncoder.Get(), Sound.Get()));
        }
        if (Item.KillAtEnd)
            kill(getpid(), SIGKILL);
        Deliver(Video.Get(), DrainAll(VideoEncoder.Get()));
        Deliver(Audio.Get(), DrainAll(AudioEncoder.Get()));
        Clock.Stop();
        if (Item.Finalize)
        {
            ComRef<IMFFinalizableMediaSink> Finalizable = Sink.TryQuery<IMFFinalizableMediaSink>();
            ASSERT_TRUE(Finalizable);
            Signal Done;
            auto Callback = TestCallback::Create([&](IMFAsyncResult* Result) {
                Item.FinalizeResult = Finalizable->EndFinalize(Result);
                Done.Raise();
            });
            ASSERT_HR(S_OK, Finalizable->BeginFinalize(Callback.Get(), nullptr));
            ASSERT_TRUE(Done.WaitFor());
        }
        EXPECT_HR(S_OK, Sink->Shutdown());
        EXPECT_EQ(0u, Clock.SinkCount()) << "the sink left the clock at Shutdown";
    }

    // Runs Record in a child process that SIGKILL ends in it; returns the child's wait status.
    int RecordInChild(const std::wstring& Path, Recording Item)
    {
        const pid_t Child = fork();
        if (Child == 0)
        {
            Record(Path, Item);
            _exit(1);
        }
        int Status = 0;
        waitpid(Child, &Status, 0);
        return Status;
    }

    // A file size limit stands for a full disk while it lives: writes past it fail with
    // EFBIG, which the platform reports as ERROR_DISK_FULL.
    class FileSizeLimit
    {
    public:
        explicit FileSizeLimit(rlim_t Size)
        {
            m_Handler = signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &m_Saved);
            rlimit Limit = m_Saved;
            Limit.rlim_cur = Size;
            setrlimit(RLIMIT_FSIZE, &Limit);
        }
        ~FileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &m_Saved);
            signal(SIGXFSZ, m_Handler);
        }

    private:
        rlimit m_Saved = {};
        sighandler_t m_Handler = SIG_DFL;
    };

    // ffprobe's answer as key=value lines, one section after another.
    std::string Probe(const std::string& Path, const std::string& Arguments)
    {
        return CommandOutput("ffprobe -v error " + Arguments + " -of default=noprint_wrappers=1 '" + Path + "'");
    }

    double DurationSeconds(const std::string& Path, const char* Stream)
    {
        // The time of the last packet's end, as a player sees it.
        const std::string Output =
            CommandOutput("ffprobe -v error -select_streams " + std::string(Stream) +
                          " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + Path + "' | tail -1");
        double Pts = 0, Duration = 0;
        std::sscanf(Output.c_str(), "%lf,%lf", &Pts, &Duration);
        return Pts + Duration;
    }

    class Mp4SinkTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            std::string Template = (std::filesystem::temp_directory_path() / "corvisto-mp4-XXXXXX").string();
            ASSERT_NE(mkdtemp(Template.data()), nullptr);
            m_Directory = Template;
            m_Path = (m_Directory / "recording.mp4").string();
            m_WidePath = std::wstring(m_Path.begin(), m_Path.end());
        }
        void TearDown() override
        {
            std::error_code Ignored;
            std::filesystem::remove_all(m_Directory, Ignored);
        }

        std::filesystem::path m_Directory;
        std::string m_Path;
        std::wstring m_WidePath;
    };
} // namespace

TEST_F(Mp4SinkTest, StreamSinksAnswerTheClockWithStartsRequestsMarkersAndStops)
{
    ComRef<IMFByteStream> File;
    ASSERT_HR(S_OK, MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE, m_WidePath.c_str(), File.Put()));
    ComRef<IMFMediaSink> Sink;
    ASSERT_HR(S_OK, MFCreateFMPEG4MediaSink(File.Get(), VideoType(MFVideoFormat_H264, 640, 360, 2000000).Get(), AacType().Get(), Sink.Put()));
    EXPECT_TRUE(Sink.TryQuery<IMFFinalizableMediaSink>());
    EXPECT_TRUE(Sink.TryQuery<IMFClockStateSink>());
    DWORD Count = 0;
    ASSERT_HR(S_OK, Sink->GetStreamSinkCount(&Count));
    EXPECT_EQ(2u, Count);
    ComRef<IMFStreamSink> Streams[2], Missing;
    ASSERT_HR(S_OK, Sink->GetStreamSinkByIndex(0, Streams[0].Put()));
    ASSERT_HR(S_OK, Sink->GetStreamSinkByIndex(1, Streams[1].Put()));
    EXPECT_HR(MF_E_INVALIDINDEX, Sink->GetStreamSinkByIndex(2, Missing.Put()));
    EXPECT_HR(MF_E_STREAMSINKS_FIXED, Sink->AddStreamSink(2, AacType().Get(), Missing.Put()));
    const GUID Majors[2] = {MFMediaType_Video, MFMediaType_Audio};
    for (DWORD Index = 0; Index < 2; ++Index)
    {
        DWORD Identifier = 99;
        EXPECT_HR(S_OK, Streams[Index]->GetIdentifier(&Identifier));
        EXPECT_EQ(Index, Identifier);
        ComRef<IMFMediaTypeHandler> Handler;
        ASSERT_HR(S_OK, Streams[Index]->GetMediaTypeHandler(Handler.Put()));
        GUID Major = GUID_NULL;
        EXPECT_HR(S_OK, Handler->GetMajorType(&Major));
        EXPECT_TRUE(Major == Majors[Index]);
        ComRef<IMFMediaSink> Owner;
        EXPECT_HR(S_OK, Streams[Index]->GetMediaSink(Owner.Put()));
        EXPECT_TRUE(Owner == Sink);
    }

    TestClock Clock;
    ASSERT_HR(S_OK, Sink->SetPresentationClock(&Clock));
    EXPECT_EQ(1u, Clock.SinkCount());
    EXPECT_TRUE(Events(Streams[0].Get()).empty()) << "nothing happens before the clock starts";
    Clock.Start(0);
    for (auto& Stream : Streams)
    {
        const auto Types = Events(Stream.Get());
        ASSERT_GE(Types.size(), 3u);
        EXPECT_EQ(MEStreamSinkStarted, Types[0]);
        EXPECT_EQ(Types.size() - 1, CountOf(Types, MEStreamSinkRequestSample)) << "the start asks for a few samples";
    }

    // One sample in, one more asked for.
    auto Encoder = MakeVideoEncoder(640, 360, 2000000);
    ASSERT_TRUE(Encoder);
    auto Encoded = Feed(Encoder.Get(), Nv12Sample(640, 360, 0).Get());
    ASSERT_EQ(1u, Encoded.size());
    ASSERT_HR(S_OK, Streams[0]->ProcessSample(Encoded[0].Get()));
    EXPECT_EQ(std::vector<MediaEventType>{MEStreamSinkRequestSample}, Events(Streams[0].Get()));

    // The end-of-segment marker comes back with its context once its samples are written.
    PROPVARIANT Context;
    PropVariantInit(&Context);
    Context.vt = VT_UI4;
    Context.ulVal = 7;
    ASSERT_HR(S_OK, Streams[1]->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, &Context));
    std::vector<PropVariant> Values;
    EXPECT_EQ(std::vector<MediaEventType>{MEStreamSinkMarker}, Events(Streams[1].Get(), nullptr, &Values));
    ASSERT_EQ(1u, Values.size());
    EXPECT_EQ(VT_UI4, Values[0]->vt);
    EXPECT_EQ(7u, Values[0]->ulVal);

    Clock.Stop();
    for (auto& Stream : Streams)
        EXPECT_EQ(std::vector<MediaEventType>{MEStreamSinkStopped}, Events(Stream.Get()));

    ASSERT_HR(S_OK, Sink->Shutdown());
    EXPECT_EQ(0u, Clock.SinkCount());
    EXPECT_HR(MF_E_SHUTDOWN, Sink->GetStreamSinkCount(&Count));
    EXPECT_HR(MF_E_SHUTDOWN, Streams[0]->ProcessSample(Encoded[0].Get()));
    ComRef<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_SHUTDOWN, Streams[1]->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, Sink->Shutdown());
}

TEST_F(Mp4SinkTest, RefusesTypesItCannotWrite)
{
    ComRef<IMFByteStream> File;
    ASSERT_HR(S_OK, MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE, m_WidePath.c_str(), File.Put()));
    ComRef<IMFMediaSink> Sink;
    EXPECT_HR(MF_E_INVALIDMEDIATYPE,
              MFCreateFMPEG4MediaSink(File.Get(), VideoType(MFVideoFormat_NV12, 640, 360).Get(), AacType().Get(), Sink.Put()));
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, MFCreateFMPEG4MediaSink(File.Get(), VideoType(MFVideoFormat_H264, 640, 360).Get(),
                                                             AudioType(MFAudioFormat_PCM, 48000, 2, 16).Get(), Sink.Put()));
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, MFCreateFMPEG4MediaSink(File.Get(), VideoType(MFVideoFormat_H264, 640, 360).Get(),
                                                             AudioType(MFAudioFormat_AAC, 12345, 2, 16, 24000).Get(), Sink.Put()));
    EXPECT_FALSE(Sink);
}

TEST_F(Mp4SinkTest, ARecordingIsOneH264StreamAndOneAacStreamThatDecodeCleanlyAndStartTogether)
{
    Recording Item;
    Item.Width = 1920;
    Item.Height = 1080;
    Item.BitRate = 10000000;
    Item.Frames = 180;
    Record(m_WidePath, Item);
    ASSERT_HR(S_OK, Item.FirstFailure);
    ASSERT_HR(S_OK, Item.FinalizeResult);

    EXPECT_EQ("codec_name=h264\nwidth=1920\nheight=1080\nfield_order=progressive\nr_frame_rate=60/1\navg_frame_rate=60/1\n"
              "nb_read_frames=180\n",
              Probe(m_Path, "-count_frames -select_streams v -show_entries stream=codec_name,width,height,field_order,r_frame_rate,"
                            "avg_frame_rate,nb_read_frames"));
    EXPECT_EQ("codec_name=aac\nprofile=LC\nsample_rate=48000\nchannels=2\n",
              Probe(m_Path, "-select_streams a -show_entries stream=codec_name,profile,sample_rate,channels"));
    EXPECT_EQ("", CommandOutput("ffmpeg -nostdin -v error -i '" + m_Path + "' -f null -"));
    // Both streams play from the first frame on: the AAC priming is cut by the edit list.
    EXPECT_EQ("0.000000\n", CommandOutput("ffprobe -v error -select_streams v -show_entries stream=start_time -of csv=p=0 '" + m_Path + "'"));
    const std::string AudioStart =
        CommandOutput("ffprobe -v error -select_streams a -show_entries stream=start_time -of csv=p=0 '" + m_Path + "'");
    EXPECT_NEAR(-1024.0 / 48000, std::atof(AudioStart.c_str()), 1e-6) << "the first AAC frame is the priming before 0";
    EXPECT_NEAR(3.0, DurationSeconds(m_Path, "v"), 1e-6);
    EXPECT_NEAR(3.0, DurationSeconds(m_Path, "a"), 0.03);
}

TEST_F(Mp4SinkTest, SoundFromBeforeTheFirstFrameIsCutToTheFrame)
{
    Recording Item;
    Item.Frames = 60;
    Item.AudioLead = kSecond / 2;
    Record(m_WidePath, Item);
    ASSERT_HR(S_OK, Item.FinalizeResult);
    EXPECT_EQ("", CommandOutput("ffmpeg -nostdin -v error -i '" + m_Path + "' -f null -"));
    // The sound waited for the first frame; what came before it, but for the AAC frame that
    // leads into it, is not in the file.
    const double AudioStart = std::atof(
        CommandOutput("ffprobe -v error -select_streams a -show_entries stream=start_time -of csv=p=0 '" + m_Path + "'").c_str());
    EXPECT_GE(AudioStart, -1024.0 / 48000 - 1e-6);
    EXPECT_LE(AudioStart, 0.0);
    EXPECT_NEAR(1.0, DurationSeconds(m_Path, "a"), 0.03);
}

TEST_F(Mp4SinkTest, TheLastPictureLastsUntilTheSoundEnds)
{
    Recording Item;
    Item.Frames = 60;
    Item.SoundAfter = 2 * kSecond;
    Record(m_WidePath, Item);
    ASSERT_HR(S_OK, Item.FinalizeResult);
    EXPECT_EQ("", CommandOutput("ffmpeg -nostdin -v error -i '" + m_Path + "' -f null -"));
    EXPECT_EQ("nb_read_frames=60\n", Probe(m_Path, "-count_frames -select_streams v -show_entries stream=nb_read_frames"));
    // Where each track ends, as its samples' durations add up from its start.
    const auto End = [&](const char* Stream) {
        double Start = 0, Duration = 0;
        std::sscanf(CommandOutput("ffprobe -v error -select_streams " + std::string(Stream) +
                                  " -show_entries stream=start_time,duration -of csv=p=0 '" + m_Path + "'")
                        .c_str(),
                    "%lf,%lf", &Start, &Duration);
        return Start + Duration;
    };
    EXPECT_NEAR(3.0, End("a"), 1e-3);
    EXPECT_NEAR(3.0, End("v"), 1e-3) << "the last picture lasts until the sound ends";
}

// An Annex B access unit without its SPS and PPS.
std::vector<BYTE> WithoutParameterSets(const std::vector<BYTE>& Unit)
{
    std::vector<size_t> Starts;
    for (size_t At = 0; At + 3 <= Unit.size(); ++At)
        if (Unit[At] == 0 && Unit[At + 1] == 0 && Unit[At + 2] == 1)
            Starts.push_back(At);
    std::vector<BYTE> Result;
    for (size_t Index = 0; Index < Starts.size(); ++Index)
    {
        const size_t End = Index + 1 < Starts.size() ? Starts[Index + 1] : Unit.size();
        const int Type = Unit[Starts[Index] + 3] & 0x1F;
        if (Type != 7 && Type != 8)
            Result.insert(Result.end(), Unit.begin() + Starts[Index], Unit.begin() + End);
    }
    return Result;
}

TEST_F(Mp4SinkTest, TakesTheSequenceHeaderFromTheTypeAndStartsAtAKeyFrame)
{
    ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    auto Encoder = MakeVideoEncoder(640, 360, 2000000);
    ASSERT_TRUE(Encoder);
    std::vector<ComRef<IMFSample>> Frames;
    for (int Index = 0; Index < 90; ++Index)
        for (auto& Sample : Feed(Encoder.Get(), Nv12Sample(640, 360, Index).Get()))
            Frames.push_back(std::move(Sample));
    ComRef<IMFMediaType> H264;
    ASSERT_HR(S_OK, Encoder->GetOutputCurrentType(0, H264.Put()));
    UINT32 HeaderSize = 0;
    ASSERT_HR(S_OK, H264->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &HeaderSize));

    ComRef<IMFByteStream> File;
    ASSERT_HR(S_OK, MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE, m_WidePath.c_str(), File.Put()));
    ComRef<IMFMediaSink> Sink;
    ASSERT_HR(S_OK, MFCreateFMPEG4MediaSink(File.Get(), H264.Get(), AacType().Get(), Sink.Put()));
    ComRef<IMFStreamSink> Video;
    ASSERT_HR(S_OK, Sink->GetStreamSinkByIndex(0, Video.Put()));
    // The first frame goes without its parameter sets; a frame that is not a key frame
    // before it is left out of the file.
    ASSERT_HR(S_OK, Video->ProcessSample(Frames[1].Get()));
    const std::vector<BYTE> First = WithoutParameterSets(SampleBytes(Frames[0].Get()));
    auto Stripped = BytesSample(First.data(), First.size(), TimeOf(Frames[0].Get()), DurationOf(Frames[0].Get()));
    Stripped->SetUINT32(MFSampleExtension_CleanPoint, 1);
    ASSERT_HR(S_OK, Video->ProcessSample(Stripped.Get()));
    for (size_t Index = 1; Index < Frames.size(); ++Index)
        ASSERT_HR(S_OK, Video->ProcessSample(Frames[Index].Get()));
    auto Finalizable = Sink.TryQuery<IMFFinalizableMediaSink>();
    Signal Done;
    HRESULT Finalized = E_FAIL;
    auto Callback = TestCallback::Create([&](IMFAsyncResult* Result) {
        Finalized = Finalizable->EndFinalize(Result);
        Done.Raise();
    });
    ASSERT_HR(S_OK, Finalizable->BeginFinalize(Callback.Get(), nullptr));
    ASSERT_TRUE(Done.WaitFor());
    EXPECT_HR(S_OK, Finalized);
    EXPECT_HR(S_OK, Sink->Shutdown());
    MFShutdown();

    EXPECT_EQ("", CommandOutput("ffmpeg -nostdin -v error -i '" + m_Path + "' -map 0:v -f null -"));
    EXPECT_EQ("nb_read_frames=90\n", Probe(m_Path, "-count_frames -select_streams v -show_entries stream=nb_read_frames"));
}

TEST_F(Mp4SinkTest, TimesMapToTheStreamsTimeBasesWithoutDrift)
{
    Recording Item;
    Item.Frames = 600;
    Item.Start = 12345678901; // far from zero, off any grid of the file's time bases
    Record(m_WidePath, Item);
    ASSERT_HR(S_OK, Item.FinalizeResult);
    // Every video packet sits on the 60 Hz grid, every audio packet 1024 samples after the last.
    std::istringstream Video(CommandOutput("ffprobe -v error -select_streams v -show_entries packet=pts,duration -of csv=p=0 '" + m_Path + "'"));
    std::vector<std::pair<long, long>> Packets;
    long Pts, Duration;
    char Comma;
    while (Video >> Pts >> Comma >> Duration)
        Packets.push_back({Pts, Duration});
    ASSERT_EQ(600u, Packets.size());
    const std::string TimeBase =
        CommandOutput("ffprobe -v error -select_streams v -show_entries stream=time_base -of csv=p=0 '" + m_Path + "'");
    const long Scale = std::atol(TimeBase.c_str() + TimeBase.find('/') + 1);
    ASSERT_EQ(0, Scale % 60) << TimeBase;
    for (size_t Index = 0; Index < Packets.size(); ++Index)
    {
        EXPECT_EQ(long(Index) * (Scale / 60), Packets[Index].first - Packets[0].first) << "video packet " << Index;
        EXPECT_EQ(Scale / 60, Packets[Index].second) << "video packet " << Index;
    }
    std::istringstream Audio(CommandOutput("ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 '" + m_Path + "'"));
    std::vector<long> AudioPts;
    while (Audio >> Pts)
        AudioPts.push_back(Pts);
    ASSERT_GT(AudioPts.size(), 460u);
    for (size_t Index = 1; Index < AudioPts.size(); ++Index)
        EXPECT_EQ(1024, AudioPts[Index] - AudioPts[Index - 1]) << "audio packet " << Index;
}

TEST_F(Mp4SinkTest, ARecordingKilledMidwayIsReadableToItsLastFragment)
{
    Recording Item;
    Item.Frames = 210; // 3.5 s, then SIGKILL without stop or finalize
    Item.KillAtEnd = true;
    const int Status = RecordInChild(m_WidePath, Item);
    ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << "the recording ended before the kill";
    EXPECT_EQ("codec_name=h264\ncodec_name=aac\n", Probe(m_Path, "-show_entries stream=codec_name"));
    EXPECT_EQ("", CommandOutput("ffmpeg -nostdin -v error -i '" + m_Path + "' -f null -"));
    const double Seconds = DurationSeconds(m_Path, "v");
    EXPECT_GE(Seconds, 2.5) << "more than a second before the kill is lost";
    EXPECT_LE(Seconds, 3.5);
}

TEST_F(Mp4SinkTest, ARecordingOfAStillScreenKilledMidwayKeepsItsSoundToTheLastSecond)
{
    // One second of pictures, then four of sound alone (a screen that stopped changing gives
    // no frames, so no key frame begins a fragment), then SIGKILL.
    Recording Item;
    Item.Frames = 60;
    Item.SoundAfter = 4 * kSecond;
    Item.KillAtEnd = true;
    const int Status = RecordInChild(m_WidePath, Item);
    ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << "the recording ended before the kill";
    EXPECT_EQ("", CommandOutput("ffmpeg -nostdin -v error -i '" + m_Path + "' -f null -"));
    const double Seconds = DurationSeconds(m_Path, "a");
    EXPECT_GE(Seconds, 3.9) << "more than a second of sound before the kill is lost";
    EXPECT_LE(Seconds, 5.0);
}

TEST_F(Mp4SinkTest, ADiskThatFillsFailsTheSampleAndLeavesWhatWasWrittenReadable)
{
    Recording Item;
    Item.Frames = 300;
    {
        FileSizeLimit Full(400 * 1024);
        Record(m_WidePath, Item);
    }
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_DISK_FULL), Item.FirstFailure);
    EXPECT_EQ(MEError, Item.FailureEvent) << "the stream sink did not report the failure as MEError";
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_DISK_FULL), Item.FinalizeResult);
    EXPECT_LE(std::filesystem::file_size(m_Path), 400u * 1024);
    EXPECT_EQ("codec_name=h264\ncodec_name=aac\n", Probe(m_Path, "-show_entries stream=codec_name"));
    EXPECT_GE(DurationSeconds(m_Path, "v"), 0.9) << "the complete fragments are readable";
    EXPECT_EQ("", CommandOutput("ffmpeg -nostdin -v error -i '" + m_Path + "' -f null -")) << "the fragment cut short is gone";
}
