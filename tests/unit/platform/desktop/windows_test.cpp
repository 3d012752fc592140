#include "platform/desktop/virtual_desktop_fixture.h"

#include <csignal>
#include <thread>

namespace
{
    using namespace DesktopTests;

    using VirtualWindows = VirtualDesktopTest;

    TEST_F(VirtualWindows, EnumWindowsListsTheWindowsFromTheTopOfTheStackingOrder)
    {
        const std::vector<TopLevelWindow> Windows = TopLevelWindows();
        ASSERT_EQ(Windows.size(), 4u);
        EXPECT_EQ(Windows[0].Title, AnimatedWindow);
        EXPECT_EQ(Windows[1].Title, StraddlingWindow);
        EXPECT_EQ(Windows[2].Title, StillWindow);
        EXPECT_EQ(Windows[3].Title, HiddenWindow);
        EXPECT_EQ(reinterpret_cast<UINT_PTR>(Windows[0].Handle), 0x00010010u) << "handles look like Windows' own";
    }

    TEST_F(VirtualWindows, EnumWindowsStopsWhenTheCallbackReturnsFalse)
    {
        int Calls = 0;
        const BOOL Result = EnumWindows(
            [](HWND, LPARAM Data) -> BOOL {
                ++*reinterpret_cast<int*>(Data);
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&Calls));
        EXPECT_EQ(Calls, 1) << "the enumeration went on after the callback returned FALSE";
        EXPECT_FALSE(Result) << "a stopped enumeration returns FALSE";
    }

    TEST_F(VirtualWindows, WindowsBelongToThisProcessAndOnlyTheHiddenOneIsInvisible)
    {
        for (const TopLevelWindow& Window : TopLevelWindows())
        {
            DWORD ProcessId = 0;
            const DWORD ThreadId = GetWindowThreadProcessId(Window.Handle, &ProcessId);
            EXPECT_EQ(ProcessId, GetCurrentProcessId()) << testing::PrintToString(Window.Title);
            EXPECT_NE(ThreadId, 0u) << testing::PrintToString(Window.Title);
            EXPECT_TRUE(IsWindow(Window.Handle));
            EXPECT_EQ(IsWindowVisible(Window.Handle) != FALSE, Window.Title != HiddenWindow) << testing::PrintToString(Window.Title);
        }
    }

    TEST_F(VirtualWindows, TitleIsTruncatedToTheBufferAndAlwaysTerminated)
    {
        const HWND Window = WindowTitled(StraddlingWindow);
        const std::wstring Title = StraddlingWindow;
        EXPECT_EQ(GetWindowTextLengthW(Window), static_cast<int>(Title.size()));

        wchar_t Buffer[6];
        std::fill(std::begin(Buffer), std::end(Buffer), L'#');
        EXPECT_EQ(GetWindowTextW(Window, Buffer, 6), 5);
        EXPECT_EQ(std::wstring(Buffer), Title.substr(0, 5));
    }

    TEST_F(VirtualWindows, AHandleThatNamesNoWindowFailsEveryQuery)
    {
        const HWND Bogus = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x00BADBAD));
        EXPECT_FALSE(IsWindow(Bogus));
        EXPECT_FALSE(IsWindow(nullptr));
        EXPECT_FALSE(IsWindowVisible(Bogus));
        DWORD ProcessId = 12345;
        EXPECT_EQ(GetWindowThreadProcessId(Bogus, &ProcessId), 0u);
        wchar_t Title[16] = L"stale";
        EXPECT_EQ(GetWindowTextW(Bogus, Title, 16), 0);
        EXPECT_EQ(Title[0], L'\0') << "a failed GetWindowTextW leaves an empty string";
        EXPECT_EQ(GetWindowTextLengthW(Bogus), 0);
    }

    TEST_F(VirtualWindows, ControlsChangeVisibilityAndCloseWindowsUntilReset)
    {
        const HWND Window = WindowTitled(StillWindow);
        Standin::Testing::SetWindowVisible(Window, false);
        EXPECT_FALSE(IsWindowVisible(Window));
        Standin::Testing::SetWindowVisible(Window, true);
        EXPECT_TRUE(IsWindowVisible(Window));

        Standin::Testing::CloseVirtualWindow(Window);
        EXPECT_FALSE(IsWindow(Window));
        EXPECT_EQ(TopLevelWindows().size(), 3u) << "a closed window is still enumerated";

        Standin::Testing::ResetVirtualDesktop();
        EXPECT_TRUE(IsWindow(Window)) << "reset brings the window back under its handle";
    }

    TEST_F(VirtualWindows, Sigusr1TogglesScrollLockInBitZeroOfGetKeyState)
    {
        ASSERT_EQ(GetKeyState(VK_SCROLL) & 1, 0) << "Scroll Lock starts off";
        std::raise(SIGUSR1);
        EXPECT_EQ(GetKeyState(VK_SCROLL) & 1, 1) << "SIGUSR1 did not turn Scroll Lock on";
        EXPECT_EQ(GetKeyState(VK_SCROLL) & 0x8000, 0) << "the key is toggled, not held down";
        std::raise(SIGUSR1);
        EXPECT_EQ(GetKeyState(VK_SCROLL) & 1, 0) << "a second SIGUSR1 did not turn it off";
    }

    TEST_F(VirtualWindows, ExecutionStateIsKeptPerThreadAndReturnsThePreviousOne)
    {
        constexpr EXECUTION_STATE Awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
        const EXECUTION_STATE Initial = SetThreadExecutionState(Awake);
        EXPECT_EQ(Initial, ES_CONTINUOUS) << "a thread starts without requirements";
        EXPECT_TRUE(Standin::Testing::IsDisplayRequired());

        std::thread([] {
            EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS) << "another thread sees this thread's state";
        }).join();
        EXPECT_TRUE(Standin::Testing::IsDisplayRequired()) << "another thread cleared this thread's request";

        EXPECT_EQ(SetThreadExecutionState(ES_USER_PRESENT | ES_CONTINUOUS), 0u) << "ES_USER_PRESENT is not supported";
        EXPECT_EQ(SetThreadExecutionState(0x100), 0u) << "an unknown flag fails the call";
        EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), Awake) << "a failed call changed the state";
        EXPECT_EQ(SetThreadExecutionState(Initial), Awake) << "a call without ES_CONTINUOUS changed the state";
        EXPECT_FALSE(Standin::Testing::IsDisplayRequired());
    }

    TEST_F(VirtualWindows, AThreadThatEndsGivesItsDisplayRequestUp)
    {
        std::thread([] {
            SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
            EXPECT_TRUE(Standin::Testing::IsDisplayRequired());
        }).join();
        EXPECT_FALSE(Standin::Testing::IsDisplayRequired());
    }
} // namespace
