// The X11 desktop through the user functions: monitors, top-level windows with their
// processes and titles, Scroll Lock, the display-required execution state, and how the
// backend is chosen.
#include "x11_test_support.h"

#include "desktop/backend_factory.h"
#include "desktop/x11/x11_backend.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace
{
    using namespace X11Tests;

    struct Monitor
    {
        HMONITOR Handle;
        RECT Bounds;
    };

    // The callback has no captures, so it converts to the plain function pointer that
    // EnumDisplayMonitors takes, and the vector reaches it through the LPARAM. The order of the
    // result is the order of the calls.
    std::vector<Monitor> EnumerateMonitors()
    {
        std::vector<Monitor> Monitors;
        EXPECT_TRUE(EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR Handle, HDC, LPRECT Bounds, LPARAM Data) -> BOOL {
                // The rectangle is copied here because the pointer belongs to the enumeration and
                // is not kept past the callback.
                reinterpret_cast<std::vector<Monitor>*>(Data)->push_back({Handle, *Bounds});
                // FALSE would end the enumeration after the first monitor.
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&Monitors)));
        return Monitors;
    }

    // Right and bottom are exclusive, so plain differences give the size: left 1920, top 0, right
    // 3840, bottom 1080 becomes "1920x1080 at 1920,0".
    std::string Describe(const RECT& Bounds)
    {
        return std::to_string(Bounds.right - Bounds.left) + "x" + std::to_string(Bounds.bottom - Bounds.top) + " at " +
               std::to_string(Bounds.left) + "," + std::to_string(Bounds.top);
    }

    std::wstring TitleOf(HWND Window)
    {
        // Zeroed first, so a call that writes nothing yields an empty title. The buffer holds 255
        // characters and the terminator; a longer title comes back cut.
        wchar_t Title[256] = {};
        GetWindowTextW(Window, Title, 256);
        return Title;
    }

    std::vector<HWND> AllWindows()
    {
        std::vector<HWND> Windows;
        EnumWindows(
            [](HWND Window, LPARAM Data) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(Data)->push_back(Window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&Windows));
        return Windows;
    }

    // A window that is not in the list gets Windows.size(), one past the last place. Callers that
    // compare two places must therefore also check that the larger one is below the size.
    size_t PlaceOf(const std::vector<HWND>& Windows, HWND Window)
    {
        return static_cast<size_t>(std::find(Windows.begin(), Windows.end(), Window) - Windows.begin());
    }

    TEST(X11Desktop, IsTheBackendWhenDisplayNamesAServer)
    {
        EXPECT_STREQ(Standin::Desktop::Backend().Name(), L"x11");
    }

    TEST(X11Desktop, NoBackendComesForADisplayWhereNoServerAnswers)
    {
        EXPECT_EQ(Standin::Desktop::CreateX11Backend(":987"), nullptr) << "display :987 has no server in the tests";
        // The factory passed in really tries to connect, so the selection meets an unanswered
        // display and has to report it in its note instead of only returning null.
        const Standin::Desktop::BackendSelection Selection =
            Standin::Desktop::SelectBackend("x11", ":987", [](const char* Display) { return Standin::Desktop::CreateX11Backend(Display); });
        EXPECT_EQ(Selection.Backend, nullptr);
        EXPECT_NE(Selection.Note.find(L"no X server answers"), std::wstring::npos);
    }

    TEST(X11Desktop, MonitorsAreTheXRandRMonitorsInServerOrderWithStableHandles)
    {
        const std::vector<Monitor> First = EnumerateMonitors();
        // An assertion that stops the test, because the lines below index both entries.
        ASSERT_EQ(First.size(), 2u) << "the test server has two monitors (xrandr --setmonitor)";
        EXPECT_EQ(Describe(First[0].Bounds), "1920x1080 at 0,0");
        EXPECT_EQ(Describe(First[1].Bounds), "1920x1080 at 1920,0");
        EXPECT_NE(First[0].Handle, First[1].Handle);
        const std::vector<Monitor> Again = EnumerateMonitors();
        ASSERT_EQ(Again.size(), 2u);
        EXPECT_EQ(Again[0].Handle, First[0].Handle) << "a monitor keeps its handle";
        EXPECT_EQ(Again[1].Handle, First[1].Handle) << "a monitor keeps its handle";
    }

    TEST(X11Desktop, EnumWindowsFindsXtermWindowsWithTheirProcessAndTitle)
    {
        // The sleep keeps the terminal's window open for far longer than the checks take; xterm
        // would close it when its command ends.
        ChildProcess First({"xterm", "-T", "Corvisto Term One", "-geometry", "60x10+50+50", "-e", "sleep", "600"}, false);
        ChildProcess Second({"xterm", "-T", "Corvisto Term Two", "-geometry", "60x10+700+50", "-e", "sleep", "600"}, false);
        // The windows appear some time after the processes start, so both are polled for. The
        // calls to front() below rely on each list having exactly one entry.
        ASSERT_TRUE(WaitUntil([&] { return WindowsOfProcess(First.Pid()).size() == 1 && WindowsOfProcess(Second.Pid()).size() == 1; }))
            << "each xterm shows one visible top-level window with its process";
        const HWND FirstWindow = WindowsOfProcess(First.Pid()).front();
        const HWND SecondWindow = WindowsOfProcess(Second.Pid()).front();
        EXPECT_EQ(TitleOf(FirstWindow), L"Corvisto Term One");
        EXPECT_EQ(TitleOf(SecondWindow), L"Corvisto Term Two");
        DWORD ProcessId = 0;
        // On Linux the id of a process's main thread equals the process id, which is why the
        // thread id is compared with the pid.
        EXPECT_EQ(GetWindowThreadProcessId(FirstWindow, &ProcessId), static_cast<DWORD>(First.Pid()))
            << "the thread is the process's main thread";
        EXPECT_EQ(ProcessId, static_cast<DWORD>(First.Pid()));
        EXPECT_TRUE(IsWindow(SecondWindow));
    }

    TEST(X11Desktop, EnumWindowsListsFromTheTopOfTheStackingOrder)
    {
        TestWindow Lower(1, 100, 100, 300, 200, "Corvisto Lower");
        TestWindow Upper(2, 150, 150, 300, 200, "Corvisto Upper");
        // The second condition rules out a missing window: with five windows listed and Lower not
        // yet among them, Upper at 0 gives 0 < 5, but 5 < 5 fails and the wait goes on.
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<HWND> Windows = AllWindows();
            return PlaceOf(Windows, Upper.Handle()) < PlaceOf(Windows, Lower.Handle()) && PlaceOf(Windows, Lower.Handle()) < Windows.size();
        })) << "the window mapped last is above the other";
        EXPECT_EQ(Lower.Command("raise"), "raised");
        EXPECT_TRUE(WaitUntil([&] {
            const std::vector<HWND> Windows = AllWindows();
            return PlaceOf(Windows, Lower.Handle()) < PlaceOf(Windows, Upper.Handle()) && PlaceOf(Windows, Upper.Handle()) < Windows.size();
        })) << "a raised window comes first";
    }

    TEST(X11Desktop, AnIconifiedWindowIsListedButNotVisible)
    {
        TestWindow Window(3, 200, 200, 300, 200, "Corvisto Iconified");
        // Waits for the window to show first, so that the later "not visible" can only come from
        // iconifying it and not from a window that was never mapped.
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(Window.Handle()) != FALSE; }));
        EXPECT_EQ(Window.Command("iconify"), "unmapped");
        EXPECT_FALSE(IsWindowVisible(Window.Handle()));
        EXPECT_LT(PlaceOf(AllWindows(), Window.Handle()), AllWindows().size()) << "a hidden window is still a top-level window";
        EXPECT_EQ(TitleOf(Window.Handle()), L"Corvisto Iconified");
    }

    TEST(X11Desktop, ADestroyedWindowIsNoWindow)
    {
        TestWindow Window(4, 200, 200, 300, 200);
        // Kept in a local, since the checks below use the handle after its window has gone.
        const HWND Handle = Window.Handle();
        ASSERT_TRUE(IsWindow(Handle));
        Window.Exit();
        EXPECT_FALSE(IsWindow(Handle));
        EXPECT_EQ(GetWindowThreadProcessId(Handle, nullptr), 0u);
        const std::vector<HWND> Windows = AllWindows();
        EXPECT_EQ(PlaceOf(Windows, Handle), Windows.size()) << "EnumWindows no longer lists it";
    }

    TEST(X11Desktop, GetKeyStateSeesScrollLockToggledByXdotool)
    {
        // The low bit of GetKeyState is the toggle state; the high bit would say whether the key
        // is down. The starting state is recorded, not assumed, so the test works with the lock on
        // or off.
        const bool Before = (GetKeyState(VK_SCROLL) & 1) != 0;
        ASSERT_EQ(RunTool({"xdotool", "key", "Scroll_Lock"}), 0);
        EXPECT_TRUE(WaitUntil([&] { return ((GetKeyState(VK_SCROLL) & 1) != 0) != Before; })) << "one press toggles it";
        // The second press also puts the server's lock state back to what the test found.
        ASSERT_EQ(RunTool({"xdotool", "key", "Scroll_Lock"}), 0);
        EXPECT_TRUE(WaitUntil([&] { return ((GetKeyState(VK_SCROLL) & 1) != 0) == Before; })) << "a second press toggles it back";
    }

    // Watches the screen saver from a connection of the test's own.
    class ScreenSaverWatch
    {
    public:
        ScreenSaverWatch() : m_Server(XOpenDisplay(nullptr))
        {
            int ErrorBase = 0;
            // The server assigns extension event numbers at run time, so the base is kept to
            // recognise the notify event in ComesOn.
            XScreenSaverQueryExtension(m_Server, &m_EventBase, &ErrorBase);
            XScreenSaverSelectInput(m_Server, DefaultRootWindow(m_Server), ScreenSaverNotifyMask);
            // Blanks after one idle second.
            XSetScreenSaver(m_Server, 1, 0, DontPreferBlanking, AllowExposures);
            Reset();
        }
        ~ScreenSaverWatch()
        {
            // The timeout is a setting of the server and would outlast this connection. Zero turns
            // the idle timer off, but does not end a saver that is already on, hence the forced
            // reset after it.
            XSetScreenSaver(m_Server, 0, 0, DefaultBlanking, DefaultExposures);
            XForceScreenSaver(m_Server, ScreenSaverReset);
            XCloseDisplay(m_Server);
        }

        // Ends the saver and restarts the idle time.
        void Reset()
        {
            XForceScreenSaver(m_Server, ScreenSaverReset);
            // The round trip makes the server handle the reset and brings in the events sent
            // before its reply. The loop then discards them; an old "on" event left in the queue
            // would make the next ComesOn return true at once.
            XSync(m_Server, False);
            while (XPending(m_Server) > 0)
            {
                XEvent Event;
                XNextEvent(m_Server, &Event);
            }
        }

        // Whether the saver comes on within the time.
        bool ComesOn(std::chrono::milliseconds Within)
        {
            // A fixed point in time, so that unrelated events waking the loop do not lengthen the
            // wait.
            const auto Deadline = std::chrono::steady_clock::now() + Within;
            for (;;)
            {
                // The queue is emptied before poll, because Xlib may already have read events off
                // the socket, and poll would not report those.
                while (XPending(m_Server) > 0)
                {
                    XEvent Event;
                    XNextEvent(m_Server, &Event);
                    // The same event type also tells that the saver went off, so the state has to
                    // be checked too.
                    if (Event.type == m_EventBase + ScreenSaverNotify &&
                        reinterpret_cast<XScreenSaverNotifyEvent&>(Event).state == ScreenSaverOn)
                    {
                        return true;
                    }
                }
                const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
                if (Left.count() <= 0)
                {
                    return false;
                }
                pollfd Wait = {ConnectionNumber(m_Server), POLLIN, 0};
                // The result is not needed: after data, a timeout or an interruption the loop
                // looks at the queue and the remaining time again.
                poll(&Wait, 1, static_cast<int>(Left.count()));
            }
        }

    private:
        Display* m_Server;
        int m_EventBase = 0;
    };

    TEST(X11Desktop, DisplayRequiredHoldsTheScreenSaverOff)
    {
        ScreenSaverWatch Saver;
        // Shows first that the saver does blank on this server; without that, the check that it
        // stays off could pass for the wrong reason.
        ASSERT_TRUE(Saver.ComesOn(std::chrono::seconds(5))) << "without a request the saver blanks after one idle second";
        Saver.Reset();
        // On a thread of its own, whose end gives the request up.
        std::thread Requester([&] {
            const EXECUTION_STATE Previous = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
            EXPECT_EQ(Previous, static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
            // Restarts the idle second after the request is made and drops events from before it,
            // so ComesOn sees only what happens while the request holds. Its three seconds are
            // three times the idle limit.
            Saver.Reset();
            EXPECT_FALSE(Saver.ComesOn(std::chrono::seconds(3))) << "the saver stays off while the display is required";
            SetThreadExecutionState(ES_CONTINUOUS);
        });
        // The join comes before the next use of Saver, so its X connection is used by one thread
        // at a time.
        Requester.join();
        Saver.Reset();
        EXPECT_TRUE(Saver.ComesOn(std::chrono::seconds(5))) << "the saver blanks again once the request is given up";
    }
} // namespace
