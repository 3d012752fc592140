#include "kernel_test_support.h"

#include <standin/kernel_object.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>

using namespace KernelTest;

TEST(HandleTable, HandleValuesAreNonZeroMultiplesOfFourAndNeverMinusOne)
{
    std::vector<UniqueHandle> Events;
    std::set<uintptr_t> Values;
    for (int Index = 0; Index < 64; ++Index)
    {
        Events.push_back(NewEvent(true));
        const auto Value = reinterpret_cast<uintptr_t>(Events.back().get());
        EXPECT_NE(Value, 0u);
        EXPECT_NE(Events.back().get(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(Value % 4, 0u) << "handle value " << Value << " is not a multiple of 4";
        Values.insert(Value);
    }
    EXPECT_EQ(Values.size(), Events.size()) << "two open handles share a value";
}

TEST(HandleTable, PseudoHandlesHaveTheirWindowsValues)
{
    EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(intptr_t(-1)));
    EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(intptr_t(-2)));
    EXPECT_TRUE(CloseHandle(GetCurrentProcess())) << "closing a pseudo handle is a no-op that succeeds";
    EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
}

TEST(HandleTable, ClosingAnInvalidOrClosedHandleFailsWithInvalidHandle)
{
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(Event));
    const HANDLE Invalid[] = {nullptr, Event, reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0)), reinterpret_cast<HANDLE>(uintptr_t(6))};
    for (HANDLE Handle : Invalid)
    {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(Handle)) << "handle " << Handle;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "handle " << Handle;
    }
}

TEST(HandleTable, ADuplicateNamesTheSameObjectAndOutlivesTheOriginal)
{
    HANDLE Original = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Duplicate = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Original, GetCurrentProcess(), &Duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(Duplicate, Original);
    ASSERT_TRUE(SetEvent(Duplicate));
    EXPECT_TRUE(IsSignaled(Original)) << "the duplicate set another event than the original";
    ASSERT_TRUE(CloseHandle(Original));
    EXPECT_TRUE(IsSignaled(Duplicate)) << "closing the original ended the object";
    EXPECT_TRUE(CloseHandle(Duplicate));
}

TEST(HandleTable, DuplicateWithCloseSourceClosesTheSource)
{
    HANDLE Source = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Target = nullptr;
    constexpr DWORD DuplicateCloseSource = 0x1; // DUPLICATE_CLOSE_SOURCE
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Source, GetCurrentProcess(), &Target, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DuplicateCloseSource));
    UniqueHandle Owned(Target);
    EXPECT_FALSE(CloseHandle(Source)) << "the source handle is still open";
    EXPECT_TRUE(SetEvent(Target));
}

TEST(HandleTable, DuplicatingThePseudoThreadHandleGivesARealHandleToThisThread)
{
    HANDLE Thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &Thread, 0, FALSE, DUPLICATE_SAME_ACCESS));
    UniqueHandle Owned(Thread);
    EXPECT_NE(Thread, GetCurrentThread());
    EXPECT_EQ(GetThreadId(Thread), GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(Thread, 0), WAIT_TIMEOUT) << "a running thread is not signaled";
}

TEST(HandleTable, DuplicateOfAnInvalidHandleFails)
{
    HANDLE Target = reinterpret_cast<HANDLE>(uintptr_t(0x1234));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0)), GetCurrentProcess(), &Target, 0,
                                 FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(HandleTable, InheritanceIsKeptPerHandle)
{
    SECURITY_ATTRIBUTES Inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle Event(CreateEventW(&Inheritable, TRUE, FALSE, nullptr));
    DWORD Flags = 0;
    ASSERT_TRUE(GetHandleInformation(Event.get(), &Flags));
    EXPECT_EQ(Flags & HANDLE_FLAG_INHERIT, DWORD(HANDLE_FLAG_INHERIT));

    HANDLE Duplicate = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Event.get(), GetCurrentProcess(), &Duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS));
    UniqueHandle OwnedDuplicate(Duplicate);
    ASSERT_TRUE(GetHandleInformation(Duplicate, &Flags));
    EXPECT_EQ(Flags & HANDLE_FLAG_INHERIT, 0u) << "the duplicate was made without inheritance";

    auto Listed = [](HANDLE Handle) {
        auto Handles = Standin::InheritableHandles();
        return std::any_of(Handles.begin(), Handles.end(), [&](auto& Entry) { return Entry.first == Handle; });
    };
    EXPECT_TRUE(Listed(Event.get()));
    EXPECT_FALSE(Listed(Duplicate));

    ASSERT_TRUE(SetHandleInformation(Event.get(), HANDLE_FLAG_INHERIT, 0));
    ASSERT_TRUE(GetHandleInformation(Event.get(), &Flags));
    EXPECT_EQ(Flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_FALSE(Listed(Event.get()));

    ASSERT_TRUE(SetHandleInformation(Duplicate, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_TRUE(Listed(Duplicate));
}

TEST(HandleTable, HandleInformationOfAnInvalidHandleFails)
{
    DWORD Flags;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0)), &Flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetHandleInformation(nullptr, HANDLE_FLAG_INHERIT, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(HandleTable, AnObjectCanBePlacedAtAnInheritedHandleValue)
{
    // A value far above the handles this process opens itself.
    const HANDLE Value = reinterpret_cast<HANDLE>(uintptr_t(0x40000));
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto Object = Standin::ReferenceHandle(Event);
    ASSERT_TRUE(Standin::InsertHandleAt(Value, Object, true));
    EXPECT_FALSE(Standin::InsertHandleAt(Value, Object, true)) << "a value in use was given out twice";
    EXPECT_FALSE(Standin::InsertHandleAt(reinterpret_cast<HANDLE>(uintptr_t(0x40002)), Object, true)) << "not a multiple of 4";
    ASSERT_TRUE(SetEvent(Value));
    EXPECT_TRUE(IsSignaled(Event));
    EXPECT_TRUE(CloseHandle(Value));
    EXPECT_TRUE(CloseHandle(Event));
}

TEST(LastError, EachThreadHasItsOwn)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD SeenByOther = 0;
    std::thread Other([&] {
        SeenByOther = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
    });
    Other.join();
    EXPECT_EQ(SeenByOther, DWORD(ERROR_SUCCESS)) << "a new thread starts with no error";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << "another thread's SetLastError changed this thread's error";
}
