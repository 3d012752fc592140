#include "kernel_test_support.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace KernelTest;

namespace
{
    struct CreateCase
    {
        const char* Name;
        DWORD Flags;
        bool ManualReset;
        bool InitiallySet;
    };

    class EventCreation : public testing::TestWithParam<CreateCase>
    {
    };

    TEST_P(EventCreation, FlagsGiveResetModeAndInitialState)
    {
        const CreateCase Case = GetParam();
        UniqueHandle Event(CreateEventExW(nullptr, nullptr, Case.Flags, EVENT_ALL_ACCESS));
        ASSERT_TRUE(Event) << "flags " << Case.Flags;
        EXPECT_EQ(IsSignaled(Event.get()), Case.InitiallySet) << "initial state, flags " << Case.Flags;
        ASSERT_TRUE(SetEvent(Event.get()));
        ASSERT_TRUE(IsSignaled(Event.get()));
        EXPECT_EQ(IsSignaled(Event.get()), Case.ManualReset) << "a satisfied wait resets only an auto-reset event, flags " << Case.Flags;
    }

    INSTANTIATE_TEST_SUITE_P(Flags, EventCreation,
                             testing::Values(CreateCase{"AutoReset", 0, false, false},
                                             CreateCase{"ManualReset", CREATE_EVENT_MANUAL_RESET, true, false},
                                             CreateCase{"AutoResetSet", CREATE_EVENT_INITIAL_SET, false, true},
                                             CreateCase{"ManualResetSet", CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET, true, true}),
                             CaseName());

    TEST(Events, CreationRejectsUnknownFlagsAndNames)
    {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateEventExW(nullptr, nullptr, 0x4, EVENT_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Corvisto.Named"), nullptr) << "named events are not offered";
        EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
        UniqueHandle EmptyName(CreateEventW(nullptr, TRUE, FALSE, L""));
        EXPECT_TRUE(EmptyName) << "an empty name is no name";
    }

    TEST(Events, SetAndResetOfAnInvalidHandleFail)
    {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetEvent(nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ResetEvent(GetCurrentThread())) << "a thread is not an event";
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }

    TEST(Events, ManualResetReleasesEveryWaiterAndStaysSet)
    {
        UniqueHandle Event = NewEvent(true);
        constexpr int Waiters = 6;
        std::atomic<int> Released{0};
        std::vector<std::thread> Threads;
        for (int Index = 0; Index < Waiters; ++Index)
            Threads.emplace_back([&] {
                if (WaitForSingleObject(Event.get(), Generous) == WAIT_OBJECT_0)
                    ++Released;
            });
        ASSERT_TRUE(SetEvent(Event.get()));
        for (auto& Thread : Threads)
            Thread.join();
        EXPECT_EQ(Released.load(), Waiters);
        EXPECT_TRUE(IsSignaled(Event.get())) << "a manual-reset event was reset by its waits";
        ASSERT_TRUE(ResetEvent(Event.get()));
        EXPECT_FALSE(IsSignaled(Event.get()));
    }

    // Each SetEvent may release one waiter only: one more SetEvent than there are releases
    // leaves the event signaled at the end, which the last check sees.
    TEST(Events, AutoResetReleasesExactlyOneWaitPerSet)
    {
        UniqueHandle Event = NewEvent(false);
        constexpr int Waiters = 5;
        std::atomic<int> Released{0};
        std::vector<UniqueHandle> Done;
        std::vector<std::thread> Threads;
        for (int Index = 0; Index < Waiters; ++Index)
        {
            Done.push_back(NewEvent(true));
            Threads.emplace_back([&, Finished = Done.back().get()] {
                if (WaitForSingleObject(Event.get(), Generous) == WAIT_OBJECT_0)
                    ++Released;
                SetEvent(Finished);
            });
        }
        std::vector<HANDLE> Running;
        for (auto& Handle : Done)
            Running.push_back(Handle.get());
        for (int Set = 1; Set <= Waiters; ++Set)
        {
            ASSERT_TRUE(SetEvent(Event.get()));
            const DWORD Result = WaitForMultipleObjects(DWORD(Running.size()), Running.data(), FALSE, Generous);
            ASSERT_LT(Result, WAIT_OBJECT_0 + Running.size()) << "SetEvent released no waiter";
            Running.erase(Running.begin() + (Result - WAIT_OBJECT_0));
        }
        for (auto& Thread : Threads)
            Thread.join();
        EXPECT_EQ(Released.load(), Waiters);
        EXPECT_FALSE(IsSignaled(Event.get())) << "one SetEvent released more than one waiter";
    }

    TEST(Events, AnAutoResetSignalWithoutWaitersWaitsForTheNextWait)
    {
        UniqueHandle Event = NewEvent(false);
        ASSERT_TRUE(SetEvent(Event.get()));
        ASSERT_TRUE(SetEvent(Event.get())) << "setting a set event succeeds";
        EXPECT_EQ(WaitForSingleObject(Event.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(Event.get(), 0), WAIT_TIMEOUT) << "two sets in a row are one signal";
    }

    TEST(Waits, WaitAnyReturnsTheLowestSignaledIndexAndConsumesOnlyIt)
    {
        UniqueHandle First = NewEvent(false), Second = NewEvent(false), Third = NewEvent(false);
        const HANDLE Handles[] = {First.get(), Second.get(), Third.get()};
        SetEvent(Third.get());
        SetEvent(Second.get());
        EXPECT_EQ(WaitForMultipleObjects(3, Handles, FALSE, 0), WAIT_OBJECT_0 + 1);
        EXPECT_FALSE(IsSignaled(Second.get())) << "the satisfying event was not consumed";
        EXPECT_EQ(WaitForMultipleObjects(3, Handles, FALSE, 0), WAIT_OBJECT_0 + 2) << "the third event lost its signal";
        EXPECT_EQ(WaitForMultipleObjects(3, Handles, FALSE, 0), WAIT_TIMEOUT);
    }

    TEST(Waits, WaitAnyMayNameOneHandleTwice)
    {
        UniqueHandle Event = NewEvent(true, true);
        const HANDLE Handles[] = {Event.get(), Event.get()};
        EXPECT_EQ(WaitForMultipleObjects(2, Handles, FALSE, 0), WAIT_OBJECT_0);
    }

    TEST(Waits, WaitAllTakesNothingUntilEveryObjectIsSignaled)
    {
        UniqueHandle First = NewEvent(false), Second = NewEvent(false);
        const HANDLE Handles[] = {First.get(), Second.get()};
        SetEvent(First.get());
        EXPECT_EQ(WaitForMultipleObjects(2, Handles, TRUE, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(IsSignaled(First.get())) << "a wait-all that timed out consumed an auto-reset event";

        SetEvent(First.get());
        SetEvent(Second.get());
        EXPECT_EQ(WaitForMultipleObjects(2, Handles, TRUE, 0), WAIT_OBJECT_0);
        EXPECT_FALSE(IsSignaled(First.get()));
        EXPECT_FALSE(IsSignaled(Second.get()));
    }

    TEST(Waits, ABlockedWaitAllLeavesAPartialSignalToOthers)
    {
        UniqueHandle First = NewEvent(false), Second = NewEvent(false), Started = NewEvent(true);
        DWORD Result = WAIT_FAILED;
        std::thread Waiter([&] {
            const HANDLE Handles[] = {First.get(), Second.get()};
            SetEvent(Started.get());
            Result = WaitForMultipleObjects(2, Handles, TRUE, Generous);
        });
        ASSERT_EQ(WaitForSingleObject(Started.get(), Generous), WAIT_OBJECT_0);
        SetEvent(First.get());
        EXPECT_EQ(WaitForSingleObject(First.get(), Generous), WAIT_OBJECT_0)
            << "the wait-all took the first event while the second was not signaled";
        SetEvent(Second.get());
        SetEvent(First.get());
        Waiter.join();
        EXPECT_EQ(Result, WAIT_OBJECT_0);
        EXPECT_FALSE(IsSignaled(First.get()));
        EXPECT_FALSE(IsSignaled(Second.get()));
    }

    TEST(Waits, TimeOutsAndPolls)
    {
        UniqueHandle Event = NewEvent(true);
        EXPECT_EQ(WaitForSingleObject(Event.get(), 0), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(Event.get(), 20), WAIT_TIMEOUT);
        const HANDLE Handles[] = {Event.get()};
        EXPECT_EQ(WaitForMultipleObjects(1, Handles, TRUE, 20), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObjectEx(Event.get(), 5, TRUE), WAIT_TIMEOUT);
    }

    TEST(Waits, AnInfiniteWaitEndsWhenSignaled)
    {
        UniqueHandle Event = NewEvent(false);
        std::thread Setter([&] { SetEvent(Event.get()); });
        EXPECT_EQ(WaitForSingleObject(Event.get(), INFINITE), WAIT_OBJECT_0);
        Setter.join();
    }

    struct BadWait
    {
        const char* Name;
        DWORD Count;
        bool WaitAll;
        bool Duplicate;
        bool Invalid;
        DWORD Error;
    };

    class BadWaits : public testing::TestWithParam<BadWait>
    {
    };

    TEST_P(BadWaits, FailWithTheirError)
    {
        const BadWait Case = GetParam();
        UniqueHandle Event = NewEvent(true, true);
        std::vector<HANDLE> Handles(MAXIMUM_WAIT_OBJECTS + 1, Event.get());
        std::vector<UniqueHandle> Distinct;
        if (!Case.Duplicate)
            for (DWORD Index = 0; Index < Case.Count && Index < Handles.size(); ++Index)
            {
                Distinct.push_back(NewEvent(true, true));
                Handles[Index] = Distinct.back().get();
            }
        if (Case.Invalid)
            Handles[Case.Count - 1] = reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0));
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(Case.Count, Handles.data(), Case.WaitAll, 0), WAIT_FAILED) << Case.Name;
        EXPECT_EQ(GetLastError(), Case.Error) << Case.Name;
    }

    INSTANTIATE_TEST_SUITE_P(
        Cases, BadWaits,
        testing::Values(BadWait{"no handles", 0, false, false, false, ERROR_INVALID_PARAMETER},
                        BadWait{"too many handles", MAXIMUM_WAIT_OBJECTS + 1, false, false, false, ERROR_INVALID_PARAMETER},
                        BadWait{"one handle twice in a wait-all", 2, true, true, false, ERROR_INVALID_PARAMETER},
                        BadWait{"an invalid handle", 3, false, false, true, ERROR_INVALID_HANDLE},
                        BadWait{"an invalid handle in a wait-all", 3, true, false, true, ERROR_INVALID_HANDLE}),
        CaseName());

    TEST(Waits, SixtyFourHandlesAreWaitedOn)
    {
        std::vector<UniqueHandle> Events;
        std::vector<HANDLE> Handles;
        for (int Index = 0; Index < MAXIMUM_WAIT_OBJECTS; ++Index)
        {
            Events.push_back(NewEvent(true));
            Handles.push_back(Events.back().get());
        }
        SetEvent(Handles.back());
        EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, Handles.data(), FALSE, 0), WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
        for (HANDLE Handle : Handles)
            SetEvent(Handle);
        EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, Handles.data(), TRUE, 0), WAIT_OBJECT_0);
    }
} // namespace
