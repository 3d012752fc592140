#include "media_test.h"

#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace MediaTest;

namespace
{
    class EventQueue : public MediaPlatformTest
    {
    protected:
        void SetUp() override
        {
            MediaPlatformTest::SetUp();
            ASSERT_HR(S_OK, MFCreateEventQueue(m_Queue.Put()));
        }
        void TearDown() override
        {
            m_Queue->Shutdown();
            m_Queue.Reset();
            MediaPlatformTest::TearDown();
        }

        MediaEventType TypeOf(IMFMediaEvent* Event)
        {
            MediaEventType Type = MEUnknown;
            EXPECT_HR(S_OK, Event->GetType(&Type));
            return Type;
        }

        ComRef<IMFMediaEventQueue> m_Queue;
    };

    // Reads one event per callback through BeginGetEvent and EndGetEvent, asking for the next
    // one from inside the callback, as a media session's reader does. The callback owns what
    // it records and holds the queue, so a last callback at the queue's shutdown finds both.
    struct ReaderState
    {
        ComRef<IMFMediaEventQueue> Queue;
        IMFAsyncCallback* Self = nullptr; // alive while a result holds it
        std::mutex Mutex;
        std::vector<MediaEventType> Types;
        std::vector<HRESULT> EndResults;
        std::vector<std::thread::id> Threads;
        Signal Calls;
    };

    struct Reader
    {
        std::shared_ptr<ReaderState> State = std::make_shared<ReaderState>();
        ComRef<TestCallback> Callback;

        explicit Reader(IMFMediaEventQueue* Queue)
        {
            State->Queue = Queue;
            Callback = TestCallback::Create([State = State](IMFAsyncResult* Result) {
                ComRef<IMFMediaEvent> Event;
                const HRESULT hr = State->Queue->EndGetEvent(Result, Event.Put());
                {
                    std::lock_guard Lock(State->Mutex);
                    State->EndResults.push_back(hr);
                    State->Threads.push_back(std::this_thread::get_id());
                    MediaEventType Type = MEUnknown;
                    if (Event)
                        Event->GetType(&Type);
                    State->Types.push_back(Type);
                }
                if (SUCCEEDED(hr))
                    State->Queue->BeginGetEvent(State->Self, nullptr);
                State->Calls.Raise();
            });
            State->Self = Callback.Get();
        }
    };
} // namespace

TEST_F(EventQueue, GetEventWaitsForAnEventFromAnotherThread)
{
    std::promise<void> Reading;
    auto Writer = std::async(std::launch::async, [&] {
        Reading.get_future().wait();
        return m_Queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, nullptr);
    });
    Reading.set_value();
    ComRef<IMFMediaEvent> Event;
    ASSERT_HR(S_OK, m_Queue->GetEvent(0, Event.Put()));
    EXPECT_EQ(DWORD(MESourceStarted), TypeOf(Event.Get()));
    EXPECT_HR(S_OK, Writer.get());
}

TEST_F(EventQueue, EventsComeOutInOrderAndNoWaitReportsAnEmptyQueue)
{
    ComRef<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_NO_EVENTS_AVAILABLE, m_Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put()));
    m_Queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr);
    CountedUnknown Object;
    m_Queue->QueueEventParamUnk(MENewStream, GUID_NULL, E_FAIL, &Object);
    ComRef<IMFMediaEvent> Made;
    MFCreateMediaEvent(MEEndOfStream, GUID_NULL, S_OK, nullptr, Made.Put());
    m_Queue->QueueEvent(Made.Get());

    ASSERT_HR(S_OK, m_Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put()));
    EXPECT_EQ(DWORD(MEStreamStarted), TypeOf(Event.Get()));
    ASSERT_HR(S_OK, m_Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put()));
    EXPECT_EQ(DWORD(MENewStream), TypeOf(Event.Get()));
    HRESULT Status = S_OK;
    Event->GetStatus(&Status);
    EXPECT_HR(E_FAIL, Status);
    PropVariant Value;
    Event->GetValue(Value.put());
    EXPECT_EQ(VT_UNKNOWN, Value->vt);
    EXPECT_EQ(&Object, Value->punkVal);
    Value.put();
    ASSERT_HR(S_OK, m_Queue->GetEvent(0, Event.Put()));
    EXPECT_EQ(Made, Event) << "QueueEvent queues the event object itself";
    EXPECT_HR(MF_E_NO_EVENTS_AVAILABLE, m_Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put()));
    Event.Reset();
    EXPECT_EQ(1u, Object.References());
}

TEST_F(EventQueue, BeginGetEventDeliversEachEventToItsCallbackOnAWorkQueue)
{
    Reader Read(m_Queue.Get());
    ASSERT_HR(S_OK, m_Queue->BeginGetEvent(Read.Callback.Get(), nullptr));
    std::thread Writer([&] {
        m_Queue->QueueEventParamVar(MESessionStarted, GUID_NULL, S_OK, nullptr);
        m_Queue->QueueEventParamVar(MESessionStopped, GUID_NULL, S_OK, nullptr);
        m_Queue->QueueEventParamVar(MESessionClosed, GUID_NULL, S_OK, nullptr);
    });
    Writer.join();
    ASSERT_TRUE(Read.State->Calls.WaitFor(3));
    std::lock_guard Lock(Read.State->Mutex);
    EXPECT_EQ((std::vector<MediaEventType>{MESessionStarted, MESessionStopped, MESessionClosed}), Read.State->Types);
    for (auto Thread : Read.State->Threads)
        EXPECT_NE(std::this_thread::get_id(), Thread) << "a callback ran on the caller's thread";
}

TEST_F(EventQueue, BeginGetEventPassesItsStateAndTakesAQueuedEventAtOnce)
{
    m_Queue->QueueEventParamVar(MEError, GUID_NULL, E_FAIL, nullptr);
    CountedUnknown State;
    Signal Ran;
    IUnknown* Seen = nullptr;
    MediaEventType Type = MEUnknown;
    auto Callback = TestCallback::Create([&](IMFAsyncResult* Result) {
        Seen = Result->GetStateNoAddRef();
        ComRef<IMFMediaEvent> Event;
        if (SUCCEEDED(m_Queue->EndGetEvent(Result, Event.Put())))
            Event->GetType(&Type);
        Ran.Raise();
    });
    ASSERT_HR(S_OK, m_Queue->BeginGetEvent(Callback.Get(), &State));
    ASSERT_TRUE(Ran.WaitFor());
    EXPECT_EQ(&State, Seen);
    EXPECT_EQ(DWORD(MEError), Type);
    EXPECT_TRUE(State.WaitUntilOnlyOwnerHolds()) << "the delivered result kept its state";
}

TEST_F(EventQueue, OneReaderAtATime)
{
    auto Callback = TestCallback::Create([](IMFAsyncResult*) {});
    ASSERT_HR(S_OK, m_Queue->BeginGetEvent(Callback.Get(), nullptr));
    EXPECT_HR(MF_E_MULTIPLE_BEGIN, m_Queue->BeginGetEvent(Callback.Get(), nullptr));
    EXPECT_HR(MF_E_MULTIPLE_BEGIN, m_Queue->BeginGetEvent(TestCallback::Create([](IMFAsyncResult*) {}).Get(), nullptr));
    ComRef<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_MULTIPLE_SUBSCRIBERS, m_Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put()));
}

TEST_F(EventQueue, ShutdownCompletesThePendingReadAndEndsEveryLaterCall)
{
    Reader Read(m_Queue.Get());
    ASSERT_HR(S_OK, m_Queue->BeginGetEvent(Read.Callback.Get(), nullptr));
    ASSERT_HR(S_OK, m_Queue->Shutdown());
    ASSERT_TRUE(Read.State->Calls.WaitFor()) << "the pending callback was not invoked at shutdown";
    {
        std::lock_guard Lock(Read.State->Mutex);
        EXPECT_HR(MF_E_SHUTDOWN, Read.State->EndResults.at(0));
    }
    ComRef<IMFMediaEvent> Event;
    ComRef<IMFAsyncResult> Result;
    MFCreateAsyncResult(nullptr, Read.Callback.Get(), nullptr, Result.Put());
    CountedUnknown Object;
    EXPECT_HR(MF_E_SHUTDOWN, m_Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, m_Queue->GetEvent(0, Event.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, m_Queue->BeginGetEvent(Read.Callback.Get(), nullptr));
    EXPECT_HR(MF_E_SHUTDOWN, m_Queue->EndGetEvent(Result.Get(), Event.Put()));
    EXPECT_HR(MF_E_SHUTDOWN, m_Queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr));
    EXPECT_HR(MF_E_SHUTDOWN, m_Queue->QueueEventParamUnk(MEError, GUID_NULL, S_OK, &Object));
    EXPECT_HR(MF_E_SHUTDOWN, m_Queue->Shutdown());
    EXPECT_EQ(1u, Object.References());
}

TEST_F(EventQueue, ShutdownWakesABlockedGetEvent)
{
    std::promise<void> Reading;
    auto Blocked = std::async(std::launch::async, [&] {
        ComRef<IMFMediaEvent> Event;
        Reading.set_value();
        return m_Queue->GetEvent(0, Event.Put());
    });
    Reading.get_future().wait();
    m_Queue->Shutdown();
    EXPECT_HR(MF_E_SHUTDOWN, Blocked.get());
}

TEST_F(EventQueue, ShutdownReleasesEventsNobodyRead)
{
    CountedUnknown Object;
    m_Queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, &Object);
    EXPECT_EQ(2u, Object.References());
    m_Queue->Shutdown();
    EXPECT_EQ(1u, Object.References());
}

TEST_F(EventQueue, AReaderBlockedInGetEventIsWokenOnceTheSharedQueueItemThatQueuedTheEventIsDoneOrBlocks)
{
    DWORD Capture = 0;
    ASSERT_HR(S_OK, MFLockSharedWorkQueue(L"Capture", 0, nullptr, &Capture));
    enum class Then
    {
        Returns,
        Blocks,
    };
    const std::pair<Then, const char*> Cases[] = {
        {Then::Returns, "the item goes on and returns"},
        {Then::Blocks, "the item then waits for the reader"},
    };
    for (const auto& [How, Name] : Cases)
    {
        SCOPED_TRACE(Name);
        std::atomic<bool> ItemDone{false};
        bool DoneWhenWoken = false;
        MediaEventType Read = MEUnknown;
        HANDLE ReaderWoken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread Reader([&] {
            ComRef<IMFMediaEvent> Event;
            if (m_Queue->GetEvent(0, Event.Put()) == S_OK)
                Read = TypeOf(Event.Get());
            DoneWhenWoken = ItemDone.load();
            SetEvent(ReaderWoken);
        });
        // A second reader is refused once the first one waits.
        ComRef<IMFMediaEvent> Probe;
        while (m_Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Probe.Put()) != MF_E_MULTIPLE_SUBSCRIBERS)
            std::this_thread::yield();
        Signal Finished;
        auto Item = TestCallback::Create([&](IMFAsyncResult*) {
            EXPECT_HR(S_OK, m_Queue->QueueEventParamVar(MEStreamTick, GUID_NULL, S_OK, nullptr));
            if (How == Then::Blocks)
                EXPECT_EQ(WaitForSingleObject(ReaderWoken, 5000), WAIT_OBJECT_0) << "the reader was not woken before the item blocked";
            else
            {
                const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
                while (std::chrono::steady_clock::now() < End)
                {
                }
            }
            ItemDone = true;
            Finished.Raise();
        });
        ASSERT_HR(S_OK, MFPutWorkItem(Capture, Item.Get(), nullptr));
        ASSERT_TRUE(Finished.WaitFor());
        Reader.join();
        EXPECT_EQ(Read, MEStreamTick);
        if (How == Then::Returns)
            EXPECT_TRUE(DoneWhenWoken) << "the reader was woken while the item still ran";
        CloseHandle(ReaderWoken);
    }
    MFUnlockWorkQueue(Capture);
}
