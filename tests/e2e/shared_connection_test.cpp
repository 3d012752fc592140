// The one X connection that a desktop and its frame sources share: requests of several
// threads at once, each thread's errors in its own traps, each user's events delivered to
// it whoever reads them, and a server that goes while all of them use it.
#include "x11_test_support.h"

#include "desktop/x11/connection.h"
#include "desktop/x11/event_queue.h"
#include "desktop/x11/x11_backend.h"

#include <X11/extensions/XRes.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace
{
    using namespace X11Tests;
    using Standin::Desktop::Backend;
    using Standin::Desktop::CaptureOutcome;
    using Standin::Desktop::CaptureTarget;
    using Standin::Desktop::FrameSource;
    using Standin::Desktop::X11::Connection;
    using Standin::Desktop::X11::ErrorTrap;
    using Standin::Desktop::X11::EventQueue;
    using Standin::Desktop::X11::InputSelection;
    using Standin::Desktop::X11::RequestLock;
    using Standin::Desktop::X11::XDisplay;
    using Standin::Desktop::X11::XWindow;

    // A window id that names nothing on the test server.
    constexpr XID NoWindow = 0x7FFFFF0;

    // Two threads share one connection, one sending requests that fail and one sending requests
    // that succeed. A misdirected error shows either as missing in the first thread or as caught
    // in the second. Of the 400 rounds, 134 take case 0 and 133 each take case 1 and the default.
    TEST(X11SharedConnection, ErrorsOfConcurrentRequestGroupsLandInTheirOwnThreadsTraps)
    {
        std::unique_ptr<Connection> Server = Connection::Open(std::getenv("DISPLAY"));
        ASSERT_TRUE(Server);
        XDisplay* Display = Server->Display();
        constexpr int Rounds = 400;
        std::atomic<int> OwnErrorsMissed{0};
        std::atomic<int> OtherErrorsCaught{0};
        std::thread Failing([&] {
            for (int Round = 0; Round < Rounds; ++Round)
            {
                // A new trap each round, gone at the end of the round, so an error code from one
                // round cannot satisfy the check of the next.
                ErrorTrap Trap(*Server);
                switch (Round % 3)
                {
                case 0: // an error without a reply, known after a round trip
                    XMapWindow(Display, NoWindow);
                    // XMapWindow has no reply, so its error is known only once Sync has waited for
                    // the server. Both the failed Sync and the exact code are required.
                    if (Trap.Sync() || Trap.ErrorCode() != BadWindow)
                    {
                        ++OwnErrorsMissed;
                    }
                    break;
                case 1: // an error in place of a reply
                {
                    XWindowAttributes Attributes = {};
                    // This call waits for its own reply and returns zero on an error, so the code
                    // is checked without a Sync.
                    if (XGetWindowAttributes(Display, NoWindow, &Attributes) || Trap.ErrorCode() != BadWindow)
                    {
                        ++OwnErrorsMissed;
                    }
                    break;
                }
                default: // left without waiting: the error comes while another group holds the connection
                    XMapWindow(Display, NoWindow);
                    break;
                }
            }
        });
        std::thread Succeeding([&] {
            for (int Round = 0; Round < Rounds; ++Round)
            {
                ErrorTrap Trap(*Server);
                XWindowAttributes Attributes = {};
                // The round trip reads whatever the server has already sent, which may include an
                // error owed to the other thread. The XNoOp after it has no reply, so Sync still
                // has a request to wait for.
                XGetWindowAttributes(Display, Server->Root(), &Attributes);
                XNoOp(Display);
                if (!Trap.Sync())
                {
                    ++OtherErrorsCaught;
                }
            }
        });
        Failing.join();
        Succeeding.join();
        EXPECT_EQ(OwnErrorsMissed.load(), 0) << "a thread's failed requests are known to its traps";
        EXPECT_EQ(OtherErrorsCaught.load(), 0) << "another thread's errors land in no trap of this one";
        // Failed requests must not be mistaken for a lost connection.
        EXPECT_FALSE(Server->IsLost());
    }

    // The main thread selects the events and never reads the connection for them; a second thread
    // causes one and happens to read it. The queue must then hold the event and its handle must be
    // readable.
    TEST(X11SharedConnection, AnEventThatAnotherThreadsRequestsReadGoesToTheQueueThatAskedAndWakesIt)
    {
        std::unique_ptr<Connection> Server = Connection::Open(std::getenv("DISPLAY"));
        ASSERT_TRUE(Server);
        EventQueue Events(*Server);
        XWindow Parent = 0;
        XWindow Window = 0;
        InputSelection Selection;
        {
            ErrorTrap Trap(*Server);
            // A child of a window of the test's own: no window manager comes between.
            Parent = XCreateSimpleWindow(Server->Display(), Server->Root(), 0, 0, 100, 100, 0, 0, 0);
            Window = XCreateSimpleWindow(Server->Display(), Parent, 0, 0, 10, 10, 0, 0, 0);
            Selection = InputSelection(*Server, Window, StructureNotifyMask);
            // The round trip confirms that both windows exist and the event mask is set before the
            // other thread resizes anything.
            ASSERT_TRUE(Trap.Sync());
        }
        XEvent Event = {};
        // Emptied first, so that a readable handle below can only come from the resize.
        while (Events.Pop(Event))
        {
        }
        // Another thread changes the window and waits for the server: its round trip reads the
        // event (which comes before the answer) off the connection.
        std::thread([&] {
            ErrorTrap Trap(*Server);
            XResizeWindow(Server->Display(), Window, 20, 30);
            // Joined at once, so the event has been read off the connection before the poll below.
            EXPECT_TRUE(Trap.Sync());
        }).join();
        pollfd Wait = {Events.Handle(), POLLIN, 0};
        // The timeout is 0: the event must already be there, and waiting would hide a late wakeup.
        EXPECT_EQ(poll(&Wait, 1, 0), 1) << "the queue is readable without anybody reading the connection for it";
        bool Resized = false;
        while (Events.Pop(Event))
        {
            // The window starts at 10 x 10, so a match on 20 x 30 can only be the resize. The loop
            // goes on after a match and leaves the queue empty.
            Resized = Resized || (Event.type == ConfigureNotify && Event.xconfigure.window == Window && Event.xconfigure.width == 20 &&
                                  Event.xconfigure.height == 30);
        }
        EXPECT_TRUE(Resized) << "the ConfigureNotify is in the queue";
        ErrorTrap Trap(*Server);
        // The selection is replaced by an empty one while its window still exists. Destroying the
        // parent then takes the child with it.
        Selection = InputSelection();
        XDestroyWindow(Server->Display(), Parent);
        EXPECT_TRUE(Trap.Sync());
    }

    // Whether Image shows the test window's frame Frame at Place, as far as a grid of its
    // pixels tells.
    bool ShowsPatternAt(const Picture& Image, POINT Place, UINT Width, UINT Height, uint32_t Seed, uint32_t Frame)
    {
        // Every seventh pixel in both directions is compared: for 320 x 240 that is 46 columns by
        // 35 rows, 1610 pixels. The first mismatch ends the search.
        for (UINT Y = 0; Y < Height; Y += 7)
        {
            for (UINT X = 0; X < Width; X += 7)
            {
                // The pattern is compared with its alpha bits set, so a captured pixel must be
                // fully opaque to match.
                if (Image.At(Place.x + X, Place.y + Y) != (TestPattern::Pixel(Seed, Frame, static_cast<int>(X), static_cast<int>(Y)) | 0xFF000000u))
                {
                    return false;
                }
            }
        }
        return true;
    }

    // What the source captures. For a window the pattern starts at 0, 0 of the image; for a
    // monitor it starts at the window's bounds.
    enum class Captured
    {
        Window,
        Monitor,
    };

    class RepaintsWhileListing : public testing::TestWithParam<Captured>
    {
    };

    // One thread lists monitors and windows without pause while the source captures over the same
    // connection. Neither may take what belongs to the other: each repaint has to show up in a
    // frame, and each list has to contain the test window.
    TEST_P(RepaintsWhileListing, EveryRepaintReachesTheSourceWhileAnotherThreadListsWindows)
    {
        constexpr UINT Width = 320;
        constexpr UINT Height = 240;
        TestWindow Window(21, 100, 100, Width, Height);
        const std::optional<Standin::Desktop::WindowInfo> Info = Backend().Window(Window.Handle());
        ASSERT_TRUE(Info);
        const bool WholeMonitor = GetParam() == Captured::Monitor;
        std::shared_ptr<CaptureTarget> Target =
            WholeMonitor ? Backend().OpenMonitor(Backend().Monitors().front().Handle) : Backend().OpenWindow(Window.Handle());
        ASSERT_TRUE(Target);
        const POINT Place = WholeMonitor ? POINT{Info->Bounds.left, Info->Bounds.top} : POINT{0, 0};
        FrameCollector Frames(WholeMonitor ? 1920 : Width, WholeMonitor ? 1080 : Height);
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Frames);

        // The window list is read over and over on the same connection meanwhile.
        std::atomic<bool> Listing{true};
        std::atomic<int> Lists{0};
        std::atomic<int> ListsWithoutTheWindow{0};
        std::thread Lister([&] {
            while (Listing.load())
            {
                Backend().Monitors();
                const std::vector<Standin::Desktop::WindowInfo> Windows = Backend().Windows();
                const bool Found = std::any_of(Windows.begin(), Windows.end(),
                                               [&](const Standin::Desktop::WindowInfo& Each) { return Each.Handle == Window.Handle(); });
                ListsWithoutTheWindow += Found ? 0 : 1;
                ++Lists;
            }
        });
        // Counts the frames taken so far and carries over from one repaint to the next, so an
        // older frame is not examined again.
        size_t Seen = 0;
        // Frame 0 is what the window shows from the start, so no command is sent for it. The other
        // 12 are asked for one at a time, each only after the one before was seen.
        for (uint32_t Frame = 0; Frame <= 12; ++Frame)
        {
            if (Frame > 0)
            {
                ASSERT_EQ(Window.Command("frame"), "frame " + std::to_string(Frame));
            }
            bool Shown = false;
            while (!Shown)
            {
                const std::optional<CapturedFrame> Next = Frames.WaitForFrame(Seen);
                ASSERT_TRUE(Next) << "the repaint to frame " << Frame << " reaches the source";
                ++Seen;
                // A frame that failed or still shows earlier content just sends the loop round
                // again. Only running out of frames fails the test.
                Shown = Next->Outcome == CaptureOutcome::Success && ShowsPatternAt(Next->Image, Place, Width, Height, Window.Seed(), Frame);
            }
        }
        Listing = false;
        // After the join the counters no longer change.
        Lister.join();
        Source->Stop();
        // Without a single finished list, the zero below would prove nothing.
        EXPECT_GT(Lists.load(), 0);
        EXPECT_EQ(ListsWithoutTheWindow.load(), 0) << "the window list stays whole while the source reads";
    }

    // The generator gives the cases readable names in place of index numbers.
    INSTANTIATE_TEST_SUITE_P(X11SharedConnection, RepaintsWhileListing, testing::Values(Captured::Window, Captured::Monitor),
                             [](const testing::TestParamInfo<Captured>& Case) { return Case.param == Captured::Window ? "Window" : "Monitor"; });

    // The clients connected to the server, as it counts them.
    int ClientsOf(const Connection& Server)
    {
        // Held across the request and its reply, since this calls Xlib directly on a connection
        // that may be shared.
        RequestLock Held(Server);
        int Count = 0;
        XResClient* Clients = nullptr;
        if (!XResQueryClients(Server.Display(), &Count, &Clients))
        {
            // No valid count is negative, so a failed query cannot pass as one in the comparisons
            // below.
            return -1;
        }
        XFree(Clients);
        return Count;
    }

    TEST(X11SharedConnection, ADesktopAndItsRunningSourcesAreOneClientOfTheServer)
    {
        // A server of the test's own, where clients of other tests cannot come or go and change
        // the count.
        OwnServer Server;
        ASSERT_FALSE(Server.Display().empty()) << "a second Xvfb starts";
        std::unique_ptr<Connection> Counter = Connection::Open(Server.Display());
        ASSERT_TRUE(Counter);
        // Already includes the counting connection itself. If it is 1, the expected count is 2
        // with the desktop open, and still 2 with both sources running.
        const int Before = ClientsOf(*Counter);
        ASSERT_GT(Before, 0);
        std::unique_ptr<Standin::Desktop::DesktopBackend> Desktop = Standin::Desktop::CreateX11Backend(Server.Display().c_str());
        ASSERT_TRUE(Desktop);
        const std::vector<Standin::Desktop::MonitorInfo> Monitors = Desktop->Monitors();
        ASSERT_FALSE(Monitors.empty());
        EXPECT_EQ(ClientsOf(*Counter), Before + 1);
        std::shared_ptr<CaptureTarget> Target = Desktop->OpenMonitor(Monitors[0].Handle);
        ASSERT_TRUE(Target);
        FrameCollector First(800, 600);
        FrameCollector Second(800, 600);
        std::unique_ptr<FrameSource> One = Target->CreateFrameSource();
        std::unique_ptr<FrameSource> Two = Target->CreateFrameSource();
        One->Start(First);
        Two->Start(Second);
        // Both sources must have delivered a frame before the clients are counted, or a connection
        // opened late could be missed.
        ASSERT_TRUE(First.WaitForFrame(0) && Second.WaitForFrame(0));
        EXPECT_EQ(ClientsOf(*Counter), Before + 1) << "the sources use the desktop's connection";
        One->Stop();
        Two->Stop();
    }

    // Three threads' worth of work meets the loss at once: the source capturing, one thread
    // listing and one painting over its own connection. The target must close exactly once, and
    // the calls in progress must return.
    TEST(X11SharedConnection, AServerLostWhileOneThreadCapturesAndAnotherListsEndsBothCleanly)
    {
        OwnServer Server;
        ASSERT_FALSE(Server.Display().empty()) << "a second Xvfb starts";
        std::unique_ptr<Standin::Desktop::DesktopBackend> Desktop = Standin::Desktop::CreateX11Backend(Server.Display().c_str());
        ASSERT_TRUE(Desktop);
        const std::vector<Standin::Desktop::MonitorInfo> Monitors = Desktop->Monitors();
        ASSERT_EQ(Monitors.size(), 1u);
        std::shared_ptr<CaptureTarget> Target = Desktop->OpenMonitor(Monitors[0].Handle);
        ASSERT_TRUE(Target);
        std::atomic<int> Closed{0};
        Target->SetClosedHandler([&] { ++Closed; });

        // The screen changes all the time, so that the source is capturing when the server goes.
        std::unique_ptr<Connection> Painter = Connection::Open(Server.Display());
        ASSERT_TRUE(Painter);
        std::thread Painting([&] {
            for (unsigned long Shade = 0; !Painter->IsLost(); ++Shade)
            {
                {
                    ErrorTrap Trap(*Painter);
                    XDisplay* Display = Painter->Display();
                    // The factor is odd, so within 24 bits consecutive shades always differ: 1
                    // gives 0x010305, 2 gives 0x02060A, and 256 wraps to 0x030500. The mask keeps
                    // the value in the colour range.
                    XSetWindowBackground(Display, Painter->Root(), (Shade * 0x10305) & 0xFFFFFF);
                    // Setting the background does not repaint by itself; clearing the window makes
                    // the new colour visible.
                    XClearWindow(Display, Painter->Root());
                    // The round trip is what lets a dead server be noticed, which ends the loop.
                    // Its result does not matter here.
                    Trap.Sync();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // The async policy guarantees a thread of its own, as a deferred call would not run until
        // get(). A future also allows the timed wait below, which a plain thread's join does not.
        auto Listed = std::async(std::launch::async, [&] {
            // Until the desktop finds the server gone.
            int Lists = 0;
            while (!Desktop->Monitors().empty())
            {
                Desktop->Windows();
                Desktop->IsScrollLockToggled();
                ++Lists;
            }
            return Lists;
        });
        FrameCollector Frames(800, 600);
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Frames);
        // Asks for more than the first frame, so the source is well into capturing when the server
        // is killed.
        ASSERT_TRUE(Frames.WaitForFrame(5)) << "the painted screen delivers frames";
        Server.Kill();
        EXPECT_TRUE(WaitUntil([&] { return Closed.load() == 1; })) << "the source sees the server go and closes its target";
        ASSERT_EQ(Listed.wait_for(Generous), std::future_status::ready) << "the listing thread's calls return after the loss";
        EXPECT_GT(Listed.get(), 0);
        // The painter ends by itself once its own connection is lost, so it needs no stop flag.
        Painting.join();
        Source->Stop();
        // After the loss the desktop answers with an empty list or null.
        EXPECT_TRUE(Desktop->Windows().empty());
        EXPECT_EQ(Desktop->OpenMonitor(Monitors[0].Handle), nullptr);
        // Checked again after Stop and the further calls, so a second run of the handler from any
        // of them would show.
        EXPECT_EQ(Closed.load(), 1) << "the handler runs once";
        // The process's own desktop is not touched.
        EXPECT_FALSE(Backend().Monitors().empty());
    }
} // namespace
