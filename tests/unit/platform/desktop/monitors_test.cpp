#include <windows.h>

#include <standin/testing/desktop.h>

#include "desktop/backend_factory.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    struct SeenMonitor
    {
        HMONITOR Handle;
        RECT Rectangle;
        HDC DeviceContext;
    };

    struct Enumeration
    {
        std::vector<SeenMonitor> Seen;
        size_t StopAfter = SIZE_MAX;
    };

    BOOL CALLBACK Collect(HMONITOR Monitor, HDC DeviceContext, LPRECT Rectangle, LPARAM Data)
    {
        auto& State = *reinterpret_cast<Enumeration*>(Data);
        State.Seen.push_back({Monitor, *Rectangle, DeviceContext});
        return State.Seen.size() < State.StopAfter;
    }

    bool operator==(const RECT& A, const RECT& B)
    {
        return A.left == B.left && A.top == B.top && A.right == B.right && A.bottom == B.bottom;
    }

    class VirtualMonitors : public testing::Test
    {
    protected:
        void SetUp() override { Standin::Testing::UseVirtualDesktop(); }
    };

    TEST_F(VirtualMonitors, EnumDisplayMonitorsCallsBackForEachMonitorInOrder)
    {
        Enumeration State;
        ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&State)));
        ASSERT_EQ(State.Seen.size(), 2u) << "the virtual desktop has two monitors";

        EXPECT_TRUE((State.Seen[0].Rectangle == RECT{0, 0, 1920, 1080})) << "the first monitor is 1920x1080 at the origin";
        EXPECT_TRUE((State.Seen[1].Rectangle == RECT{1920, 0, 3200, 720})) << "the second is 1280x720 to its right";
        EXPECT_NE(State.Seen[0].Handle, nullptr);
        EXPECT_NE(State.Seen[0].Handle, State.Seen[1].Handle);
        EXPECT_EQ(State.Seen[0].DeviceContext, nullptr) << "no device context was asked for";
    }

    TEST_F(VirtualMonitors, MonitorHandlesAreStable)
    {
        Enumeration First;
        Enumeration Second;
        EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&First));
        EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&Second));
        ASSERT_EQ(First.Seen.size(), Second.Seen.size());
        for (size_t Index = 0; Index < First.Seen.size(); ++Index)
        {
            EXPECT_EQ(First.Seen[Index].Handle, Second.Seen[Index].Handle) << "monitor " << Index << " changed its handle";
        }
    }

    TEST_F(VirtualMonitors, EnumerationStopsWhenTheCallbackReturnsFalse)
    {
        Enumeration State;
        State.StopAfter = 1;
        EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&State));
        EXPECT_EQ(State.Seen.size(), 1u) << "the callback was called again after it returned FALSE";
    }

    TEST_F(VirtualMonitors, ClipRectangleSelectsTheMonitorsItMeets)
    {
        const struct
        {
            RECT Clip;
            size_t Count;
            LONG FirstLeft;
        } Cases[] = {
            {{0, 0, 100, 100}, 1, 0},         // inside the first monitor
            {{2000, 10, 2100, 20}, 1, 1920},  // inside the second
            {{1900, 0, 1940, 10}, 2, 0},      // across both
            {{3200, 0, 3300, 100}, 0, 0},     // right of the desktop
        };
        for (const auto& Case : Cases)
        {
            Enumeration State;
            EnumDisplayMonitors(nullptr, &Case.Clip, Collect, reinterpret_cast<LPARAM>(&State));
            ASSERT_EQ(State.Seen.size(), Case.Count) << "clip " << Case.Clip.left << "," << Case.Clip.top;
            if (Case.Count > 0)
            {
                EXPECT_EQ(State.Seen[0].Rectangle.left, Case.FirstLeft) << "the callback gets the monitor's whole rectangle";
            }
        }
    }

    TEST_F(VirtualMonitors, EnumDisplayMonitorsRejectsAMissingCallback)
    {
        EXPECT_FALSE(EnumDisplayMonitors(nullptr, nullptr, nullptr, 0));
    }

    // The factory's choice from CORVISTO_DESKTOP and DISPLAY.
    class FakeX11 final : public Standin::Desktop::DesktopBackend
    {
    public:
        const wchar_t* Name() const override { return L"x11"; }
        std::vector<Standin::Desktop::MonitorInfo> Monitors() override { return {}; }
        std::vector<Standin::Desktop::WindowInfo> Windows() override { return {}; }
        std::optional<Standin::Desktop::WindowInfo> Window(HWND) override { return std::nullopt; }
        bool IsScrollLockToggled() override { return false; }
        void SetDisplayRequired(bool) override {}
        std::shared_ptr<Standin::Desktop::CaptureTarget> OpenWindow(HWND) override { return nullptr; }
        std::shared_ptr<Standin::Desktop::CaptureTarget> OpenMonitor(HMONITOR) override { return nullptr; }
    };

    TEST(DesktopBackendSelection, EnvironmentPicksTheBackend)
    {
        const Standin::Desktop::X11Factory Reachable = [](const char*) { return std::make_unique<FakeX11>(); };
        const Standin::Desktop::X11Factory Unreachable = [](const char*) { return nullptr; };
        const Standin::Desktop::X11Factory NotBuilt;
        const struct
        {
            const char* Name;
            const char* Forced;
            const char* Display;
            const Standin::Desktop::X11Factory& CreateX11;
            bool X11;
            bool Noted;
        } Cases[] = {
            {"nothing set", nullptr, nullptr, Reachable, false, false},
            {"forced virtual with a display", "virtual", ":5", Reachable, false, false},
            {"a reachable display", nullptr, ":5", Reachable, true, false},
            {"forced x11", "x11", ":5", Reachable, true, false},
            {"an unreachable display", nullptr, ":5", Unreachable, false, true},
            {"a display without an x11 build", nullptr, ":5", NotBuilt, false, true},
            {"forced x11 without a display", "x11", nullptr, Reachable, false, true},
            {"an unknown name", "wayland", nullptr, Reachable, false, true},
            {"an unknown name with a display", "wayland", ":5", Reachable, true, true},
        };
        for (const auto& Case : Cases)
        {
            Standin::Desktop::BackendSelection Selection = Standin::Desktop::SelectBackend(Case.Forced, Case.Display, Case.CreateX11);
            EXPECT_EQ(Selection.Backend != nullptr, Case.X11) << Case.Name;
            EXPECT_EQ(!Selection.Note.empty(), Case.Noted) << Case.Name << ": note \"" << testing::PrintToString(Selection.Note) << "\"";
        }
    }
} // namespace
