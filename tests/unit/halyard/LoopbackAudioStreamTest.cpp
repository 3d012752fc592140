// The loopback audio stream on the scripted virtual endpoint: one packet per request in
// request order, time stamps from the device position, the trace of buffer flags, wrong
// states, the device going away, and silence that keeps the timeline running.
#include "LoopbackAudioFixture.h"

#include <Common/MediaBufferLock.h>

#include <cstring>

using namespace HalyardTest;
using namespace LoopbackAudioTest;

namespace
{
    winrt::com_ptr<IUnknown> MakeToken()
    {
        winrt::com_ptr<IMFAttributes> Token;
        EXPECT_HR(S_OK, MFCreateAttributes(Token.put(), 0));
        return Token.as<IUnknown>();
    }

    winrt::com_ptr<IUnknown> TokenOf(IMFSample* Sample)
    {
        winrt::com_ptr<IUnknown> Token;
        Sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, Token.put_void());
        return Token;
    }

    std::vector<float> SamplesOf(IMFSample* Sample)
    {
        winrt::com_ptr<IMFMediaBuffer> Buffer;
        EXPECT_HR(S_OK, Sample->ConvertToContiguousBuffer(Buffer.put()));
        MF::MediaBufferLock Locked(Buffer.get());
        std::vector<float> Values(Locked.m_DataSize / sizeof(float));
        std::memcpy(Values.data(), Locked.m_Data, Values.size() * sizeof(float));
        return Values;
    }
} // namespace

class LoopbackAudioStreamTest : public LoopbackAudioFixture
{
};

TEST_F(LoopbackAudioStreamTest, RequestsOutsideARunningStreamAreRefused)
{
    // Before activation the stream is not handed out yet; it is the one the source made.
    StartSource();
    StopSource();
    EXPECT_HR(MF_E_MEDIA_SOURCE_WRONGSTATE, m_Stream->RequestSample(nullptr));
    m_Source->Shutdown();
    EXPECT_HR(MF_E_SHUTDOWN, m_Stream->RequestSample(nullptr));
}

TEST_F(LoopbackAudioStreamTest, ARequestBeforeActivationIsInTheWrongState)
{
    // The source's stream before any start, reached the way a stream reaches its source.
    auto Source = winrt::make_self<LoopbackAudioMediaSource>(m_Device.get());
    LoopbackAudioMediaSource::Stream Unstarted(*Source);
    EXPECT_HR(MF_E_MEDIA_SOURCE_WRONGSTATE, Unstarted.RequestSample(nullptr));
    winrt::com_ptr<IMFStreamDescriptor> None;
    EXPECT_HR(S_OK, Unstarted.GetStreamDescriptor(None.put()));
    EXPECT_FALSE(None);
    Source->Shutdown();
    Source->ReleaseOperationCallback();
}

TEST_F(LoopbackAudioStreamTest, ThreeRequestsAndTwoPacketsGiveTwoSamplesThenTheThirdLater)
{
    StartSource();
    Play(0, 0, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    Play(480, Period);
    m_Clock->Advance(2 * Period);
    const std::vector<winrt::com_ptr<IUnknown>> Tokens = {MakeToken(), MakeToken(), MakeToken()};
    for (const auto& Token : Tokens)
        ASSERT_HR(S_OK, m_Stream->RequestSample(Token.get()));
    std::vector<winrt::com_ptr<IMFSample>> Two = Samples(2);
    ASSERT_EQ(Two.size(), 2u);
    EXPECT_EQ(TokenOf(Two[0].get()), Tokens[0]);
    EXPECT_EQ(TokenOf(Two[1].get()), Tokens[1]);
    EXPECT_EQ(TimeOf(Two[0].get()), 0);
    EXPECT_EQ(DurationOf(Two[0].get()), Period);
    EXPECT_TRUE(Discontinuous(Two[0].get()));
    EXPECT_EQ(TimeOf(Two[1].get()), Period);
    EXPECT_FALSE(Discontinuous(Two[1].get()));
    // The packet's frames as the device delivered them.
    const std::vector<float> Values = SamplesOf(Two[1].get());
    ASSERT_EQ(Values.size(), 960u);
    for (size_t Frame = 0; Frame < 480; ++Frame)
        ASSERT_EQ(Values[Frame * 2], Standin::Testing::VirtualAudioSample(480 + Frame)) << Frame;
    // The third request waits for a packet; a timer expiry reads it.
    EXPECT_FALSE(NextEvent(m_Stream.get(), 50));
    Play(960, 2 * Period);
    std::vector<winrt::com_ptr<IMFSample>> Third = Samples(1);
    ASSERT_EQ(Third.size(), 1u);
    EXPECT_EQ(TokenOf(Third[0].get()), Tokens[2]);
    EXPECT_EQ(TimeOf(Third[0].get()), 2 * Period);
}

TEST_F(LoopbackAudioStreamTest, BufferFlagsAreTracedOncePerChange)
{
    TraceCapture Traces;
    StartSource();
    const DWORD Flags[] = {AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 0, 0, AUDCLNT_BUFFERFLAGS_SILENT, AUDCLNT_BUFFERFLAGS_SILENT, 0x8 | AUDCLNT_BUFFERFLAGS_SILENT, 0};
    for (UINT64 Index = 0; Index < std::size(Flags); ++Index)
        Play(Index * 480, static_cast<LONGLONG>(Index) * Period, Flags[Index]);
    m_Clock->Advance(std::size(Flags) * Period);
    for (size_t Index = 0; Index < std::size(Flags); ++Index)
        ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    ASSERT_EQ(Samples(std::size(Flags)).size(), std::size(Flags));
    std::vector<std::string> FlagTexts;
    for (const std::string& Message : Traces.TakeMessagesOf("LoopbackAudioMediaSource::Stream::CreateRequestSample"))
    {
        const size_t At = Message.find("Flags ");
        const size_t End = Message.find(", Position ");
        ASSERT_EQ(Message.rfind("GetBufferResult 0x00000000, DataFrameCount 480, Flags ", 0), 0u) << Message;
        FlagTexts.push_back(Message.substr(At + 6, End - At - 6));
    }
    EXPECT_EQ(FlagTexts, (std::vector<std::string>{"AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY", "0", "AUDCLNT_BUFFERFLAGS_SILENT",
                                                   "AUDCLNT_BUFFERFLAGS_SILENT | 0x8", "0"}));
}

TEST_F(LoopbackAudioStreamTest, ADeviceThatGoesAwayEndsReadingWithANonFatalError)
{
    StartSource();
    Play(0, 0, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    m_Clock->Advance(Period);
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    ASSERT_EQ(Samples(1).size(), 1u);
    Standin::Testing::RemoveVirtualAudioEndpoint();
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::optional<Event> Lost = NextEvent(m_Stream.get());
    ASSERT_TRUE(Lost);
    EXPECT_EQ(Lost->Type, MENonFatalError);
    EXPECT_HR(AUDCLNT_E_DEVICE_INVALIDATED, Lost->Status);
    // Once: later requests and timer expiries read nothing and report nothing more.
    m_Clock->Advance(30'000'000);
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    EXPECT_FALSE(NextEvent(m_Stream.get(), 100));
    StopSource();
}

TEST_F(LoopbackAudioStreamTest, SilenceKeepsTheTimelineAcrossAGapWithoutOverlap)
{
    StartSource();
    // 50 ms of sound, read 50 ms after it began.
    for (UINT64 Index = 0; Index < 5; ++Index)
        Play(Index * 480, static_cast<LONGLONG>(Index) * Period, Index == 0 ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0);
    m_Clock->Advance(5 * Period);
    for (int Index = 0; Index < 5; ++Index)
        ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::vector<winrt::com_ptr<IMFSample>> Timeline = Samples(5);
    ASSERT_EQ(Timeline.size(), 5u);

    // Then 2 s in which the device delivers nothing, as a loopback endpoint does while
    // nothing plays: requests are answered with silence on the device timeline, up to what
    // the device has played, less the wait for late packets.
    // Here the device timeline has run to 2.05 s, and silence that late packets may still
    // replace is 110 ms of it: silence comes up to 1.95 s.
    m_Clock->Advance(20'500'000);
    for (int Index = 0; Index < 300; ++Index)
        ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::vector<winrt::com_ptr<IMFSample>> Silence = Samples(190);
    ASSERT_EQ(Silence.size(), 190u);
    EXPECT_FALSE(NextEvent(m_Stream.get(), 50)) << "silence ran ahead of the device";
    for (const auto& Sample : Silence)
    {
        EXPECT_EQ(DurationOf(Sample.get()), Period);
        const std::vector<float> Values = SamplesOf(Sample.get());
        ASSERT_EQ(Values.size(), 960u);
        EXPECT_EQ(Values, std::vector<float>(960, 0.0f));
    }
    Timeline.insert(Timeline.end(), Silence.begin(), Silence.end());

    // Sound again: a late packet of the silent time is dropped, the gap up to the first new
    // packet is filled, and the packets follow on the device timeline.
    // The sound comes back 2 s after it stopped, at 2.05 s.
    Play(9000, 10'000'000);
    for (UINT64 Index = 0; Index < 5; ++Index)
        Play(20000 + Index * 480, 20'500'000 + static_cast<LONGLONG>(Index) * Period, Index == 0 ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0);
    std::vector<winrt::com_ptr<IMFSample>> After = Samples(6);
    ASSERT_EQ(After.size(), 6u);
    EXPECT_EQ(TimeOf(After[0].get()), 19'500'000);
    EXPECT_EQ(DurationOf(After[0].get()), 1'000'000);
    EXPECT_EQ(SamplesOf(After[0].get()).size(), 4800u * 2);
    EXPECT_EQ(TimeOf(After[1].get()), 20'500'000) << "the sound is where the device played it";
    EXPECT_TRUE(Discontinuous(After[1].get()));
    Timeline.insert(Timeline.end(), After.begin(), After.end());

    for (size_t Index = 1; Index < Timeline.size(); ++Index)
        ASSERT_EQ(TimeOf(Timeline[Index].get()), TimeOf(Timeline[Index - 1].get()) + DurationOf(Timeline[Index - 1].get()))
            << "sample " << Index << " does not follow the one before it";
    EXPECT_EQ(TimeOf(Timeline.back().get()), 20'900'000);
    EXPECT_FALSE(NextEvent(m_Stream.get(), 50)) << "the dropped packet came after all";
}

TEST_F(LoopbackAudioStreamTest, AStopAndANewStartContinueTheTimelineWithoutFillingTheStop)
{
    StartSource();
    Play(0, 0, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    Play(480, Period);
    m_Clock->Advance(2 * Period);
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    ASSERT_EQ(Samples(2).size(), 2u);
    // One period of silence once the device has been quiet for 110 ms past its due time
    // (read 20 ms after it played), then a stop of 5 s.
    m_Clock->Advance(3 * Period + 1'000'000);
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::vector<winrt::com_ptr<IMFSample>> Silence = Samples(1);
    ASSERT_EQ(Silence.size(), 1u);
    EXPECT_EQ(TimeOf(Silence[0].get()), 2 * Period);
    StopSource();
    m_Clock->Advance(50'000'000);
    StartSource(MEUpdatedStream);
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    EXPECT_FALSE(NextEvent(m_Stream.get(), 50)) << "the stop was filled with silence";
    // The device's first packet after the start, flagged, follows the last sample.
    Play(300000, 51'300'000, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    std::vector<winrt::com_ptr<IMFSample>> Resumed = Samples(1);
    ASSERT_EQ(Resumed.size(), 1u);
    EXPECT_EQ(TimeOf(Resumed[0].get()), 3 * Period);
    EXPECT_TRUE(Discontinuous(Resumed[0].get()));
}

// A first packet that the device played a while after the start (a sound server whose
// first data comes late, or a device that plays nothing at first) is stamped at that
// time, with silence before it from the start on, as the picture of the same start is;
// one played within a period of the start begins the timeline itself.
TEST_F(LoopbackAudioStreamTest, AFirstPacketPlayedAfterTheStartHasSilenceBeforeIt)
{
    struct Case
    {
        const char* Name;
        LONGLONG PlayedAt; // after the start
        std::vector<LONGLONG> SilenceDurations;
        LONGLONG PacketTime;
    };
    const Case Cases[] = {
        {"played at the start", 0, {}, 0},
        {"played within a period", Period / 2, {}, 0},
        {"played a period late", Period, {Period}, Period},
        {"played 35 ms late", 350'000, {350'000}, 350'000},
    };
    for (const Case& Each : Cases)
    {
        SCOPED_TRACE(Each.Name);
        if (&Each != Cases)
        {
            TearDown(); // a new source for each case
            SetUp();
        }
        StartSource();
        Play(0, Each.PlayedAt, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
        Play(480, Each.PlayedAt + Period);
        m_Clock->Advance(Each.PlayedAt + 2 * Period);
        const size_t Count = Each.SilenceDurations.size() + 2;
        for (size_t Index = 0; Index < Count; ++Index)
            ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
        std::vector<winrt::com_ptr<IMFSample>> Taken = Samples(Count);
        ASSERT_EQ(Taken.size(), Count);
        LONGLONG End = 0;
        for (size_t Index = 0; Index < Each.SilenceDurations.size(); ++Index)
        {
            EXPECT_EQ(TimeOf(Taken[Index].get()), End);
            EXPECT_EQ(DurationOf(Taken[Index].get()), Each.SilenceDurations[Index]);
            EXPECT_EQ(SamplesOf(Taken[Index].get()), std::vector<float>(static_cast<size_t>(Each.SilenceDurations[Index] * 48000 / 10'000'000 * 2), 0.0f));
            End += Each.SilenceDurations[Index];
        }
        EXPECT_TRUE(Discontinuous(Taken[0].get())) << "the first sample of the stream";
        IMFSample* First = Taken[Each.SilenceDurations.size()].get();
        EXPECT_EQ(TimeOf(First), Each.PacketTime);
        EXPECT_TRUE(Discontinuous(First));
        EXPECT_EQ(TimeOf(Taken.back().get()), Each.PacketTime + Period);
    }
}

// The timeline begins when the source was asked to start (the session starts the picture
// then too), not once the device's stream is set up: a sound server takes tens of
// milliseconds for that, and a timeline begun after it would put every packet that much
// early against the picture. A packet played right when the stream was ready has silence
// before it for the set-up.
TEST_F(LoopbackAudioStreamTest, TheTimelineBeginsWhenTheStartWasAskedForNotAfterTheSetUp)
{
    const LONGLONG SetUp = 350'000; // 35 ms
    Standin::Testing::DelayVirtualAudioOpening(SetUp);
    StartSource();
    Play(0, SetUp, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    Play(480, SetUp + Period);
    m_Clock->Advance(2 * Period);
    for (int Index = 0; Index < 3; ++Index)
        ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::vector<winrt::com_ptr<IMFSample>> Taken = Samples(3);
    ASSERT_EQ(Taken.size(), 3u);
    EXPECT_EQ(TimeOf(Taken[0].get()), 0);
    EXPECT_EQ(DurationOf(Taken[0].get()), SetUp) << "silence for the set-up";
    EXPECT_EQ(SamplesOf(Taken[0].get()), std::vector<float>(static_cast<size_t>(SetUp * 48000 / 10'000'000 * 2), 0.0f));
    EXPECT_EQ(TimeOf(Taken[1].get()), SetUp) << "the first packet where the device played it";
    EXPECT_TRUE(Discontinuous(Taken[1].get()));
    EXPECT_EQ(TimeOf(Taken[2].get()), SetUp + Period);
}

// While the first packet is awaited, requests are answered with silence from the start
// on, up to what the device would have played less the wait for late packets; the packet
// then comes where it was played, after the rest of the silence, without overlap, and a
// discrepancy later resumes at the time elapsed since the start.
TEST_F(LoopbackAudioStreamTest, SilenceRunsFromTheStartUntilALateFirstPacket)
{
    TraceCapture Traces;
    StartSource();
    m_Clock->Advance(15'000'000);
    // Silence comes up to 1.4 s: a period is made once the device is 110 ms past it.
    for (int Index = 0; Index < 141; ++Index)
        ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::vector<winrt::com_ptr<IMFSample>> Timeline = Samples(140);
    ASSERT_EQ(Timeline.size(), 140u);
    EXPECT_FALSE(NextEvent(m_Stream.get(), 50)) << "silence ran ahead of the device";
    EXPECT_EQ(TimeOf(Timeline.front().get()), 0);
    EXPECT_TRUE(Discontinuous(Timeline.front().get()));
    EXPECT_FALSE(Discontinuous(Timeline[1].get()));

    // The device's first packet, played 1.5 s after the start and read 20 ms later. It is
    // there before the clock moves on: the request still waiting would otherwise be given
    // the next period of silence by a timer that fires in between.
    Play(0, 15'000'000, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    Play(480, 15'100'000);
    m_Clock->Advance(200'000);
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::vector<winrt::com_ptr<IMFSample>> After = Samples(3);
    ASSERT_EQ(After.size(), 3u);
    EXPECT_EQ(TimeOf(After[0].get()), 14'000'000);
    EXPECT_EQ(DurationOf(After[0].get()), 1'000'000);
    EXPECT_EQ(TimeOf(After[1].get()), 15'000'000) << "the packet is where the device played it";
    EXPECT_TRUE(Discontinuous(After[1].get()));
    Timeline.insert(Timeline.end(), After.begin(), After.end());
    for (size_t Index = 1; Index < Timeline.size(); ++Index)
        ASSERT_EQ(TimeOf(Timeline[Index].get()), TimeOf(Timeline[Index - 1].get()) + DurationOf(Timeline[Index - 1].get()))
            << "sample " << Index << " does not follow the one before it";

    // A packet processed 1.2 s late is dropped with the discrepancy line, and the timeline
    // resumes at the time elapsed since the start (less the first packet's 20 ms of
    // latency), 2.7 s, + 25 ms: after everything delivered, not 1.5 s earlier.
    m_Clock->Advance(12'000'000);
    Play(960, 15'200'000);
    Play(1440, 27'000'000);
    ASSERT_HR(S_OK, m_Stream->RequestSample(nullptr));
    std::vector<winrt::com_ptr<IMFSample>> Resumed = Samples(1);
    ASSERT_EQ(Resumed.size(), 1u);
    EXPECT_EQ(Traces.TakeMessagesOf("LoopbackAudioMediaSource::FrameTime::Update").size(), 1u);
    EXPECT_EQ(TimeOf(Resumed[0].get()), 27'250'000);
    EXPECT_TRUE(Discontinuous(Resumed[0].get()));
}
