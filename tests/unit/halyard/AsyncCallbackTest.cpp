// The asynchronous callback that the tool hands to media work queues, and the wait on
// several objects.
#include "HalyardTest.h"

#include <Common/AsyncCallback.h>
#include <Common/Waits.h>

#include <wil/resource.h>

#include <atomic>
#include <stdexcept>

using namespace HalyardTest;

namespace
{
    MF::AsyncCallback::Handler DoNothing()
    {
        return [](MF::AsyncCallback*, IMFAsyncResult*) {};
    }

    winrt::com_ptr<IMFAsyncResult> ResultFor(IMFAsyncCallback* Callback)
    {
        winrt::com_ptr<IMFAsyncResult> Result;
        EXPECT_EQ(MFCreateAsyncResult(nullptr, Callback, nullptr, Result.put()), S_OK);
        return Result;
    }
} // namespace

class AsyncCallbackTest : public MediaFoundationTest
{
};

TEST_F(AsyncCallbackTest, ParametersNameTheQueueOnlyWhenTheCallbackHasOne)
{
    struct Case
    {
        const char* Name;
        winrt::com_ptr<MF::AsyncCallback> Callback;
        HRESULT Expected;
        DWORD Queue;
    };
    const Case Cases[] = {
        {"no queue", winrt::make_self<MF::AsyncCallback>(DoNothing()), E_NOTIMPL, 0},
        {"queue 7", winrt::make_self<MF::AsyncCallback>(DoNothing(), 7), S_OK, 7},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        DWORD Flags = 0xFFFF, Queue = 0xFFFF;
        EXPECT_HR(Case.Expected, Case.Callback->GetParameters(&Flags, &Queue));
        if (Case.Expected == S_OK)
        {
            EXPECT_EQ(Flags, 0u);
            EXPECT_EQ(Queue, Case.Queue);
        }
    }
}

TEST_F(AsyncCallbackTest, NullOutPointerForParametersIsEPointerWithItsTraceLine)
{
    auto Callback = winrt::make_self<MF::AsyncCallback>(DoNothing(), 7);
    DWORD Value = 0;
    for (auto [Flags, Queue] : {std::pair<DWORD*, DWORD*>{nullptr, &Value}, {&Value, nullptr}})
    {
        TraceCapture Capture;
        EXPECT_HR(E_POINTER, Callback->GetParameters(Flags, Queue));
        const std::vector<std::string> Lines = Capture.Take();
        ASSERT_EQ(Lines.size(), 1u);
        TraceLine Line;
        ASSERT_TRUE(ParseTraceLine(Lines[0], Line)) << Lines[0];
        EXPECT_EQ(Line.File, "AsyncCallback.cpp");
        EXPECT_EQ(Line.Function, "MF::AsyncCallback::GetParameters");
        EXPECT_EQ(Line.Message, "Exception, 0x80004003, expression Flags && Queue\n");
    }
}

TEST_F(AsyncCallbackTest, InvokeWithoutResultIsInvalidArgument)
{
    bool Called = false;
    auto Callback = winrt::make_self<MF::AsyncCallback>([&](MF::AsyncCallback*, IMFAsyncResult*) { Called = true; });
    TraceCapture Capture;
    EXPECT_HR(E_INVALIDARG, Callback->Invoke(nullptr));
    EXPECT_FALSE(Called) << "the handler must not run without a result";
    const std::vector<std::string> Messages = Capture.TakeMessagesOf("MF::AsyncCallback::Invoke");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Exception, 0x80070057, expression AsyncResult\n");
}

TEST_F(AsyncCallbackTest, HandlerGetsTheCallbackAndTheResult)
{
    MF::AsyncCallback* SeenCallback = nullptr;
    IMFAsyncResult* SeenResult = nullptr;
    auto Callback = winrt::make_self<MF::AsyncCallback>([&](MF::AsyncCallback* Self, IMFAsyncResult* Result) {
        SeenCallback = Self;
        SeenResult = Result;
    });
    winrt::com_ptr<IMFAsyncResult> Result = ResultFor(Callback.get());
    EXPECT_HR(S_OK, Callback->Invoke(Result.get()));
    EXPECT_EQ(SeenCallback, Callback.get());
    EXPECT_EQ(SeenResult, Result.get());
    EXPECT_HR(S_OK, Result->GetStatus()) << "a handler that succeeds leaves the status alone";
}

TEST_F(AsyncCallbackTest, HandlerErrorBecomesTheResultStatusAndTheAnswer)
{
    struct Case
    {
        const char* Name;
        std::function<void()> Raise;
        HRESULT Expected;
    };
    const Case Cases[] = {
        {"HRESULT error exception", [] { throw winrt::hresult_error(E_FAIL); }, E_FAIL},
        {"result-macro kit", [] { THROW_HR(E_ACCESSDENIED); }, E_ACCESSDENIED},
        {"out of memory", [] { winrt::check_hresult(E_OUTOFMEMORY); }, E_OUTOFMEMORY},
        {"exception without a code", [] { throw std::runtime_error("no code"); }, E_FAIL},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        auto Callback = winrt::make_self<MF::AsyncCallback>([&](MF::AsyncCallback*, IMFAsyncResult*) { Case.Raise(); });
        winrt::com_ptr<IMFAsyncResult> Result = ResultFor(Callback.get());
        EXPECT_HR(Case.Expected, Callback->Invoke(Result.get()));
        EXPECT_HR(Case.Expected, Result->GetStatus());
    }
}

TEST_F(AsyncCallbackTest, EmptyHandlerIsReportedAndAnswersSFalse)
{
    OriginationRecorder Recorder;
    auto Callback = winrt::make_self<MF::AsyncCallback>(MF::AsyncCallback::Handler{});
    const std::vector<std::string> Reported = Recorder.AssertionsOf("Handler");
    ASSERT_EQ(Reported.size(), 1u) << "the construction reports its failed assertion";
    EXPECT_NE(Reported[0].find("AsyncCallback.cpp("), std::string::npos) << Reported[0];
    EXPECT_HR(S_FALSE, Callback->Invoke(ResultFor(Callback.get()).get()));
}

TEST_F(AsyncCallbackTest, QueueZeroIsReportedAndActsAsNoQueue)
{
    OriginationRecorder Recorder;
    auto Callback = winrt::make_self<MF::AsyncCallback>(DoNothing(), MFASYNC_CALLBACK_QUEUE_UNDEFINED);
    EXPECT_EQ(Recorder.AssertionsOf("Handler && Queue != MFASYNC_CALLBACK_QUEUE_UNDEFINED").size(), 1u);
    DWORD Flags = 0, Queue = 0;
    EXPECT_HR(E_NOTIMPL, Callback->GetParameters(&Flags, &Queue));
}

TEST_F(AsyncCallbackTest, HandlerMayQueueMoreWorkOnItsOwnCallback)
{
    wil::unique_event Done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> Runs{0};
    auto Callback = winrt::make_self<MF::AsyncCallback>([&](MF::AsyncCallback* Self, IMFAsyncResult*) {
        if (++Runs < 3)
            EXPECT_EQ(MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0, Self, nullptr), S_OK);
        else
            SetEvent(Done.get());
    });
    ASSERT_EQ(MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0, Callback.get(), nullptr), S_OK);
    ASSERT_EQ(WaitForSingleObject(Done.get(), 10000), WAIT_OBJECT_0) << "the work the handler queued did not run";
    EXPECT_EQ(Runs.load(), 3);
}

TEST_F(AsyncCallbackTest, CreatedResultCarriesObjectStateAndThisCallback)
{
    wil::unique_event Done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    IMFAsyncResult* Invoked = nullptr;
    auto Callback = winrt::make_self<MF::AsyncCallback>([&](MF::AsyncCallback*, IMFAsyncResult* Result) {
        Invoked = Result;
        SetEvent(Done.get());
    });
    auto Object = winrt::make_self<MF::AsyncCallback>(DoNothing());
    auto State = winrt::make_self<MF::AsyncCallback>(DoNothing());
    winrt::com_ptr<IMFAsyncResult> Result = Callback->CreateAsyncResult(Object->get_unknown(), State->get_unknown());
    ASSERT_TRUE(Result);
    winrt::com_ptr<IUnknown> GotObject, GotState;
    EXPECT_EQ(Result->GetObject(GotObject.put()), S_OK);
    EXPECT_EQ(Result->GetState(GotState.put()), S_OK);
    EXPECT_EQ(GotObject.get(), Object->get_unknown());
    EXPECT_EQ(GotState.get(), State->get_unknown());
    ASSERT_EQ(MFInvokeCallback(Result.get()), S_OK);
    ASSERT_EQ(WaitForSingleObject(Done.get(), 10000), WAIT_OBJECT_0) << "the result did not reach this callback";
    EXPECT_EQ(Invoked, Result.get());
}

TEST(WaitForAnyOfMultipleObjectsTest, AnswersTheFirstSignalledOfUpToSixtyFourHandles)
{
    std::vector<wil::unique_event> Events;
    std::vector<HANDLE> Handles;
    for (int Index = 0; Index < MAXIMUM_WAIT_OBJECTS; ++Index)
    {
        Events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        Handles.push_back(Events.back().get());
    }
    EXPECT_EQ(WaitForAnyOfMultipleObjects(Handles, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(Handles[63]);
    SetEvent(Handles[39]);
    EXPECT_EQ(WaitForAnyOfMultipleObjects(Handles, 10000), static_cast<DWORD>(WAIT_OBJECT_0 + 39));
}

TEST(WaitForAnyOfMultipleObjectsTest, SixtyFiveHandlesFailWithTheLineCodeOfTheCheck)
{
    std::vector<wil::unique_event> Events;
    std::vector<HANDLE> Handles;
    for (int Index = 0; Index < MAXIMUM_WAIT_OBJECTS + 1; ++Index)
    {
        Events.emplace_back(CreateEventW(nullptr, TRUE, TRUE, nullptr));
        Handles.push_back(Events.back().get());
    }
    TraceCapture Capture;
    const HRESULT Raised = RaisedResult([&] { WaitForAnyOfMultipleObjects(Handles, 0); });
    const std::vector<std::string> Lines = Capture.Take();
    ASSERT_EQ(Lines.size(), 1u);
    TraceLine Line;
    ASSERT_TRUE(ParseTraceLine(Lines[0], Line)) << Lines[0];
    EXPECT_EQ(Line.Function, "WaitForAnyOfMultipleObjects");
    EXPECT_HR(LineCodedFailure(Line.Line), Raised) << "the code is 0x80FF0000 plus the check's own line";
    EXPECT_EQ(Line.Message, "Exception, " + HresultText(LineCodedFailure(Line.Line)) + ", expression ObjectVector.size() <= MAXIMUM_WAIT_OBJECTS\n");
}
