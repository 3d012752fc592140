// A running monitor capture and the XRandR layout: a monitor set to a new rectangle is
// read there from then on, with the new content size, and keeps its handle and its item;
// a deleted monitor closes its item. The layout is changed with xrandr, as a user would.
#include "x11_test_support.h"

#include <atomic>
#include <ostream>

namespace
{
    using namespace X11Tests;
    using Standin::Desktop::Backend;
    using Standin::Desktop::CaptureOutcome;
    using Standin::Desktop::CaptureTarget;
    using Standin::Desktop::FrameSource;
    using Standin::Desktop::MonitorInfo;

    // Nothing more comes: a bounded wait for a frame that must not arrive.
    constexpr std::chrono::milliseconds Quiet{600};

    // Asks the backend for a new list on each call, so a result reflects the layout at that
    // moment. Empty when no monitor has the name, which the tests use to see a deletion.
    std::optional<MonitorInfo> MonitorNamed(const std::wstring& Name)
    {
        for (const MonitorInfo& Monitor : Backend().Monitors())
        {
            if (Monitor.Name == Name)
            {
                return Monitor;
            }
        }
        return std::nullopt;
    }

    // The first frame from index First on whose content has the size Wanted.
    std::optional<CapturedFrame> WaitForContentSize(FrameCollector& Frames, size_t First, SIZE Wanted)
    {
        // Frames of another size, such as those captured before the layout change took effect, are
        // skipped. The loop ends with the matching frame, or empty as soon as one wait brings no
        // frame; each index gets a wait of its own.
        for (size_t Index = First;; ++Index)
        {
            std::optional<CapturedFrame> Frame = Frames.WaitForFrame(Index);
            if (!Frame || (Frame->Content.cx == Wanted.cx && Frame->Content.cy == Wanted.cy))
            {
                return Frame;
            }
        }
    }

    // Geometry and Bounds state the same rectangle twice and must be changed together:
    // 1280x720+200+100 is left 200, top 100, right 200 + 1280 = 1480, bottom 100 + 720 = 820.
    struct NewPlace
    {
        const char* Name;
        const char* Geometry; // xrandr --setmonitor's: width/mm x height/mm + x + y
        RECT Bounds;
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // NewPlace. Without it a failing case would print the parameter as raw bytes.
    void PrintTo(const NewPlace& Place, std::ostream* Out)
    {
        *Out << Place.Name << " (" << Place.Geometry << ")";
    }

    class MonitorSetAgain : public testing::TestWithParam<NewPlace>
    {
    };

    // Starts a capture on the old rectangle, changes the layout under it, then checks the first
    // frame of the new size against a grab of the root window, the item and the monitor list, and
    // last that new damage still delivers frames.
    TEST_P(MonitorSetAgain, ARunningCaptureReadsTheNewRectangleWithItsSizeAndKeepsItsHandle)
    {
        const NewPlace& Place = GetParam();
        // Something on the new rectangle besides the root's own pattern.
        TestWindow Window(21, Place.Bounds.left + 150, Place.Bounds.top + 120, 400, 300);
        const std::optional<MonitorInfo> Left = MonitorNamed(L"Left");
        ASSERT_TRUE(Left) << "the server has the monitor Left";
        std::shared_ptr<CaptureTarget> Target = Backend().OpenMonitor(Left->Handle);
        ASSERT_TRUE(Target);
        // Atomic, so the handler may count on another thread while the test reads.
        std::atomic<int> Closed{0};
        Target->SetClosedHandler([&] { ++Closed; });
        FrameCollector Frames(1920, 1080);
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Frames);
        const std::optional<CapturedFrame> First = Frames.WaitForFrame(0);
        ASSERT_TRUE(First && First->Outcome == CaptureOutcome::Success) << "the monitor delivers its first frame";
        // The old width differs from both new ones, 1280 and 2400, so a later frame of the wanted
        // size can only come from the change.
        ASSERT_EQ(First->Content.cx, 1920);

        const SIZE NewSize = {Place.Bounds.right - Place.Bounds.left, Place.Bounds.bottom - Place.Bounds.top};
        // As a frame pool recreated at the new size would take them.
        Frames.Resize(static_cast<UINT>(NewSize.cx), static_cast<UINT>(NewSize.cy));
        // Taken before xrandr runs, so no frame of the new layout can be missed. Frames from here
        // on that still have the old size are passed over by WaitForContentSize.
        const size_t Before = Frames.Count();
        // The server refuses a monitor under a name it lists: one xrandr run deletes the old
        // one and sets the new one, a single change for the clients watching.
        ASSERT_EQ(RunTool({"xrandr", "--delmonitor", "Left", "--setmonitor", "Left", Place.Geometry, "screen"}), 0)
            << "xrandr sets the monitor again";
        const std::optional<CapturedFrame> Moved = WaitForContentSize(Frames, Before, NewSize);
        ASSERT_TRUE(Moved) << "a frame after the change tells the monitor's new size " << NewSize.cx << "x" << NewSize.cy;
        ASSERT_EQ(Moved->Outcome, CaptureOutcome::Success);
        // The image itself has to have the new width, not just the reported content size; the
        // pixel checks below read from it.
        ASSERT_EQ(Moved->Image.Width, static_cast<UINT>(NewSize.cx));
        // Nothing moves on the screen, so the grab shows what the frame shows.
        const Picture Screen = GrabRoot();
        // The root spans both monitors, 1920 + 1920 wide, so a monitor's left and top serve
        // directly as the offset into the grab.
        ASSERT_EQ(Screen.Width, 3840u);
        EXPECT_EQ(CompareWithPicture(Moved->Image, Screen, static_cast<UINT>(Place.Bounds.left), static_cast<UINT>(Place.Bounds.top)), "")
            << "the frame shows the new rectangle";
        // The position is asked for and not taken from the constructor, since a window manager may
        // place the window elsewhere.
        const std::optional<Standin::Desktop::WindowInfo> Shown = Backend().Window(Window.Handle());
        ASSERT_TRUE(Shown);
        // Turns the window's pixel (10, 20) from root into monitor coordinates. In the Smaller
        // case a window left where it was requested, at 350,220, gives X = 350 - 200 + 10 = 160
        // and Y = 220 - 100 + 20 = 140.
        const LONG X = Shown->Bounds.left - Place.Bounds.left + 10;
        const LONG Y = Shown->Bounds.top - Place.Bounds.top + 20;
        // Must come before the casts below: a negative coordinate would wrap to a huge unsigned
        // one.
        ASSERT_TRUE(X >= 0 && Y >= 0 && X < NewSize.cx && Y < NewSize.cy) << "the window manager kept the window on the new rectangle";
        // The window has had no "frame" command yet, so its pattern is still that of frame 0. The
        // OR sets the top byte, the alpha, to opaque.
        EXPECT_EQ(Moved->Image.At(static_cast<UINT>(X), static_cast<UINT>(Y)), TestPattern::Pixel(Window.Seed(), 0, 10, 20) | 0xFF000000u)
            << "the test window is where the new rectangle has it";

        EXPECT_EQ(Closed.load(), 0) << "a monitor set again under its name stays open";
        EXPECT_FALSE(Target->IsClosed());
        EXPECT_EQ(Target->Size().cx, NewSize.cx) << "the item's size is the new content size";
        EXPECT_EQ(Target->Size().cy, NewSize.cy);
        const std::optional<MonitorInfo> Again = MonitorNamed(L"Left");
        ASSERT_TRUE(Again) << "the monitor list has the monitor after the change";
        EXPECT_EQ(Again->Handle, Left->Handle) << "the monitor keeps its handle";
        EXPECT_EQ(Again->Bounds.left, Place.Bounds.left);
        EXPECT_EQ(Again->Bounds.right, Place.Bounds.right);
        EXPECT_EQ(Again->Bounds.bottom, Place.Bounds.bottom);

        ASSERT_EQ(Window.Command("frame"), "frame 1");
        const std::optional<CapturedFrame> Repainted = Frames.WaitForFrame(Frames.Count());
        ASSERT_TRUE(Repainted) << "damage on the new rectangle delivers a frame";
        EXPECT_EQ(Repainted->Content.cx, NewSize.cx);
        EXPECT_EQ(Repainted->Content.cy, NewSize.cy);
        Source->Stop();
    }

    // Smaller lies inside the old rectangle; Larger reaches past its right edge at 1920, so the
    // capture has to grow. The lambda makes each Name the suffix of its test's name, so names must
    // be unique and alphanumeric.
    INSTANTIATE_TEST_SUITE_P(X11MonitorLayout, MonitorSetAgain,
                             testing::Values(NewPlace{"Smaller", "1280/338x720/190+200+100", {200, 100, 1480, 820}},
                                             NewPlace{"Larger", "2400/635x1080/286+0+0", {0, 0, 2400, 1080}}),
                             [](const testing::TestParamInfo<NewPlace>& Info) { return std::string(Info.param.Name); });

    // Each list is read directly after xrandr returns, without polling, so Monitors() itself has
    // to be up to date and may not lag behind the change.
    TEST(X11MonitorLayout, TheMonitorListFollowsEachChangeAndAMonitorBackUnderItsNameHasItsHandle)
    {
        const std::optional<MonitorInfo> Right = MonitorNamed(L"Right");
        ASSERT_TRUE(Right) << "the server has the monitor Right";
        // The later counts build on these two: one after the deletion, three once Right is back
        // and Extra is added.
        ASSERT_EQ(Backend().Monitors().size(), 2u);
        ASSERT_EQ(RunTool({"xrandr", "--delmonitor", "Right"}), 0);
        EXPECT_FALSE(MonitorNamed(L"Right")) << "the list right after a deletion no longer has the monitor";
        EXPECT_EQ(Backend().Monitors().size(), 1u);
        // Deliberately a different rectangle from the one deleted, 2500 to 3500 across and 300 to
        // 900 down, so the handle checked below can only have been matched by name.
        ASSERT_EQ(RunTool({"xrandr", "--setmonitor", "Right", "1000/264x600/159+2500+300", "none"}), 0);
        const std::optional<MonitorInfo> Back = MonitorNamed(L"Right");
        ASSERT_TRUE(Back) << "the list right after the monitor is set again has it";
        EXPECT_EQ(Back->Handle, Right->Handle) << "a monitor back under its name has its handle again";
        EXPECT_EQ(Back->Bounds.left, 2500);
        EXPECT_EQ(Back->Bounds.bottom, 900);
        // This rectangle lies inside Left's, so the count of three also shows that overlapping
        // monitors are listed separately.
        ASSERT_EQ(RunTool({"xrandr", "--setmonitor", "Extra", "800/211x600/159+100+100", "none"}), 0);
        const std::optional<MonitorInfo> Extra = MonitorNamed(L"Extra");
        ASSERT_TRUE(Extra) << "the list right after a monitor is added has it";
        EXPECT_NE(Extra->Handle, Right->Handle);
        EXPECT_EQ(Backend().Monitors().size(), 3u);
    }

    TEST(X11MonitorLayout, ADeletedMonitorClosesItsItemAndDeliversNoMoreFrames)
    {
        const std::optional<MonitorInfo> Right = MonitorNamed(L"Right");
        ASSERT_TRUE(Right) << "the server has the monitor Right";
        std::shared_ptr<CaptureTarget> Target = Backend().OpenMonitor(Right->Handle);
        ASSERT_TRUE(Target);
        std::atomic<int> Closed{0};
        Target->SetClosedHandler([&] { ++Closed; });
        FrameCollector Frames(1920, 1080);
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Frames);
        // Makes sure the source is running before its monitor is deleted.
        ASSERT_TRUE(Frames.WaitForFrame(0)) << "the monitor delivers its first frame";

        ASSERT_EQ(RunTool({"xrandr", "--delmonitor", "Right"}), 0) << "xrandr deletes the monitor";
        EXPECT_TRUE(WaitUntil([&] { return Closed.load() == 1; })) << "the item's closed handler runs when its monitor goes";
        EXPECT_TRUE(Target->IsClosed());
        EXPECT_EQ(Target->Size().cx, 1920) << "a closed item keeps its last size";
        EXPECT_FALSE(MonitorNamed(L"Right")) << "the monitor list no longer has the monitor";
        // Read after the item has closed, so this is the index that any further frame would get.
        const size_t Delivered = Frames.Count();
        // The window is placed on the area that Right covered, where its painting would have
        // caused a frame had the capture still been reading there.
        TestWindow Window(22, 2200, 200, 400, 300);
        ASSERT_EQ(Window.Command("frame"), "frame 1");
        // When the test passes, this wait runs its full 600 milliseconds.
        EXPECT_FALSE(Frames.WaitForFrame(Delivered, Quiet)) << "a closed item delivers no more frames";
        Source->Stop();
        // Checked again after Stop, which must not run the handler a second time for an item
        // already closed.
        EXPECT_EQ(Closed.load(), 1) << "the handler runs once";
    }
} // namespace
