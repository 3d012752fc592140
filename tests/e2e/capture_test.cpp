// Frame sources of the X11 desktop: what a monitor and a window capture shows, when frames
// come, and how a source ends.
#include "x11_test_support.h"

#include "graphics/capture/frame_pool_core.h"

#include <atomic>
#include <functional>

namespace
{
    using namespace X11Tests;
    using Standin::Desktop::Backend;
    using Standin::Desktop::CaptureOutcome;
    using Standin::Desktop::CaptureTarget;
    using Standin::Desktop::FrameSource;

    // A frame source of a target, stopped at the end of the test.
    struct RunningSource
    {
        // The sink is passed on by reference, so a test declares it before the RunningSource:
        // locals go in reverse order, and the source is stopped while the sink still exists.
        RunningSource(const std::shared_ptr<CaptureTarget>& Target, Standin::Desktop::FrameSink& Sink) : Source(Target->CreateFrameSource())
        {
            // Frames may reach the sink from here on, which is why tests make their whole setup
            // before this object.
            Source->Start(Sink);
        }
        ~RunningSource() { Source->Stop(); }

        std::unique_ptr<FrameSource> Source;
    };

    std::shared_ptr<CaptureTarget> OpenWindow(const TestWindow& Window)
    {
        // A function that returns a value cannot use ASSERT, so a failure is only recorded here
        // and the null pointer is handed on. Each caller therefore asserts the target again before
        // using it.
        std::shared_ptr<CaptureTarget> Target = Backend().OpenWindow(Window.Handle());
        EXPECT_NE(Target, nullptr) << "no capture target for the test window";
        return Target;
    }

    // Where the window manager put the window's content on the desktop.
    POINT PlaceOf(const TestWindow& Window)
    {
        // The window manager may move a window from the place it was asked for, so tests look the
        // place up before they address pixels of the desktop. A lookup that finds nothing records
        // a failure and gives 0,0.
        const std::optional<Standin::Desktop::WindowInfo> Info = Backend().Window(Window.Handle());
        EXPECT_TRUE(Info) << "the test window is a window";
        return Info ? POINT{Info->Bounds.left, Info->Bounds.top} : POINT{0, 0};
    }

    // Nothing more comes: a bounded wait for a frame that must not arrive.
    constexpr std::chrono::milliseconds Quiet{600};

    TEST(X11Capture, MonitorCaptureEqualsAnIndependentGrabOfTheScreen)
    {
        // Something on both monitors besides the root's own pattern.
        TestWindow OnLeft(7, 300, 200, 500, 400);
        // Asked for at column 1700 with a width of 500, it reaches column 2200. The seam between
        // the monitors is at 1920, so each monitor has to show its own part of this window.
        TestWindow Across(8, 1700, 500, 500, 300);
        std::vector<HMONITOR> Monitors;
        for (const Standin::Desktop::MonitorInfo& Monitor : Backend().Monitors())
        {
            Monitors.push_back(Monitor.Handle);
        }
        // Guards the indexes 0 and 1 below, and the grab's expected width of 2 x 1920 = 3840.
        ASSERT_EQ(Monitors.size(), 2u);
        FrameCollector LeftFrames(1920, 1080);
        FrameCollector RightFrames(1920, 1080);
        std::shared_ptr<CaptureTarget> Left = Backend().OpenMonitor(Monitors[0]);
        std::shared_ptr<CaptureTarget> Right = Backend().OpenMonitor(Monitors[1]);
        ASSERT_TRUE(Left && Right);
        EXPECT_EQ(Left->Size().cx, 1920);
        EXPECT_EQ(Left->Size().cy, 1080);
        RunningSource LeftSource(Left, LeftFrames);
        RunningSource RightSource(Right, RightFrames);
        const std::optional<CapturedFrame> LeftFrame = LeftFrames.WaitForFrame(0);
        const std::optional<CapturedFrame> RightFrame = RightFrames.WaitForFrame(0);
        ASSERT_TRUE(LeftFrame && RightFrame) << "each monitor delivers its first frame";
        ASSERT_EQ(LeftFrame->Outcome, CaptureOutcome::Success);
        ASSERT_EQ(RightFrame->Outcome, CaptureOutcome::Success);
        EXPECT_EQ(LeftFrame->Content.cx, 1920);
        EXPECT_EQ(LeftFrame->Content.cy, 1080);
        // Nothing moves on the screen, so the grab shows what the frames show.
        const Picture Screen = GrabRoot();
        ASSERT_EQ(Screen.Width, 3840u);
        EXPECT_EQ(CompareWithPicture(LeftFrame->Image, Screen, 0, 0), "") << "left monitor";
        // The frame starts at its own column 0 while the grab covers the whole screen, so the
        // right monitor is compared from the grab's column 1920 on.
        EXPECT_EQ(CompareWithPicture(RightFrame->Image, Screen, 1920, 0), "") << "right monitor";
        const POINT Place = PlaceOf(OnLeft);
        // Desktop coordinates serve as frame coordinates here only because the left monitor begins
        // at 0,0. The OR sets the alpha byte, as the frame's pixels are expected to be opaque.
        EXPECT_EQ(LeftFrame->Image.At(Place.x + 10, Place.y + 20), TestPattern::Pixel(OnLeft.Seed(), 0, 10, 20) | 0xFF000000u)
            << "the window is on the monitor";
    }

    TEST(X11Capture, ACoveredWindowShowsItsOwnContent)
    {
        TestWindow Covered(5, 100, 100, 400, 300);
        // As asked for, the windows span 100..500 by 100..400 and 200..600 by 150..450, so the
        // cover hides 300 x 250 pixels of the other one. A capture that read the screen would show
        // the cover's pattern there.
        TestWindow Cover(6, 200, 150, 400, 300);
        std::shared_ptr<CaptureTarget> Target = OpenWindow(Covered);
        ASSERT_TRUE(Target);
        FrameCollector Frames(400, 300);
        RunningSource Source(Target, Frames);
        const std::optional<CapturedFrame> First = Frames.WaitForFrame(0);
        ASSERT_TRUE(First) << "the covered window delivers a frame";
        ASSERT_EQ(First->Outcome, CaptureOutcome::Success);
        EXPECT_EQ(First->Content.cx, 400);
        EXPECT_EQ(First->Content.cy, 300);
        // The whole 400 x 300 area is compared, the hidden part included, and an empty string
        // means no difference.
        EXPECT_EQ(CompareWithPattern(First->Image, 400, 300, Covered.Seed(), 0), "") << "the first frame shows the covered window";
        // The screen shows the cover where both are.
        const POINT Place = PlaceOf(Cover);
        const Picture Screen = GrabRoot();
        // Point 100,100 of the cover is 300,250 on the desktop if the window manager kept the
        // places, which lies inside the overlap. Without this check the test would also pass if
        // nothing had been covered.
        EXPECT_EQ(Screen.At(Place.x + 100, Place.y + 100), TestPattern::Pixel(Cover.Seed(), 0, 100, 100) | 0xFF000000u)
            << "the cover is on top";
    }

    TEST(X11Capture, APartlyOffScreenWindowIsCapturedWhole)
    {
        // The screen ends at 3840 x 1080. This window would end at column 3640 + 400 = 4040 and
        // row 900 + 300 = 1200, so 200 columns and 120 rows have no pixels on the screen.
        TestWindow Window(9, 3640, 900, 400, 300);
        std::shared_ptr<CaptureTarget> Target = OpenWindow(Window);
        ASSERT_TRUE(Target);
        FrameCollector Frames(400, 300);
        RunningSource Source(Target, Frames);
        const std::optional<CapturedFrame> First = Frames.WaitForFrame(0);
        ASSERT_TRUE(First && First->Outcome == CaptureOutcome::Success);
        EXPECT_EQ(CompareWithPattern(First->Image, 400, 300, Window.Seed(), 0), "");
    }

    TEST(X11Capture, NewContentDeliversANewFrameAndNoChangeDeliversNone)
    {
        TestWindow Window(10, 100, 100, 320, 240);
        std::shared_ptr<CaptureTarget> Target = OpenWindow(Window);
        ASSERT_TRUE(Target);
        FrameCollector Frames(320, 240);
        RunningSource Source(Target, Frames);
        ASSERT_TRUE(Frames.WaitForFrame(0));
        // Frames are counted from 0, so index 1 asks for a second frame. The wait has to run out
        // here, which makes it a fixed cost of the test.
        EXPECT_FALSE(Frames.WaitForFrame(1, Quiet)) << "a still window delivers no further frame";
        ASSERT_EQ(Window.Command("frame"), "frame 1");
        const std::optional<CapturedFrame> Second = Frames.WaitForFrame(1);
        ASSERT_TRUE(Second) << "a repaint is new content";
        // The last argument is the pattern's frame number: the window now paints 1, so a repeated
        // picture of frame 0 would differ.
        EXPECT_EQ(CompareWithPattern(Second->Image, 320, 240, Window.Seed(), 1), "") << "the frame shows the repainted content";
        EXPECT_FALSE(Frames.WaitForFrame(2, Quiet)) << "one repaint, one frame";
    }

    TEST(X11Capture, AnUnmappedWindowDeliversNoFrameUntilItIsMappedAgain)
    {
        TestWindow Window(11, 100, 100, 320, 240);
        // The window goes away before the target is opened, so the source starts on an unmapped
        // window and has no earlier picture to deliver.
        ASSERT_EQ(Window.Command("unmap"), "unmapped");
        std::shared_ptr<CaptureTarget> Target = OpenWindow(Window);
        ASSERT_TRUE(Target);
        FrameCollector Frames(320, 240);
        RunningSource Source(Target, Frames);
        EXPECT_FALSE(Frames.WaitForFrame(0, Quiet)) << "an unmapped window delivers nothing";
        EXPECT_FALSE(Target->IsClosed()) << "an unmapped window is still there";
        ASSERT_EQ(Window.Command("map"), "mapped");
        std::optional<CapturedFrame> Frame = Frames.WaitForFrame(0);
        ASSERT_TRUE(Frame) << "a window mapped again delivers frames";
        // The first frame after mapping may come before the window has painted itself again. Later
        // frames are taken, from index 1 on, until one shows the pattern; if none does, the wait
        // for the next index runs out and the assertion ends the loop.
        for (size_t Index = 1; !CompareWithPattern(Frame->Image, 320, 240, Window.Seed(), 0).empty(); ++Index)
        {
            Frame = Frames.WaitForFrame(Index);
            ASSERT_TRUE(Frame) << "the repainted window arrives";
        }
        EXPECT_EQ(Window.Command("iconify"), "unmapped");
        // A frame of the content before may still be on its way (a loaded machine delays
        // it): the source falls quiet first.
        size_t Delivered = Frames.Count();
        // A count is also the index of the next frame, so this asks whether one more arrives
        // within the quiet time. Three late rounds are accepted; a fourth, with Late at 3, fails
        // the test instead of looping on.
        for (int Late = 0; Frames.WaitForFrame(Delivered, Quiet); ++Late)
        {
            ASSERT_LT(Late, 3) << "a minimized window keeps delivering frames";
            Delivered = Frames.Count();
        }
        // The window still answers and advances its pattern while minimized, so there is new
        // content that the source must hold back.
        EXPECT_EQ(Window.Command("frame"), "frame 1");
        EXPECT_FALSE(Frames.WaitForFrame(Delivered, Quiet)) << "a minimized window delivers nothing";
    }

    TEST(X11Capture, ADestroyedWindowClosesItsTargetAndEndsItsSource)
    {
        TestWindow Window(12, 100, 100, 320, 240);
        std::shared_ptr<CaptureTarget> Target = OpenWindow(Window);
        ASSERT_TRUE(Target);
        // Atomic because the handler may run on another thread than the one that polls the count
        // here.
        std::atomic<int> Closed{0};
        Target->SetClosedHandler([&] { ++Closed; });
        FrameCollector Frames(320, 240);
        // Held directly and not in a RunningSource, since the test needs the source after Stop for
        // the last capture call.
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Frames);
        ASSERT_TRUE(Frames.WaitForFrame(0));
        Window.Exit();
        EXPECT_TRUE(WaitUntil([&] { return Closed.load() == 1; })) << "the target's closed handler runs when the window goes";
        EXPECT_TRUE(Target->IsClosed());
        EXPECT_EQ(Target->Size().cx, 320) << "a closed target keeps its last size";
        Source->Stop();
        // Read again after Stop, so that a second call made while the source was ending would show
        // up in the count.
        EXPECT_EQ(Closed.load(), 1) << "the handler runs once";
        SIZE Content = {};
        UINT32 Pixel = 0;
        // The buffer describes the single variable Pixel: 4 bytes to a row, one pixel wide and one
        // high. It is a valid target, so the outcome comes from the moment of the call and not
        // from the buffer.
        EXPECT_EQ(Source->Capture({reinterpret_cast<BYTE*>(&Pixel), 4, 1, 1}, Content), CaptureOutcome::TemporaryError)
            << "a capture outside OnFrameReady does nothing";
    }

    TEST(X11Capture, StoppingFromTheClosedHandlerOnTheSourcesThreadReturns)
    {
        TestWindow Window(13, 100, 100, 320, 240);
        std::shared_ptr<CaptureTarget> Target = OpenWindow(Window);
        ASSERT_TRUE(Target);
        FrameCollector Frames(320, 240);
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        std::atomic<bool> Stopped{false};
        // The handler reaches Source by reference and is set before Start, so it is in place
        // however early the window goes.
        Target->SetClosedHandler([&] {
            Source->Stop();
            // Reached only once Stop has returned. A Stop that waited for the very thread it runs
            // on would never get here, and the wait below would run out.
            Stopped = true;
        });
        Source->Start(Frames);
        ASSERT_TRUE(Frames.WaitForFrame(0));
        Window.Exit();
        EXPECT_TRUE(WaitUntil([&] { return Stopped.load(); })) << "Stop inside the closed handler returns";
        // Locals go in reverse order, so Stopped would be destroyed before Source. Ending the
        // source here keeps everything the handler refers to alive until then.
        Source.reset();
    }

    // CPU memory as the frame pool's buffers.
    class MemoryBuffer final : public Standin::Capture::PoolBuffer
    {
    public:
        // One factor is widened before the multiplication, so the pixel count is computed as
        // size_t and not in the narrower type of SIZE. The pixels start as zero.
        explicit MemoryBuffer(SIZE Size) : m_Size(Size), m_Pixels(static_cast<size_t>(Size.cx) * Size.cy) {}
        SIZE Size() const override { return m_Size; }
        CaptureOutcome Write(const std::function<CaptureOutcome(const Standin::Desktop::FrameBuffer&)>& Writer) override
        {
            // The row pitch is in bytes and the sizes are in pixels: a buffer 500 wide has rows of
            // 2000 bytes with no padding. The writer's outcome is handed back unchanged.
            return Writer({reinterpret_cast<BYTE*>(m_Pixels.data()), static_cast<UINT>(m_Size.cx) * 4, static_cast<UINT>(m_Size.cx),
                           static_cast<UINT>(m_Size.cy)});
        }
        // Returns its own pixels, so a kept picture does not change when the pool has this buffer
        // written again.
        Picture Copy() const { return {static_cast<UINT>(m_Size.cx), static_cast<UINT>(m_Size.cy), m_Pixels}; }

    private:
        SIZE m_Size;
        std::vector<UINT32> m_Pixels;
    };

    // Content and Buffer differ while a target has outgrown the pool: a window grown to 500 x 350
    // is first seen with a buffer of 300 x 200, and Image then has the buffer's size.
    struct PoolFrameSeen
    {
        SIZE Content;
        SIZE Buffer;
        Picture Image;
    };

    // A frame pool and a capture session over a target, as the tool drives them: a frame
    // whose content outgrew its buffer recreates the pool at the content size after it has
    // been handled. Keeps what each frame showed.
    class PoolCapture
    {
    public:
        explicit PoolCapture(const std::shared_ptr<CaptureTarget>& Target)
        {
            // The callback uses m_Pool, which Create fills in. Capturing starts only at the end of
            // this constructor, after the pool and the session are set. EXPECT is used because
            // ASSERT does not compile in a constructor.
            EXPECT_EQ(Standin::Capture::FramePoolCore::Create(Factory(), 2, Target->Size(), [this] { OnFrameArrived(); }, m_Pool), S_OK);
            if (!m_Pool)
            {
                return;
            }
            m_Session = std::make_shared<Standin::Capture::SessionCore>(m_Pool, Target);
            m_Pool->AddSession(m_Session);
            EXPECT_EQ(m_Session->StartCapture(), S_OK);
        }
        // The callback holds a plain pointer to this object, so the pool is closed here in the
        // body, while the lock, the list and the other members still exist.
        ~PoolCapture()
        {
            if (m_Pool)
            {
                m_Pool->Close();
            }
        }

        // The first frame so far or to come that Wanted accepts.
        std::optional<PoolFrameSeen> WaitFor(const std::function<bool(const PoolFrameSeen&)>& Wanted)
        {
            std::unique_lock Guard(m_Lock);
            std::optional<PoolFrameSeen> Found;
            // The predicate runs once before any waiting, so frames that came earlier count too,
            // and the oldest match wins. Every wake-up scans the whole list again. Wanted runs
            // with m_Lock held: it must not call back into this object, and new frames wait until
            // it returns.
            m_Arrived.wait_for(Guard, Generous, [&] {
                for (const PoolFrameSeen& Frame : m_Seen)
                {
                    if (Wanted(Frame))
                    {
                        Found = Frame;
                        return true;
                    }
                }
                return false;
            });
            // Still empty when the time ran out without a match.
            return Found;
        }

        // Waits until a frame that outgrew its buffer has had the pool recreated: only a
        // change after that comes in the new buffers (the recreation drops queued frames).
        bool WaitForRecreation()
        {
            std::unique_lock Guard(m_Lock);
            // The count never goes back, so this tells only that some recreation has happened. A
            // second growth in one test would need a comparison with an earlier count.
            return m_Arrived.wait_for(Guard, Generous, [this] { return m_Recreations > 0; });
        }

    private:
        static Standin::Capture::BufferFactory Factory()
        {
            // Used for both Create and Recreate, so that every buffer of the pool is a
            // MemoryBuffer. The cast in OnFrameArrived depends on that.
            return [](SIZE Size, std::shared_ptr<Standin::Capture::PoolBuffer>& Buffer) {
                Buffer = std::make_shared<MemoryBuffer>(Size);
                return S_OK;
            };
        }

        void OnFrameArrived()
        {
            // An arrival need not find a frame, for example when the queue has been emptied since;
            // then there is nothing to record or give back.
            std::optional<Standin::Capture::PoolFrame> Frame = m_Pool->TryGetNextFrame();
            if (!Frame)
            {
                return;
            }
            // Both sizes are copied now because they are needed after the frame has gone back to
            // the pool.
            const SIZE BufferSize = Frame->Buffer->Size();
            const SIZE Content = Frame->ContentSize;
            {
                // Held only while the list grows. No call into the pool is made under m_Lock, so a
                // waiting test and the pool cannot block each other through it.
                std::lock_guard Guard(m_Lock);
                m_Seen.push_back({Content, BufferSize, static_cast<MemoryBuffer&>(*Frame->Buffer).Copy()});
            }
            m_Arrived.notify_all();
            m_Pool->GiveBack(*Frame);
            // Growth in one direction is enough: content of 2400 x 1080 in a buffer of 1920 x 1080
            // recreates the pool. Content that shrank keeps the larger buffers.
            if (Content.cx > BufferSize.cx || Content.cy > BufferSize.cy)
            {
                EXPECT_EQ(m_Pool->Recreate(Factory(), 2, Content), S_OK);
                {
                    // Counted only after Recreate has returned, so a test woken by it knows that
                    // its next change falls into the new buffers.
                    std::lock_guard Guard(m_Lock);
                    ++m_Recreations;
                }
                m_Arrived.notify_all();
            }
        }

        std::mutex m_Lock;
        std::condition_variable m_Arrived;
        std::vector<PoolFrameSeen> m_Seen;
        int m_Recreations = 0;
        std::shared_ptr<Standin::Capture::FramePoolCore> m_Pool;
        std::shared_ptr<Standin::Capture::SessionCore> m_Session; // captures while it lives
    };

    TEST(X11Capture, AGrowingWindowDeliversItsLargerContentSizeThenFramesInRecreatedBuffers)
    {
        TestWindow Window(14, 100, 100, 300, 200);
        std::shared_ptr<CaptureTarget> Target = OpenWindow(Window);
        ASSERT_TRUE(Target);
        PoolCapture Capture(Target);
        ASSERT_TRUE(Capture.WaitFor([](const PoolFrameSeen& Frame) { return Frame.Content.cx == 300 && Frame.Content.cy == 200; }));
        ASSERT_EQ(Window.Command("grow 500 350"), "size 500 350");
        const std::optional<PoolFrameSeen> Outgrown =
            Capture.WaitFor([](const PoolFrameSeen& Frame) { return Frame.Content.cx == 500 && Frame.Content.cy == 350; });
        ASSERT_TRUE(Outgrown) << "a frame tells the larger content size";
        EXPECT_EQ(Outgrown->Buffer.cx, 300) << "the first frame of the larger content comes in the old buffer";
        // Only the top left 300 x 200 of the grown window fits. The pattern number is still 0, as
        // growing does not advance it.
        EXPECT_EQ(CompareWithPattern(Outgrown->Image, 300, 200, Window.Seed(), 0), "") << "clipped to the buffer";
        ASSERT_TRUE(Capture.WaitForRecreation());
        ASSERT_EQ(Window.Command("frame"), "frame 1");
        // The buffer size alone would also accept a frame captured before the repaint, so the
        // pattern with number 1 is part of the condition.
        const std::optional<PoolFrameSeen> Larger = Capture.WaitFor([&](const PoolFrameSeen& Frame) {
            return Frame.Buffer.cx == 500 && Frame.Buffer.cy == 350 && CompareWithPattern(Frame.Image, 500, 350, Window.Seed(), 1).empty();
        });
        EXPECT_TRUE(Larger) << "later frames come in buffers of the new size, showing the whole window";
    }

    TEST(X11Capture, AGrowingMonitorDeliversItsLargerContentSizeThenFramesInRecreatedBuffers)
    {
        std::optional<Standin::Desktop::MonitorInfo> Left;
        for (const Standin::Desktop::MonitorInfo& Monitor : Backend().Monitors())
        {
            if (Monitor.Name == L"Left")
            {
                Left = Monitor;
            }
        }
        ASSERT_TRUE(Left) << "the server has the monitor Left";
        std::shared_ptr<CaptureTarget> Target = Backend().OpenMonitor(Left->Handle);
        ASSERT_TRUE(Target);
        PoolCapture Capture(Target);
        // Waits for a frame of the old size first, so the pool is known to have started with
        // buffers 1920 wide before the monitor changes.
        ASSERT_TRUE(Capture.WaitFor([](const PoolFrameSeen& Frame) { return Frame.Content.cx == 1920 && Frame.Content.cy == 1080; }));
        // The server refuses a monitor under a name it lists: the old one goes in the same run.
        ASSERT_EQ(RunTool({"xrandr", "--delmonitor", "Left", "--setmonitor", "Left", "2400/635x1080/286+0+0", "screen"}), 0);
        const std::optional<PoolFrameSeen> Outgrown =
            Capture.WaitFor([](const PoolFrameSeen& Frame) { return Frame.Content.cx == 2400 && Frame.Content.cy == 1080; });
        ASSERT_TRUE(Outgrown) << "a frame tells the monitor's larger content size";
        EXPECT_EQ(Outgrown->Buffer.cx, 1920) << "the first frame of the larger monitor comes in the old buffer";
        ASSERT_TRUE(Capture.WaitForRecreation());
        // A change where the monitor grew brings the next frame.
        TestWindow Window(15, 2000, 300, 300, 200);
        // The window is asked for at columns 2000 to 2300, inside the added part. The tests for
        // the buffer width and for the window's right edge come before At, so that no pixel
        // outside the picture is read.
        const std::optional<PoolFrameSeen> Larger = Capture.WaitFor([&](const PoolFrameSeen& Frame) {
            const POINT Place = PlaceOf(Window);
            return Frame.Buffer.cx == 2400 && Frame.Content.cx == 2400 && Place.x + 300 <= 2400 &&
                   Frame.Image.At(static_cast<UINT>(Place.x + 10), static_cast<UINT>(Place.y + 20)) ==
                       (TestPattern::Pixel(Window.Seed(), 0, 10, 20) | 0xFF000000u);
        });
        ASSERT_TRUE(Larger) << "later frames come in buffers of the new size, showing the window on the added part";
        // The window manager may still draw (the new window's frame, its focus) after that
        // frame: the frame to compare is one that came after the screen last changed, so a
        // grab is tried again until a frame matches it or a few grabs found none.
        std::string Difference;
        for (int Attempt = 0; Attempt < 3; ++Attempt)
        {
            const Picture Screen = GrabRoot();
            // Searches all frames kept so far as well as new ones, so a frame that arrived before
            // the grab can match it.
            const std::optional<PoolFrameSeen> Matching = Capture.WaitFor([&](const PoolFrameSeen& Frame) {
                return Frame.Buffer.cx == 2400 && Frame.Content.cx == 2400 && CompareWithPicture(Frame.Image, Screen, 0, 0).empty();
            });
            // Without a match the difference is taken from the earlier frame, only to give the
            // final message something to show; the next attempt overwrites it.
            Difference = Matching ? "" : CompareWithPicture(Larger->Image, Screen, 0, 0);
            if (Matching)
            {
                break;
            }
        }
        EXPECT_EQ(Difference, "") << "no frame shows the monitor's whole new rectangle as an independent grab does";
    }

    // Captures into three buffers in turn, as the frame pool does, each keeping the version of
    // the monitor's picture it holds: the source reads only the damaged rows from the server
    // and writes only the rows changed since that version.
    class VersionedFrames final : public Standin::Desktop::FrameSink
    {
    public:
        VersionedFrames(UINT Width, UINT Height) : m_Width(Width), m_Height(Height)
        {
            for (Slot& Each : m_Slots)
            {
                Each.Pixels.assign(static_cast<size_t>(Width) * Height, 0);
            }
        }

        void OnFrameReady(FrameSource& Source) override
        {
            std::lock_guard Lock(m_Lock);
            // Frames 0, 1 and 2 fill slots 0, 1 and 2, and frame 3 returns to slot 0, which still
            // holds frame 0. The source thus has to bring a picture up to date that is three
            // frames old, not just the latest one.
            Slot& Next = m_Slots[m_Count % std::size(m_Slots)];
            Standin::Memory::ContentStamp Written;
            SIZE Content = {};
            const Standin::Desktop::FrameBuffer Buffer{reinterpret_cast<BYTE*>(Next.Pixels.data()), m_Width * 4, m_Width, m_Height,
                                                       &Next.Stamp, &Written};
            if (Source.Capture(Buffer, Content) != CaptureOutcome::Success)
            {
                // After a failure the pixels may no longer match the stamp, so it is cleared and
                // the slot claims no version. The count stays as it is, and the next frame uses
                // the same slot.
                Next.Stamp = {};
                return;
            }
            Next.Stamp = Written;
            // Copied out of the slot, which will be overwritten three frames later.
            m_Last = Picture{m_Width, m_Height, Next.Pixels};
            ++m_Count;
            m_Arrived.notify_all();
        }

        // The last frame once at least one more than Seen has come and none for a while.
        std::optional<Picture> Settled(size_t& Seen)
        {
            std::unique_lock Lock(m_Lock);
            // Seen is the count at the end of the previous call, so a change that brings no frame
            // ends here with nothing instead of returning the old picture.
            if (!m_Arrived.wait_for(Lock, Generous, [&] { return m_Count > Seen; }))
            {
                return std::nullopt;
            }
            // Each new frame starts another 300 ms of waiting, and the lock is released during it
            // so that OnFrameReady can run. There is no upper limit, so the screen must come to
            // rest for this to return.
            for (size_t Before = m_Count;; Before = m_Count)
            {
                m_Arrived.wait_for(Lock, std::chrono::milliseconds(300), [&] { return m_Count != Before; });
                if (m_Count == Before)
                {
                    break;
                }
            }
            // Frames that came while settling are used up too: if Seen was 2 and frames 3 and 4
            // came, the next call waits for a fifth.
            Seen = m_Count;
            return m_Last;
        }

    private:
        struct Slot
        {
            std::vector<UINT32> Pixels;
            Standin::Memory::ContentStamp Stamp;
        };
        std::mutex m_Lock;
        std::condition_variable m_Arrived;
        const UINT m_Width;
        const UINT m_Height;
        Slot m_Slots[3];
        // Counts successful captures only. It also selects the slot and numbers the frames for
        // Settled.
        size_t m_Count = 0;
        Picture m_Last;
    };

    TEST(X11Capture, AMonitorReadByItsDamagedRowsEqualsAGrabOfTheScreenAfterEveryChange)
    {
        TestWindow Top(11, 100, 40, 60, 30);
        TestWindow Bottom(12, 1500, 1000, 80, 40);
        // The two small windows lie in far apart rows, 40 to 70 and 1000 to 1040, while this one
        // covers 200 to 800. The changes below thus damage narrow bands, two separate bands and a
        // large block.
        TestWindow Large(13, 400, 200, 700, 600);
        // The monitor at the screen's top left, whatever size an earlier test left it.
        std::optional<Standin::Desktop::MonitorInfo> Left;
        for (const Standin::Desktop::MonitorInfo& Each : Backend().Monitors())
        {
            if (Each.Bounds.left == 0 && Each.Bounds.top == 0)
            {
                Left = Each;
            }
        }
        ASSERT_TRUE(Left) << "a monitor at the top left";
        std::shared_ptr<CaptureTarget> Monitor = Backend().OpenMonitor(Left->Handle);
        ASSERT_TRUE(Monitor);
        // The right and bottom edges equal width and height only because the monitor was chosen
        // for starting at 0,0.
        VersionedFrames Frames(static_cast<UINT>(Left->Bounds.right), static_cast<UINT>(Left->Bounds.bottom));
        RunningSource Source(Monitor, Frames);
        size_t Seen = 0;
        struct Change
        {
            const char* What;
            std::function<void()> Make;
        };
        // The order matters: each step builds on the screen the last one left, and the replies
        // count on it, such as frame 2 following frame 1. The first entry changes nothing and
        // takes the frame that starting the source delivers.
        const Change Changes[] = {
            {"the first frame", [] {}},
            {"a small window at the top repainted", [&] { EXPECT_EQ(Top.Command("frame"), "frame 1"); }},
            {"a small window at the bottom repainted", [&] { EXPECT_EQ(Bottom.Command("frame"), "frame 1"); }},
            {"both repainted", [&] {
                 // Two repaints far apart, which may reach the source together or as separate
                 // frames; Settled accepts both, as it returns the last picture.
                 EXPECT_EQ(Top.Command("frame"), "frame 2");
                 EXPECT_EQ(Bottom.Command("frame"), "frame 2");
             }},
            {"a window moved down", [&] { EXPECT_EQ(Top.Command("move 900 700"), "moved"); }},
            {"a large window repainted", [&] { EXPECT_EQ(Large.Command("frame"), "frame 1"); }},
            {"a window raised over another", [&] { EXPECT_EQ(Top.Command("move 500 300"), "moved"); EXPECT_EQ(Top.Command("raise"), "raised"); }},
            {"a window unmapped", [&] { EXPECT_EQ(Large.Command("unmap"), "unmapped"); }},
            {"a window mapped again", [&] { EXPECT_EQ(Large.Command("map"), "mapped"); }},
        };
        for (const Change& Each : Changes)
        {
            SCOPED_TRACE(Each.What);
            Each.Make();
            const std::optional<Picture> Frame = Frames.Settled(Seen);
            ASSERT_TRUE(Frame) << "the change delivers a frame";
            // Grabbed only after the frames have settled, so that both pictures show the same
            // state of the screen.
            const Picture Screen = GrabRoot();
            EXPECT_EQ(CompareWithPicture(*Frame, Screen, 0, 0), "") << "the frame differs from an independent grab of the screen";
        }
    }
} // namespace
