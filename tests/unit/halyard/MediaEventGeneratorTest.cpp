// The event generator and shutdown state of the tool's media sources and streams.
#include "HalyardTest.h"
#include "TestMediaSource.h"

#include <Common/AsyncCallback.h>
#include <Common/PropVariant.h>

#include <wil/resource.h>

using namespace HalyardTest;

namespace
{
    // A failed GetType is recorded as a test failure without ending the test, and Type starts as
    // MEUnknown so the function has a defined value to return.
    MediaEventType TypeOf(IMFMediaEvent* Event)
    {
        MediaEventType Type = MEUnknown;
        EXPECT_EQ(Event->GetType(&Type), S_OK);
        return Type;
    }

    // Pads to sixteen hexadecimal digits so the text can be compared whole with a traced pointer.
    // A null pointer gives 0x0000000000000000, the form the trace test expects for a missing
    // Value.
    std::string PointerText(const void* Pointer)
    {
        char Text[32];
        std::snprintf(Text, sizeof(Text), "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Pointer)));
        return Text;
    }

    // Events waiting in a queue, taken without the generator in between.
    size_t DrainQueue(IMFMediaEventQueue* Queue)
    {
        size_t Count = 0;
        winrt::com_ptr<IMFMediaEvent> Event;
        // Without MF_EVENT_FLAG_NO_WAIT the call on an emptied queue would block for good. Any
        // result but S_OK ends the loop, so a queue that has been shut down counts the same as an
        // empty one.
        while (Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()) == S_OK)
            ++Count;
        return Count;
    }
} // namespace

class MediaEventGeneratorTest : public MediaFoundationTest
{
protected:
    void TearDown() override
    {
        // The operation queue's callback holds its owner; letting it go frees the source.
        m_Source->ReleaseOperationCallback();
        // Cleared here and not left to the fixture's destructor, which would release the source
        // after the base class's TearDown had already run.
        m_Source = nullptr;
        MediaFoundationTest::TearDown();
    }

    // GoogleTest constructs a new fixture object for each test, so a test that shuts its source
    // down leaves nothing behind for the next one.
    winrt::com_ptr<TestMediaSource> m_Source = winrt::make_self<TestMediaSource>();
};

TEST_F(MediaEventGeneratorTest, QueuedEventsComeBackInOrderOnSourceAndStream)
{
    // The casts give the list one element type. The pointers own nothing; m_Source keeps both the
    // source and its stream alive.
    for (IMFMediaEventGenerator* Generator : {static_cast<IMFMediaEventGenerator*>(m_Source.get()),
                                              static_cast<IMFMediaEventGenerator*>(&m_Source->GetStream())})
    {
        ASSERT_HR(S_OK, Generator->QueueEvent(MESourceStarted, GUID_NULL, S_OK, nullptr));
        // E_FAIL is the status carried inside the event. It must not show up as the result of
        // QueueEvent or GetEvent, and is read back through GetStatus below.
        ASSERT_HR(S_OK, Generator->QueueEvent(MESourceStopped, GUID_NULL, E_FAIL, nullptr));
        winrt::com_ptr<IMFMediaEvent> Event;
        // With flag 0 the call would wait on an empty queue; here an event is already queued, so
        // it returns at once. The second read uses the no-wait flag, which covers both ways of
        // fetching.
        ASSERT_HR(S_OK, Generator->GetEvent(0, Event.put()));
        EXPECT_EQ(TypeOf(Event.get()), static_cast<MediaEventType>(MESourceStarted));
        ASSERT_HR(S_OK, Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()));
        EXPECT_EQ(TypeOf(Event.get()), static_cast<MediaEventType>(MESourceStopped));
        HRESULT Status = S_OK;
        EXPECT_EQ(Event->GetStatus(&Status), S_OK);
        EXPECT_HR(E_FAIL, Status);
    }
}

TEST_F(MediaEventGeneratorTest, QueueEventTracesItsArgumentsWithTheOwnersFunctionName)
{
    struct Case
    {
        const char* Function;
        IMFMediaEventGenerator* Generator;
        // The trace prints the this pointer of the MediaEventGeneratorT base. In an object with
        // several bases that address can differ from the interface pointer used for the call, so
        // it is kept separately.
        const void* GeneratorAddress;
    };
    TestMediaSource::Stream& Stream = m_Source->GetStream();
    const Case Cases[] = {
        {"MF::MediaEventGeneratorT<class TestMediaSource>::QueueEvent", m_Source.get(),
         static_cast<MF::MediaEventGeneratorT<TestMediaSource>*>(m_Source.get())},
        {"MF::MediaEventGeneratorT<class TestMediaSource::Stream>::QueueEvent", &Stream,
         static_cast<MF::MediaEventGeneratorT<TestMediaSource::Stream>*>(&Stream)},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Function);
        MF::PropVariantT<1> Value;
        TraceCapture Capture;
        // The status is expected back padded to eight digits, as 0x000D36B5. MF_MT_FRAME_RATE is a
        // known attribute key, yet as an extended type it is traced as registry text and not by
        // name.
        ASSERT_HR(S_OK, Case.Generator->QueueEvent(MEStreamTick, MF_MT_FRAME_RATE, 0x00D36B5, &Value));
        // 1000 has no entry in the event name table, so its type is traced as 0x3E8. The null
        // value pointer reads as sixteen zeros.
        ASSERT_HR(S_OK, Case.Generator->QueueEvent(1000, GUID_NULL, S_OK, nullptr));
        const std::vector<std::string> Messages = Capture.TakeMessagesOf(Case.Function);
        ASSERT_EQ(Messages.size(), 2u);
        EXPECT_EQ(Messages[0], "this " + PointerText(Case.GeneratorAddress) +
                                   ", Type MEStreamTick, ExtendedType {C459A2E8-3D2C-4E44-B132-FEE5156C7BB0}, Status 0x000D36B5, Value " +
                                   PointerText(&Value) + "\n");
        EXPECT_EQ(Messages[1], "this " + PointerText(Case.GeneratorAddress) +
                                   ", Type 0x3E8, ExtendedType {00000000-0000-0000-0000-000000000000}, Status 0x00000000, Value "
                                   "0x0000000000000000\n");
    }
}

TEST_F(MediaEventGeneratorTest, AfterShutdownEveryOperationFailsWithoutTouchingTheQueue)
{
    // An event waits in each queue; a subscription left behind would make the queue refuse
    // the next one.
    TestMediaSource::Stream& Stream = m_Source->GetStream();
    // Goes straight to the queue and not through the generator, so the event is waiting there
    // whatever the generator does later.
    ASSERT_HR(S_OK, m_Source->Queue()->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, nullptr));
    m_Source->ShutdownSource();
    auto Callback = winrt::make_self<MF::AsyncCallback>([](MF::AsyncCallback*, IMFAsyncResult*) {});
    winrt::com_ptr<IMFAsyncResult> Result;
    // A real result object lets EndGetEvent be called with a valid argument, so that its failure
    // comes from the shutdown state and not from a null pointer.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, Callback.get(), nullptr, Result.put()), S_OK);

    struct Case
    {
        const char* Name;
        IMFMediaEventGenerator* Generator;
    };
    for (const Case& Case : {Case{"source", m_Source.get()}, Case{"stream", &Stream}})
    {
        SCOPED_TRACE(Case.Name);
        winrt::com_ptr<IMFMediaEvent> Event;
        EXPECT_HR(MF_E_SHUTDOWN, Case.Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()));
        EXPECT_FALSE(Event);
        EXPECT_HR(MF_E_SHUTDOWN, Case.Generator->BeginGetEvent(Callback.get(), nullptr));
        EXPECT_HR(MF_E_SHUTDOWN, Case.Generator->EndGetEvent(Result.get(), Event.put()));
        EXPECT_HR(MF_E_SHUTDOWN, Case.Generator->QueueEvent(MEError, GUID_NULL, S_OK, nullptr));
    }
    // Asks the queue directly, past the generator's shutdown check. It would refuse this request
    // if the BeginGetEvent refused above had still reached it and left a subscription.
    EXPECT_HR(S_OK, m_Source->Queue()->BeginGetEvent(Callback.get(), nullptr)) << "the source's queue has no subscriber";
    // ShutdownSource leaves the source's own queue open, as the successful call above shows, so
    // the test closes it itself. The stream's queue, checked next, was closed by ShutdownSource.
    m_Source->Queue()->Shutdown();
    EXPECT_HR(MF_E_SHUTDOWN, Stream.Queue()->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr)) << "the stream's queue is shut down";
}

TEST_F(MediaEventGeneratorTest, SourceQueueKeepsItsEventWhenGetEventIsRefusedAfterShutdown)
{
    ASSERT_HR(S_OK, m_Source->QueueEvent(MESourceStarted, GUID_NULL, S_OK, nullptr));
    m_Source->ShutdownSource();
    winrt::com_ptr<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->QueueEvent(MESourceStopped, GUID_NULL, S_OK, nullptr));
    // A count of 0 would mean that the refused GetEvent had taken the event; 2 would mean that the
    // refused QueueEvent had still added its own.
    EXPECT_EQ(DrainQueue(m_Source->Queue()), 1u) << "only the event queued before the shutdown is there";
}

TEST_F(MediaEventGeneratorTest, QueueEventTracesEvenWhenItIsRefused)
{
    m_Source->ShutdownSource();
    // Capturing starts after the shutdown, so that the single message expected below can come from
    // the refused call alone.
    TraceCapture Capture;
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->GetStream().QueueEvent(MEError, GUID_NULL, S_OK, nullptr));
    const std::vector<std::string> Messages = Capture.TakeMessagesOf("MF::MediaEventGeneratorT<class TestMediaSource::Stream>::QueueEvent");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find(", Type MEError, "), std::string::npos) << Messages[0];
}

TEST_F(MediaEventGeneratorTest, NoWaitOnAnEmptyQueueAnswersNoEventsWithoutATraceLine)
{
    TraceCapture Capture;
    winrt::com_ptr<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_NO_EVENTS_AVAILABLE, m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()));
    EXPECT_HR(MF_E_NO_EVENTS_AVAILABLE, m_Source->GetStream().GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()));
    // Take covers the lines of every function, not those of one name, so an expected outcome such
    // as an empty queue must leave no trace at all.
    EXPECT_TRUE(Capture.Take().empty());
}

TEST_F(MediaEventGeneratorTest, ShutDownQueueAnswersShutdownWithoutATraceLine)
{
    {
        // ShutdownEventQueue is called with the owner's lock held. The inner scope frees it before
        // GetEvent, since slim_mutex is not recursive and taking it twice on one thread would
        // hang. The source itself is not shut down, so MF_E_SHUTDOWN has to come from the queue.
        winrt::slim_lock_guard Lock(m_Source->GetMutex());
        m_Source->GetStream().ShutdownEventQueue();
    }
    TraceCapture Capture;
    winrt::com_ptr<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->GetStream().GetEvent(0, Event.put())) << "a shut-down queue does not block";
    EXPECT_TRUE(Capture.Take().empty());
}

TEST_F(MediaEventGeneratorTest, NullEventPointerIsEPointerWithItsTraceLine)
{
    struct Case
    {
        const char* Function;
        std::function<HRESULT()> Call;
    };
    // Left null on purpose: EndGetEvent then gets two null arguments, and the expected message
    // shows that it is the missing event pointer that gets reported.
    winrt::com_ptr<IMFAsyncResult> Result;
    const Case Cases[] = {
        {"MF::MediaEventGeneratorT<class TestMediaSource>::GetEvent", [&] { return m_Source->GetEvent(0, nullptr); }},
        {"MF::MediaEventGeneratorT<class TestMediaSource>::EndGetEvent", [&] { return m_Source->EndGetEvent(Result.get(), nullptr); }},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Function);
        TraceCapture Capture;
        EXPECT_HR(E_POINTER, Case.Call());
        const std::vector<std::string> Messages = Capture.TakeMessagesOf(Case.Function);
        ASSERT_EQ(Messages.size(), 1u);
        // 0x80004003 is E_POINTER, and the expression is the name of the parameter that was null.
        EXPECT_EQ(Messages[0], "Exception, 0x80004003, expression MediaEvent\n");
    }
}

TEST_F(MediaEventGeneratorTest, UnexpectedQueueFailureIsCheckedAndReturned)
{
    auto Callback = winrt::make_self<MF::AsyncCallback>([](MF::AsyncCallback*, IMFAsyncResult*) {});
    // This first request stays pending because no event is queued, which is what makes the queue
    // refuse the second.
    ASSERT_HR(S_OK, m_Source->BeginGetEvent(Callback.get(), nullptr));
    TraceCapture Capture;
    const HRESULT Second = m_Source->BeginGetEvent(Callback.get(), nullptr);
    // The exact code is left open. MF_E_SHUTDOWN is ruled out because that result is answered
    // without a trace line, while this one must leave one.
    EXPECT_TRUE(FAILED(Second) && Second != MF_E_SHUTDOWN) << HresultText(Second);
    const std::vector<std::string> Messages = Capture.TakeMessagesOf("MF::MediaEventGeneratorT<class TestMediaSource>::BeginGetEvent");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Exception, " + HresultText(Second) + ", expression Result\n");
    // Ends the request that is still outstanding before the fixture lets go of the source.
    m_Source->Queue()->Shutdown();
}

TEST_F(MediaEventGeneratorTest, BeginAndEndGetEventDeliverTheNextEventToTheCallback)
{
    // Manual-reset and initially unset, so the wait succeeds even if the callback has signalled
    // before the wait begins.
    wil::unique_event Done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    MediaEventType Received = MEUnknown;
    // Starts as a failure so that a callback that never ran cannot pass for a successful
    // EndGetEvent.
    HRESULT Ended = E_UNEXPECTED;
    TestMediaSource::Stream& Stream = m_Source->GetStream();
    // The callback captures these locals by reference and may run on another thread, so the test
    // waits for Done before reading them. SetEvent comes last, after both results have been
    // written.
    auto Callback = winrt::make_self<MF::AsyncCallback>([&](MF::AsyncCallback*, IMFAsyncResult* Result) {
        winrt::com_ptr<IMFMediaEvent> Event;
        Ended = Stream.EndGetEvent(Result, Event.put());
        if (Event)
            Received = TypeOf(Event.get());
        SetEvent(Done.get());
    });
    ASSERT_HR(S_OK, Stream.BeginGetEvent(Callback.get(), nullptr));
    {
        // The owner queues its own events under its lock held exclusively.
        winrt::slim_lock_guard Lock(m_Source->GetMutex());
        Stream.InternalQueueEvent(MEStreamStarted);
    }
    ASSERT_EQ(WaitForSingleObject(Done.get(), 10000), WAIT_OBJECT_0) << "the callback did not get the event";
    EXPECT_HR(S_OK, Ended);
    EXPECT_EQ(Received, static_cast<MediaEventType>(MEStreamStarted));
}

TEST_F(MediaEventGeneratorTest, InternalQueueEventCarriesStatusAndValueAndIgnoresAShutDownQueue)
{
    TestMediaSource::Stream& Stream = m_Source->GetStream();
    MF::PropVariantT<1> Value;
    Value.vt = VT_I8;
    Value.hVal.QuadPart = 42;
    // E_ABORT and the VT_I8 value 42 are both unlike the defaults, so losing either on the way
    // through the queue would show.
    Stream.InternalQueueEvent(MEStreamTick, E_ABORT, &Value);
    winrt::com_ptr<IMFMediaEvent> Event;
    ASSERT_HR(S_OK, Stream.GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()));
    HRESULT Status = S_OK;
    EXPECT_EQ(Event->GetStatus(&Status), S_OK);
    EXPECT_HR(E_ABORT, Status);
    MF::PropVariantT<1> Got;
    EXPECT_EQ(Event->GetValue(&Got), S_OK);
    EXPECT_EQ(Got.vt, VT_I8);
    EXPECT_EQ(Got.hVal.QuadPart, 42);

    Stream.ShutdownEventQueue();
    // RaisedResult turns an exception into its HRESULT; S_OK here means that nothing was raised
    // although the queue was already shut down.
    EXPECT_HR(S_OK, RaisedResult([&] { Stream.InternalQueueEvent(MEStreamStopped); })) << "a shut-down queue is not an error";
}

TEST_F(MediaEventGeneratorTest, InternalQueueEventWithoutAQueueDoesNothing)
{
    // Supplies a mutex and a running state to the generator template but never creates an event
    // queue. As the state is S_OK, a shutdown check cannot be what makes the call do nothing.
    class QueuelessOwner : public MF::MediaEventGeneratorT<QueuelessOwner>
    {
    public:
        winrt::slim_mutex& GetMutex()
        {
            return m_Mutex;
        }
        HRESULT GetShutdownState() const
        {
            return S_OK;
        }

    private:
        winrt::slim_mutex m_Mutex;
    };
    QueuelessOwner Owner;
    TraceCapture Capture;
    EXPECT_HR(S_OK, RaisedResult([&] { Owner.InternalQueueEvent(MEError, E_FAIL); }));
    EXPECT_TRUE(Capture.Take().empty());
}

// Adds nothing to the fixture; it puts the shutdown state tests under a suite name of their own
// with the same source and teardown.
class ShutdownAwareTest : public MediaEventGeneratorTest
{
};

TEST_F(ShutdownAwareTest, RunningStateGoesBetweenStoppedAndStarted)
{
    // One HRESULT carries both meanings: a non-negative number is the running state, a failure
    // code means shut down. That is why 0 and 2 are compared as plain numbers.
    EXPECT_EQ(m_Source->GetShutdownState(), 0) << "created stopped";
    m_Source->SetState(2);
    EXPECT_EQ(m_Source->GetShutdownState(), 2);
    m_Source->SetState(0);
    EXPECT_EQ(m_Source->GetShutdownState(), 0);
    EXPECT_HR(S_OK, RaisedResult([&] { m_Source->NotShutdownNeeded(); }));
}

TEST_F(ShutdownAwareTest, SecondShutdownFailsWithShutdownAndItsTraceLine)
{
    ASSERT_HR(S_OK, RaisedResult([&] { m_Source->Shutdown(); }));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->GetShutdownState());
    TraceCapture Capture;
    // Shutdown reports failure by raising, not by a return value. The 0xC00D3E85 in the trace line
    // below is MF_E_SHUTDOWN.
    EXPECT_HR(MF_E_SHUTDOWN, RaisedResult([&] { m_Source->Shutdown(); }));
    const std::vector<std::string> Messages = Capture.TakeMessagesOf("MF::ShutdownAwareT<class TestMediaSource>::Shutdown");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Exception, 0xC00D3E85, expression m_ShutdownState\n");
}

TEST_F(ShutdownAwareTest, AfterShutdownStateChecksAndChangesFail)
{
    m_Source->Shutdown();
    EXPECT_HR(MF_E_SHUTDOWN, RaisedResult([&] { m_Source->NotShutdownNeeded(); }));
    // Were this accepted, state 2 would overwrite the stored failure code and the source would
    // look as if it were running again.
    EXPECT_HR(MF_E_SHUTDOWN, RaisedResult([&] { m_Source->SetState(2); }));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->GetShutdownState()) << "the shutdown state never changes again";
}

TEST_F(ShutdownAwareTest, StateBeyondSixteenBitsIsReportedAndStored)
{
    OriginationRecorder Recorder;
    // 0x10000 & 0xFFFF0000 is not zero, so the asserted condition is false. The assertion is
    // recorded, but SetState still finishes without raising and stores the whole number.
    EXPECT_HR(S_OK, RaisedResult([&] { m_Source->SetState(0x10000); }));
    EXPECT_EQ(Recorder.AssertionsOf("!(State & 0xFFFF0000)").size(), 1u);
    EXPECT_EQ(m_Source->GetShutdownState(), 0x10000);
}
