// The media session runner on the stand-in's session: its normal run, the end of the
// streams, and the paths that only the session's test control reaches (a topology status
// without a name, errors, a session that never closes).
#include "platform/media/session_objects.h"

#include <MediaFoundationHelper.h>

#include <standin/testing/debug_output.h>
#include <standin/testing/media_session.h>
#include <wil/result.h>

#include <chrono>

using namespace SessionTest;
using MediaTest::ComRef;

namespace
{
    using Clock = std::chrono::steady_clock;

    // The message part of the runner's trace lines ("file(line): function: message"), in
    // order; the function is the one the runner's lines carry.
    std::vector<std::wstring> RunnerMessages(const std::vector<std::wstring>& Lines)
    {
        std::vector<std::wstring> Messages;
        for (const auto& Line : Lines)
            for (const wchar_t* Function :
                 {L": MediaFoundationHelper::MediaSessionHelper::Run: ", L": MediaFoundationHelper::MediaSessionHelper::AsyncCallbackInvoke: "})
                if (auto At = Line.find(Function); At != std::wstring::npos)
                    Messages.push_back(Line.substr(At + wcslen(Function)));
        return Messages;
    }

    bool Contains(const std::vector<std::wstring>& Messages, const std::wstring& Wanted)
    {
        return std::find(Messages.begin(), Messages.end(), Wanted) != Messages.end();
    }

    size_t CountStarting(const std::vector<std::wstring>& Messages, const std::wstring& Prefix)
    {
        return std::count_if(Messages.begin(), Messages.end(), [&](const std::wstring& Message) { return Message.starts_with(Prefix); });
    }

    class MediaSessionRunner : public MediaTest::MediaPlatformTest
    {
    protected:
        // A runner with one branch: the source's stream into the sink.
        winrt::com_ptr<MediaFoundationHelper::MediaSessionHelper> MakeRunner(TestSource* Source, TestMediaSink* Sink)
        {
            auto Runner = winrt::make_self<MediaFoundationHelper::MediaSessionHelper>();
            MediaFoundationHelper::TopologyBranch Branch;
            Branch.AddSourceNode(Runner->m_Topology.get(), Source, Source->Descriptor(), 0);
            Branch.AddOutputNode(Runner->m_Topology.get(), Sink->StreamSink());
            return Runner;
        }

        unsigned ShutDownSessions() { return Standin::Testing::GetMediaSessionCounts().ShutDown; }

        ComRef<TestSource> m_Source = ComRef<TestSource>::Attach(new TestSource());
        ComRef<TestMediaSink> m_Sink = ComRef<TestMediaSink>::Attach(new TestMediaSink());
    };
} // namespace

TEST(TopologyBranch, ChainsASourceStreamThroughATransformIntoAStreamSink)
{
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    {
        auto Source = ComRef<TestSource>::Attach(new TestSource(PcmType(44100)));
        auto Transform = ComRef<DelayTransform>::Attach(new DelayTransform());
        auto Sink = ComRef<TestMediaSink>::Attach(new TestMediaSink());
        ComRef<IMFTopology> Topology;
        ASSERT_EQ(S_OK, MFCreateTopology(Topology.Put()));

        MediaFoundationHelper::TopologyBranch Branch;
        auto Type = Branch.AddSourceNode(Topology.Get(), Source.Get(), Source->Descriptor(), 0);
        UINT32 Rate = 0;
        ASSERT_TRUE(Type);
        Type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &Rate);
        EXPECT_EQ(44100u, Rate) << "the stream's current type comes back";
        ComRef<IMFTopologyNode> SourceNode(Branch.m_Node.get());
        ComRef<IMFMediaSource> NodeSource;
        EXPECT_EQ(S_OK, SourceNode->GetUnknown(MF_TOPONODE_SOURCE, __uuidof(IMFMediaSource), NodeSource.PutVoid()));
        EXPECT_EQ(static_cast<IMFMediaSource*>(Source.Get()), NodeSource.Get());
        ComRef<IMFStreamDescriptor> Stream;
        EXPECT_EQ(S_OK, SourceNode->GetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, __uuidof(IMFStreamDescriptor), Stream.PutVoid()));

        Branch.AddTransformNode(Topology.Get(), Transform.Get());
        ComRef<IMFTopologyNode> TransformNode(Branch.m_Node.get());
        Branch.AddOutputNode(Topology.Get(), Sink->StreamSink());
        EXPECT_FALSE(Branch.m_Node) << "the output node completes the branch";

        WORD Count = 0;
        Topology->GetNodeCount(&Count);
        EXPECT_EQ(3u, Count);
        ComRef<IMFTopologyNode> Next, Last;
        DWORD Input = 9;
        ASSERT_EQ(S_OK, SourceNode->GetOutput(0, Next.Put(), &Input));
        EXPECT_EQ(TransformNode.Get(), Next.Get());
        ASSERT_EQ(S_OK, TransformNode->GetOutput(0, Last.Put(), &Input));
        ComRef<IUnknown> Object;
        Last->GetObject(Object.Put());
        EXPECT_EQ(static_cast<IUnknown*>(Sink->StreamSink()), Object.Get());
    }
    MFShutdown();
}

TEST_F(MediaSessionRunner, AStopConditionTrueFromTheStartIsAskedAfterOneSecondAndTheSessionClosesAndShutsDown)
{
    const unsigned ShutDownBefore = ShutDownSessions();
    auto Runner = MakeRunner(m_Source.Get(), m_Sink.Get());
    const auto Started = Clock::now();
    Clock::time_point FirstAsked{};
    Runner->m_StopCondition = [&] {
        if (FirstAsked == Clock::time_point{})
            FirstAsked = Clock::now();
        return true;
    };
    Standin::Testing::DebugOutputCapture Capture;
    Runner->Run();
    const auto Messages = RunnerMessages(Capture.TakeLines());

    EXPECT_GE(FirstAsked - Started, std::chrono::milliseconds(950));
    EXPECT_LT(Clock::now() - Started, std::chrono::milliseconds(2900)) << "the session closed within the 2-second wait";
    // In this order from the thread that runs; the session's event lines from its own
    // threads may come in between.
    const std::vector<std::wstring> Closing{L"WaitResult 0x102\n", L"Before MediaSession->Stop\n", L"After MediaSession->Stop\n"};
    auto At = Messages.begin();
    for (const std::wstring& Line : Closing)
    {
        At = std::find(At, Messages.end(), Line);
        ASSERT_NE(Messages.end(), At) << "no stop at the first poll: no " << std::string(Line.begin(), Line.end() - 1) << " in order";
    }
    EXPECT_EQ(L"WaitResult 0x102\n", *std::find_if(Messages.begin(), Messages.end(), [](const std::wstring& Line) {
        return Line.rfind(L"WaitResult", 0) == 0;
    })) << "the first poll did not time out";
    EXPECT_EQ(L"Before MediaSession->Shutdown\n", Messages[Messages.size() - 2]);
    EXPECT_EQ(L"After MediaSession->Shutdown\n", Messages.back());
    EXPECT_TRUE(Contains(Messages, L"WaitResult 0x0\n")) << "the closed event ended the 2-second wait";
    EXPECT_TRUE(Contains(Messages, L"TopoStatus MF_TOPOSTATUS_READY\n"));
    EXPECT_EQ(1u, CountStarting(Messages, L"MediaEvent Type MESessionStopped"));
    EXPECT_EQ(1u, CountStarting(Messages, L"Before MediaSession->Close")) << "the Stopped event closed the session";
    EXPECT_EQ(1u, CountStarting(Messages, L"MediaEvent Type MESessionClosed"));
    EXPECT_TRUE(Runner->m_Finished);
    EXPECT_FALSE(Runner->m_MediaSession);
    EXPECT_EQ(ShutDownBefore + 1, ShutDownSessions());
    EXPECT_GT(m_Sink->Stream().Times.size(), 0u) << "the session ran";
    EXPECT_EQ(1u, m_Sink->Finalized.Count());
    EXPECT_EQ(1u, m_Source->ShutDown.Count());
    EXPECT_EQ(VT_I8, m_Source->StartPositionType) << "the default start position is VT_I8 0";
}

TEST_F(MediaSessionRunner, TheEndOfTheStreamsStopsClosesAndShutsDownWithoutAPoll)
{
    auto Source = ComRef<TestSource>::Attach(new TestSource(PcmType(), 0, 3));
    auto Runner = MakeRunner(Source.Get(), m_Sink.Get());
    unsigned Asked = 0;
    Runner->m_StopCondition = [&] { return ++Asked, false; };
    PropVariantClear(&Runner->m_StartPosition); // as the recording pipeline starts it
    Standin::Testing::DebugOutputCapture Capture;
    Runner->Run();
    const auto Messages = RunnerMessages(Capture.TakeLines());
    EXPECT_EQ(0u, Asked);
    EXPECT_EQ(VT_EMPTY, Source->StartPositionType);
    EXPECT_EQ(3u, m_Sink->Stream().Times.size());
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(L"WaitResult 0x0\n", Messages[Messages.size() - 3]);
    EXPECT_EQ(1u, CountStarting(Messages, L"MediaEvent Type MESessionEnded"));
    EXPECT_EQ(0u, CountStarting(Messages, L"Before MediaSession->Stop")) << "the Ended event stops the session, not the poll";
    EXPECT_EQ(1u, Source->ShutDown.Count());
    EXPECT_EQ(S_OK, Runner->m_ErrorStatus) << "streams that ended are no error";
}

TEST_F(MediaSessionRunner, TwoErrorEventsEndTheWaitOnceAndTheSessionIsClosedAndShutDown)
{
    Standin::Testing::MediaSessionBehaviourScope Scope({.ErrorCount = 2, .ErrorStatus = E_ACCESSDENIED});
    const unsigned ShutDownBefore = ShutDownSessions();
    auto Runner = MakeRunner(m_Source.Get(), m_Sink.Get());
    unsigned Asked = 0;
    Runner->m_StopCondition = [&] { return ++Asked, false; };
    Standin::Testing::DebugOutputCapture Capture;
    Runner->Run();
    const auto Messages = RunnerMessages(Capture.TakeLines());
    EXPECT_EQ(0u, Asked) << "the error ended the wait before the first poll";
    EXPECT_EQ(2u, CountStarting(Messages, L"MediaEvent Type MEError, Status 0x80070005"));
    EXPECT_EQ(1u, CountStarting(Messages, L"WaitResult 0x1"));
    EXPECT_EQ(0u, CountStarting(Messages, L"Before MediaSession->Stop"));
    EXPECT_EQ(1u, CountStarting(Messages, L"Before MediaSession->Close"));
    EXPECT_EQ(1u, CountStarting(Messages, L"MediaEvent Type MESessionClosed")) << "a second error does not end the event requests";
    EXPECT_EQ(L"After MediaSession->Shutdown\n", Messages.back());
    EXPECT_TRUE(Runner->m_Finished);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(Runner->m_ErrorEvent, 0));
    EXPECT_EQ(E_ACCESSDENIED, Runner->m_ErrorStatus) << "the first error's status is kept for the recording's result";
    EXPECT_EQ(ShutDownBefore + 1, ShutDownSessions());
}

TEST_F(MediaSessionRunner, ATopologyStatusWithoutANameIsTracedInHexadecimalAndTheSessionIsNotStarted)
{
    Standin::Testing::MediaSessionBehaviourScope Scope({.TopologyStatus = 150});
    auto Runner = MakeRunner(m_Source.Get(), m_Sink.Get());
    Runner->m_StopCondition = [] { return true; };
    Standin::Testing::DebugOutputCapture Capture;
    Runner->Run();
    const auto Messages = RunnerMessages(Capture.TakeLines());
    EXPECT_TRUE(Contains(Messages, L"TopoStatus 0x96\n"));
    EXPECT_EQ(0u, CountStarting(Messages, L"MediaEvent Type MESessionStarted"));
    EXPECT_EQ(VT_ILLEGAL, m_Source->StartPositionType) << "the source was started";
    EXPECT_EQ(1u, CountStarting(Messages, L"MediaEvent Type MESessionClosed"));
    EXPECT_EQ(L"After MediaSession->Shutdown\n", Messages.back());
}

TEST(MediaSessionRunnerNames, TopologyStatusNames)
{
    const std::pair<UINT32, const char*> Cases[] = {
        {0, "MF_TOPOSTATUS_INVALID"},       {100, "MF_TOPOSTATUS_READY"},         {200, "MF_TOPOSTATUS_STARTED_SOURCE"},
        {210, "MF_TOPOSTATUS_DYNAMIC_CHANGED"}, {300, "MF_TOPOSTATUS_SINK_SWITCHED"}, {400, "MF_TOPOSTATUS_ENDED"},
        {150, "0x96"},                      {0xDEADBEEF, "0xDEADBEEF"},
    };
    for (const auto& [Status, Name] : Cases)
        EXPECT_EQ(Name, MediaFoundationHelper::TopologyStatusName(Status)) << Status;
}

// Takes the runner's full closing bound: 1 s to the poll, 2 s, then 15 s.
TEST_F(MediaSessionRunner, ASessionThatNeverClosesFailsTheRunAfterFifteenSecondsWithoutShutdown)
{
    Standin::Testing::MediaSessionBehaviourScope Scope({.NeverCloses = true});
    const unsigned ShutDownBefore = ShutDownSessions();
    auto Runner = MakeRunner(m_Source.Get(), m_Sink.Get());
    Runner->m_StopCondition = [] { return true; };
    Standin::Testing::DebugOutputCapture Capture;
    const auto Started = Clock::now();
    HRESULT Failure = S_OK;
    std::wstring Message;
    try
    {
        Runner->Run();
    }
    catch (const wil::ResultException& Error)
    {
        Failure = Error.GetErrorCode();
        if (Error.GetFailureInfo().pszMessage)
            Message = Error.GetFailureInfo().pszMessage;
    }
    const auto Took = Clock::now() - Started;
    const auto Messages = RunnerMessages(Capture.TakeLines());
    EXPECT_EQ(0x80FF0000u, static_cast<unsigned>(Failure) & 0xFFFF0000u) << "a line-coded failure";
    EXPECT_EQ(L"Pipeline closure stall suspicion", Message);
    EXPECT_GE(Took, std::chrono::milliseconds(17900));
    EXPECT_LT(Took, std::chrono::seconds(25));
    EXPECT_EQ(2u, CountStarting(Messages, L"Before MediaSession->Close")) << "once for the Stopped event, once after the wait";
    EXPECT_EQ(0u, CountStarting(Messages, L"Before MediaSession->Shutdown"));
    EXPECT_EQ(ShutDownBefore, ShutDownSessions());
    ASSERT_TRUE(Runner->m_MediaSession) << "the session is kept for the runner's release";
    EXPECT_EQ(S_OK, Runner->m_MediaSession->Shutdown());
}

// A failed topology-set status ends the runner's event requests: the Stopped and Closed
// events go unseen, and the run fails once the closing bound has passed.
TEST_F(MediaSessionRunner, ATopologyTheSessionCannotResolveEndsTheEventsAndTheRunFailsAfterTheClosingBound)
{
    ComRef<IMFMediaType> VideoType;
    MFCreateMediaType(VideoType.Put());
    VideoType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    VideoType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    auto Sink = ComRef<TestMediaSink>::Attach(new TestMediaSink(VideoType)); // sound into a sink of pictures
    auto Runner = MakeRunner(m_Source.Get(), Sink.Get());
    Runner->m_StopCondition = [] { return true; };
    Standin::Testing::DebugOutputCapture Capture;
    HRESULT Failure = S_OK;
    try
    {
        Runner->Run();
    }
    catch (const wil::ResultException& Error)
    {
        Failure = Error.GetErrorCode();
    }
    const auto Messages = RunnerMessages(Capture.TakeLines());
    EXPECT_EQ(0x80FF0000u, static_cast<unsigned>(Failure) & 0xFFFF0000u);
    EXPECT_EQ(1u, CountStarting(Messages, L"MediaEvent Type MESessionTopologySet, Status 0xC00D5212"));
    EXPECT_EQ(0u, CountStarting(Messages, L"MediaEvent Type MESessionStopped")) << "no event is asked for after the failure";
    EXPECT_EQ(0u, CountStarting(Messages, L"Before MediaSession->Shutdown"));
    ASSERT_TRUE(Runner->m_MediaSession);
    EXPECT_EQ(S_OK, Runner->m_MediaSession->Shutdown());
}
