// The virtual desktop as the desktop tests start it: its first layout, frames that move only
// when a test steps them.
#pragma once

#include <windows.h>

#include <standin/testing/desktop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DesktopTests
{
    struct TopLevelWindow
    {
        HWND Handle;
        std::wstring Title;
    };

    inline std::vector<TopLevelWindow> TopLevelWindows()
    {
        std::vector<TopLevelWindow> Windows;
        EnumWindows(
            [](HWND Window, LPARAM Data) -> BOOL {
                wchar_t Title[256] = {};
                GetWindowTextW(Window, Title, 256);
                reinterpret_cast<std::vector<TopLevelWindow>*>(Data)->push_back({Window, Title});
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&Windows));
        return Windows;
    }

    inline HWND WindowTitled(const wchar_t* Title)
    {
        for (const TopLevelWindow& Window : TopLevelWindows())
        {
            if (Window.Title == Title)
            {
                return Window.Handle;
            }
        }
        ADD_FAILURE() << "no window titled " << testing::PrintToString(std::wstring(Title));
        return nullptr;
    }

    inline std::vector<HMONITOR> MonitorHandles()
    {
        std::vector<HMONITOR> Monitors;
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR Monitor, HDC, LPRECT, LPARAM Data) -> BOOL {
                reinterpret_cast<std::vector<HMONITOR>*>(Data)->push_back(Monitor);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&Monitors));
        return Monitors;
    }

    // The windows of the first layout.
    inline constexpr const wchar_t* AnimatedWindow = L"Corvisto Virtual Window";     // 800x600 at (160,120)
    inline constexpr const wchar_t* StraddlingWindow = L"Übersicht – Diagramm";       // 1024x768 at (1500,200)
    inline constexpr const wchar_t* StillWindow = L"Status Panel";                   // 640x360 at (2200,100)
    inline constexpr const wchar_t* HiddenWindow = L"Hidden Tool Window";             // 320x240 at (40,40)

    class VirtualDesktopTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            Standin::Testing::UseVirtualDesktop();
            Standin::Testing::ResetVirtualDesktop();
            Standin::Testing::SetManualFrames(true);
        }

        void TearDown() override { Standin::Testing::ResetVirtualDesktop(); }
    };
} // namespace DesktopTests
