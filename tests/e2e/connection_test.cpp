// The X connection under failure: a failed request is an error in its trap, never the
// process's end, and a server that goes away ends the sources cleanly.
#include "x11_test_support.h"

#include "desktop/x11/connection.h"
#include "desktop/x11/x11_backend.h"

#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

namespace
{
    using namespace X11Tests;
    using Standin::Desktop::X11::Connection;
    using Standin::Desktop::X11::ErrorTrap;

    // A window id that names nothing on the test server.
    constexpr XID NoWindow = 0x7FFFFF0;

    TEST(X11Connection, AFailedRequestIsReportedToItsTrap)
    {
        std::unique_ptr<Connection> Server = Connection::Open(std::getenv("DISPLAY"));
        ASSERT_TRUE(Server);
        ErrorTrap Trap(*Server);
        XWindowAttributes Attributes = {};
        EXPECT_FALSE(XGetWindowAttributes(Server->Display(), NoWindow, &Attributes));
        EXPECT_TRUE(Trap.Failed());
        EXPECT_EQ(Trap.ErrorCode(), BadWindow);
        {
            ErrorTrap Inner(*Server);
            XMapWindow(Server->Display(), NoWindow);
            EXPECT_FALSE(Inner.Sync()) << "an error without a reply is known after a round trip";
        }
        EXPECT_EQ(Trap.ErrorCode(), BadWindow) << "the outer trap keeps its first error";
    }

    TEST(X11Connection, AFailedRequestOutsideAnyTrapLeavesTheProcessAlone)
    {
        std::unique_ptr<Connection> Server = Connection::Open(std::getenv("DISPLAY"));
        ASSERT_TRUE(Server);
        XMapWindow(Server->Display(), NoWindow);
        XSync(Server->Display(), False);
        ErrorTrap Later(*Server);
        XSync(Server->Display(), False);
        EXPECT_FALSE(Later.Failed()) << "an earlier request's error is not a later trap's";
        EXPECT_FALSE(Server->IsLost());
    }

    TEST(X11Connection, ALostServerEndsTheSourcesAndClosesTheirTargets)
    {
        OwnServer Server;
        ASSERT_FALSE(Server.Display().empty()) << "a second Xvfb starts";
        std::unique_ptr<Standin::Desktop::DesktopBackend> Desktop = Standin::Desktop::CreateX11Backend(Server.Display().c_str());
        ASSERT_TRUE(Desktop);
        const std::vector<Standin::Desktop::MonitorInfo> Monitors = Desktop->Monitors();
        ASSERT_EQ(Monitors.size(), 1u);
        EXPECT_EQ(Monitors[0].Bounds.right, 800);
        std::shared_ptr<Standin::Desktop::CaptureTarget> Target = Desktop->OpenMonitor(Monitors[0].Handle);
        ASSERT_TRUE(Target);
        std::atomic<int> Closed{0};
        Target->SetClosedHandler([&] { ++Closed; });
        FrameCollector Frames(800, 600);
        std::unique_ptr<Standin::Desktop::FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Frames);
        const std::optional<CapturedFrame> First = Frames.WaitForFrame(0);
        ASSERT_TRUE(First && First->Outcome == Standin::Desktop::CaptureOutcome::Success);
        Server.Kill();
        EXPECT_TRUE(WaitUntil([&] { return Closed.load() == 1; })) << "the source sees the server go and closes its target";
        Source->Stop();
        EXPECT_TRUE(Desktop->Monitors().empty()) << "a lost server has no monitors";
        EXPECT_TRUE(Desktop->Windows().empty());
        EXPECT_FALSE(Desktop->IsScrollLockToggled());
        EXPECT_EQ(Desktop->OpenMonitor(Monitors[0].Handle), nullptr);
        // The process's own desktop is not touched.
        EXPECT_FALSE(Standin::Desktop::Backend().Monitors().empty());
    }

    TEST(X11Connection, ALostConnectionStaysCallableFromEveryThread)
    {
        OwnServer Server;
        ASSERT_FALSE(Server.Display().empty()) << "a second Xvfb starts";
        std::unique_ptr<Connection> Lost = Connection::Open(Server.Display());
        ASSERT_TRUE(Lost);
        Server.Kill();
        // One thread finds the server gone; Xlib tells the connection from inside that call.
        std::thread([&] {
            ErrorTrap Trap(*Lost);
            EXPECT_FALSE(Trap.Sync());
        }).join();
        ASSERT_TRUE(Lost->IsLost());
        // Another thread's calls on it return at once (a frame source's loop, a monitor
        // query), and so does closing it there, instead of waiting for a lock that the first
        // thread never gave back.
        auto Returned = std::make_shared<std::promise<void>>();
        std::future<void> Done = Returned->get_future();
        std::thread([Closed = std::move(Lost), Returned]() mutable {
            XPending(Closed->Display());
            XSync(Closed->Display(), False);
            Closed.reset();
            Returned->set_value();
        }).detach();
        EXPECT_EQ(Done.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "a call on the lost connection from a second thread does not return";
    }
} // namespace
