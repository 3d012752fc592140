// The kit's owning wrappers.
#include <wil/resource.h>

#include <gtest/gtest.h>

namespace
{
    // A default-constructed event owns no handle, so it tests false until create makes one.
    TEST(UniqueEventTest, ManualResetEventStaysSetUntilReset)
    {
        wil::unique_event Event;
        EXPECT_FALSE(Event);
        Event.create(wil::EventOptions::ManualReset);
        ASSERT_TRUE(Event);
        EXPECT_FALSE(Event.is_signaled());
        // A zero timeout polls: it answers at once instead of blocking, so an unset event can be
        // checked without a second thread.
        EXPECT_FALSE(Event.wait(0));
        Event.SetEvent();
        EXPECT_TRUE(Event.is_signaled());
        EXPECT_TRUE(Event.wait(0)) << "a manual-reset event stays set after a wait";
        Event.ResetEvent();
        EXPECT_FALSE(Event.wait(0));
    }

    TEST(UniqueEventTest, AutoResetEventIsConsumedByOneWait)
    {
        // With no ManualReset flag the event is auto-reset, and the first satisfied wait clears
        // it.
        wil::unique_event Event(wil::EventOptions::None);
        Event.SetEvent();
        EXPECT_TRUE(Event.wait(0));
        EXPECT_FALSE(Event.wait(0)) << "an auto-reset event resets when a wait is satisfied";
    }

    TEST(UniqueEventTest, SignaledOptionCreatesItSet)
    {
        wil::unique_event Event(wil::EventOptions::ManualReset | wil::EventOptions::Signaled);
        EXPECT_TRUE(Event.is_signaled());
        // Without ManualReset this event is auto-reset too, so its single wait both sees the
        // initial state and uses it up.
        wil::unique_event_nothrow NoThrow;
        EXPECT_EQ(NoThrow.create(wil::EventOptions::Signaled), S_OK);
        EXPECT_TRUE(NoThrow.wait(0));
        wil::unique_event Tried;
        EXPECT_TRUE(Tried.try_create(wil::EventOptions::None, nullptr));
        EXPECT_TRUE(Tried.is_valid());
    }

    // The same handle passes from First to Second to Plain, and one wrapper at a time is
    // responsible for closing it.
    TEST(UniqueEventTest, OwnershipMovesAndReleaseGivesTheHandleAway)
    {
        wil::unique_event First(wil::EventOptions::ManualReset);
        HANDLE Raw = First.get();
        wil::unique_event Second = std::move(First);
        EXPECT_FALSE(First);
        EXPECT_EQ(Second.get(), Raw);

        // release gives up the handle without closing it, so its result must go straight to a new
        // owner or it leaks.
        wil::unique_handle Plain(Second.release());
        EXPECT_FALSE(Second);
        EXPECT_EQ(Plain.get(), Raw);
        EXPECT_TRUE(SetEvent(Plain.get())) << "a released handle stays open";
        EXPECT_EQ(WaitForSingleObject(Plain.get(), 0), WAIT_OBJECT_0);
    }

    TEST(UniqueHandleTest, ResetAndPutCloseWhatWasHeld)
    {
        wil::unique_handle Handle(CreateEventW(nullptr, TRUE, TRUE, nullptr));
        ASSERT_TRUE(Handle);
        HANDLE Other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // reset takes ownership of Other, so the test must not close Other itself.
        Handle.reset(Other);
        EXPECT_EQ(Handle.get(), Other);
        *Handle.put() = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        // Other was created unset and the event stored through put was created set, so a satisfied
        // wait proves the handle was replaced.
        EXPECT_EQ(WaitForSingleObject(Handle.get(), 0), WAIT_OBJECT_0);
        Handle.reset();
        EXPECT_FALSE(Handle);
        EXPECT_EQ(Handle.get(), nullptr);
    }

    // An empty file wrapper holds INVALID_HANDLE_VALUE, the value CreateFileW returns on failure,
    // where unique_handle holds null.
    TEST(UniqueHandleTest, FileHandleIsInvalidAsInvalidHandleValue)
    {
        wil::unique_hfile File;
        EXPECT_EQ(File.get(), INVALID_HANDLE_VALUE);
        EXPECT_FALSE(File);
    }

    TEST(ScopeExitTest, RunsOnceUnlessReleased)
    {
        int Runs = 0;
        {
            auto Guard = wil::scope_exit([&] { ++Runs; });
            Guard.reset();
            EXPECT_EQ(Runs, 1);
        }
        EXPECT_EQ(Runs, 1) << "reset runs it once, not again at the end of the scope";
        {
            // A released guard is disarmed, so Runs stays 1 here. The untouched guard in the last
            // block raises it to 2 at its closing brace.
            auto Guard = wil::scope_exit([&] { ++Runs; });
            Guard.release();
        }
        EXPECT_EQ(Runs, 1);
        {
            auto Guard = wil::scope_exit([&] { ++Runs; });
        }
        EXPECT_EQ(Runs, 2);
    }
} // namespace
