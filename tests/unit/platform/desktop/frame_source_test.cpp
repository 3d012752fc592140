#include "platform/desktop/virtual_desktop_fixture.h"

#include "desktop/desktop_backend.h"
#include "desktop/paced_delivery.h"

#include <atomic>
#include <mutex>

namespace
{
    using namespace DesktopTests;
    using Standin::Desktop::CaptureOutcome;
    using Standin::Desktop::FrameBuffer;
    using Standin::Desktop::FrameSink;
    using Standin::Desktop::FrameSource;

    struct CapturedFrame
    {
        CaptureOutcome Outcome;
        SIZE Content;
        std::vector<UINT32> Pixels;
    };

    // Captures every frame offered into a buffer of its own size.
    class RecordingSink final : public FrameSink
    {
    public:
        RecordingSink(UINT Width, UINT Height) : m_Width(Width), m_Height(Height) {}

        void OnFrameReady(FrameSource& Source) override
        {
            CapturedFrame Frame{CaptureOutcome::TemporaryError, {}, std::vector<UINT32>(m_Width * m_Height, 0xDEADBEEF)};
            Frame.Outcome = Source.Capture(FrameBuffer{reinterpret_cast<BYTE*>(Frame.Pixels.data()), m_Width * 4, m_Width, m_Height},
                                           Frame.Content);
            std::lock_guard Lock(m_Lock);
            m_Frames.push_back(std::move(Frame));
        }

        std::vector<CapturedFrame> Frames()
        {
            std::lock_guard Lock(m_Lock);
            return m_Frames;
        }

        size_t Count()
        {
            std::lock_guard Lock(m_Lock);
            return m_Frames.size();
        }

        const UINT m_Width;
        const UINT m_Height;

    private:
        std::mutex m_Lock;
        std::vector<CapturedFrame> m_Frames;
    };

    // The first pixel where the frame differs from the window's expected frame, if any.
    std::string CompareWithWindow(const CapturedFrame& Frame, UINT Width, UINT Height, HWND Window, UINT64 FrameNumber)
    {
        for (UINT Y = 0; Y < Height; ++Y)
        {
            for (UINT X = 0; X < Width; ++X)
            {
                const UINT32 Expected = Standin::Testing::ExpectedWindowPixel(Window, FrameNumber, X, Y);
                const UINT32 Actual = Frame.Pixels[Y * Width + X];
                if (Actual != Expected)
                {
                    return testing::PrintToString(X) + "," + testing::PrintToString(Y) + ": " + testing::PrintToString(Actual) +
                           " instead of " + testing::PrintToString(Expected);
                }
            }
        }
        return {};
    }

    std::string CompareWithMonitor(const CapturedFrame& Frame, UINT Width, UINT Height, HMONITOR Monitor)
    {
        for (UINT Y = 0; Y < Height; ++Y)
        {
            for (UINT X = 0; X < Width; ++X)
            {
                const UINT32 Expected = Standin::Testing::ExpectedMonitorPixel(Monitor, X, Y);
                const UINT32 Actual = Frame.Pixels[Y * Width + X];
                if (Actual != Expected)
                {
                    return testing::PrintToString(X) + "," + testing::PrintToString(Y) + ": " + testing::PrintToString(Actual) +
                           " instead of " + testing::PrintToString(Expected);
                }
            }
        }
        return {};
    }

    class VirtualFrameSources : public VirtualDesktopTest
    {
    protected:
        std::unique_ptr<FrameSource> WindowSource(const wchar_t* Title)
        {
            std::shared_ptr<Standin::Desktop::CaptureTarget> Target = Standin::Desktop::Backend().OpenWindow(WindowTitled(Title));
            EXPECT_TRUE(Target) << "no target for " << testing::PrintToString(std::wstring(Title));
            m_Targets.push_back(Target);
            return Target ? Target->CreateFrameSource() : nullptr;
        }

        std::vector<std::shared_ptr<Standin::Desktop::CaptureTarget>> m_Targets;
    };

    TEST_F(VirtualFrameSources, WindowContentIsPredictablePixelForPixelFromTheFrameNumber)
    {
        const HWND Window = WindowTitled(AnimatedWindow);
        RecordingSink Sink(800, 600);
        std::unique_ptr<FrameSource> Source = WindowSource(AnimatedWindow);
        Source->Start(Sink);
        const UINT64 First = Standin::Testing::CurrentFrame(Window);
        const UINT64 Second = Standin::Testing::StepFrame(Window);
        ASSERT_EQ(Second, First + 1);
        const std::vector<CapturedFrame> Frames = Sink.Frames();
        ASSERT_EQ(Frames.size(), 2u) << "start gives the current frame and a step one more";

        for (size_t Index = 0; Index < 2; ++Index)
        {
            EXPECT_EQ(Frames[Index].Outcome, CaptureOutcome::Success);
            EXPECT_EQ(Frames[Index].Content.cx, 800);
            EXPECT_EQ(Frames[Index].Content.cy, 600);
            EXPECT_EQ(CompareWithWindow(Frames[Index], 800, 600, Window, First + Index), "") << "frame " << Index;
        }
        EXPECT_NE(Frames[0].Pixels, Frames[1].Pixels) << "an animated window shows a new picture in every frame";
    }

    TEST_F(VirtualFrameSources, WindowsLookDifferentFromEachOther)
    {
        const HWND First = WindowTitled(AnimatedWindow);
        const HWND Second = WindowTitled(StraddlingWindow);
        size_t Same = 0;
        for (LONG Y = 0; Y < 64; ++Y)
        {
            for (LONG X = 0; X < 64; ++X)
            {
                Same += Standin::Testing::ExpectedWindowPixel(First, 7, X, Y) == Standin::Testing::ExpectedWindowPixel(Second, 7, X, Y);
            }
        }
        EXPECT_EQ(Same, 0u) << "two windows show the same pixels, so a capture of the wrong one would pass";
    }

    TEST_F(VirtualFrameSources, OnlyAChangeOfItsOwnContentDeliversAFrame)
    {
        RecordingSink Sink(640, 360);
        std::unique_ptr<FrameSource> Source = WindowSource(StillWindow);
        Source->Start(Sink);
        ASSERT_EQ(Sink.Count(), 1u);

        Standin::Testing::StepFrame(WindowTitled(AnimatedWindow));
        EXPECT_EQ(Sink.Count(), 1u) << "another window's frame reached this source";

        Standin::Testing::RepaintWindow(WindowTitled(StillWindow));
        EXPECT_EQ(Sink.Count(), 2u) << "a repaint is new content";
    }

    TEST_F(VirtualFrameSources, HiddenWindowDeliversNothingUntilShown)
    {
        const HWND Window = WindowTitled(HiddenWindow);
        RecordingSink Sink(320, 240);
        std::unique_ptr<FrameSource> Source = WindowSource(HiddenWindow);
        Source->Start(Sink);
        Standin::Testing::StepFrame(Window);
        EXPECT_EQ(Sink.Count(), 0u);

        Standin::Testing::SetWindowVisible(Window, true);
        ASSERT_EQ(Sink.Count(), 1u);
        EXPECT_EQ(CompareWithWindow(Sink.Frames()[0], 320, 240, Window, Standin::Testing::CurrentFrame(Window)), "");
    }

    TEST_F(VirtualFrameSources, ContentIsClippedToASmallerBufferAndALargerOneIsClearedAroundIt)
    {
        const HWND Window = WindowTitled(StillWindow);
        const struct
        {
            UINT Width;
            UINT Height;
        } Buffers[] = {{100, 50}, {700, 400}};
        for (const auto& Size : Buffers)
        {
            RecordingSink Sink(Size.Width, Size.Height);
            std::unique_ptr<FrameSource> Source = WindowSource(StillWindow);
            Source->Start(Sink);
            ASSERT_EQ(Sink.Count(), 1u);
            const CapturedFrame Frame = Sink.Frames()[0];
            EXPECT_EQ(Frame.Content.cx, 640) << "the content size is the window's, whatever the buffer";
            EXPECT_EQ(Frame.Content.cy, 360);
            EXPECT_EQ(CompareWithWindow(Frame, Size.Width, Size.Height, Window, 0), "") << Size.Width << "x" << Size.Height << " buffer";
        }
    }

    TEST_F(VirtualFrameSources, AResizeDeliversTheNewSize)
    {
        const HWND Window = WindowTitled(AnimatedWindow);
        RecordingSink Sink(1024, 768);
        std::unique_ptr<FrameSource> Source = WindowSource(AnimatedWindow);
        Source->Start(Sink);
        Standin::Testing::ResizeWindow(Window, 1024, 768);
        const std::vector<CapturedFrame> Frames = Sink.Frames();
        ASSERT_EQ(Frames.size(), 2u);
        EXPECT_EQ(Frames[1].Content.cx, 1024);
        EXPECT_EQ(Frames[1].Content.cy, 768);
        EXPECT_EQ(CompareWithWindow(Frames[1], 1024, 768, Window, 0), "");
    }

    TEST_F(VirtualFrameSources, MonitorShowsTheVisibleWindowsOverItsBackground)
    {
        const std::vector<HMONITOR> Monitors = MonitorHandles();
        ASSERT_EQ(Monitors.size(), 2u);
        const struct
        {
            HMONITOR Monitor;
            UINT Width;
            UINT Height;
        } Cases[] = {{Monitors[0], 1920, 1080}, {Monitors[1], 1280, 720}};
        for (const auto& Case : Cases)
        {
            std::shared_ptr<Standin::Desktop::CaptureTarget> Target = Standin::Desktop::Backend().OpenMonitor(Case.Monitor);
            ASSERT_TRUE(Target);
            RecordingSink Sink(Case.Width, Case.Height);
            std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
            Source->Start(Sink);
            // The straddling window is on both monitors; stepping it changes both.
            Standin::Testing::StepFrame(WindowTitled(StraddlingWindow));
            const std::vector<CapturedFrame> Frames = Sink.Frames();
            ASSERT_EQ(Frames.size(), 2u);
            EXPECT_EQ(Frames[1].Content.cx, static_cast<LONG>(Case.Width));
            EXPECT_EQ(CompareWithMonitor(Frames[1], Case.Width, Case.Height, Case.Monitor), "") << Case.Width << "x" << Case.Height;
            Source->Stop();
        }
    }

    TEST_F(VirtualFrameSources, AMonitorIgnoresWindowsOnTheOtherMonitor)
    {
        std::shared_ptr<Standin::Desktop::CaptureTarget> Target = Standin::Desktop::Backend().OpenMonitor(MonitorHandles()[1]);
        RecordingSink Sink(1280, 720);
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Sink);
        Standin::Testing::StepFrame(WindowTitled(AnimatedWindow)); // entirely on the first monitor
        EXPECT_EQ(Sink.Count(), 1u);
        Standin::Testing::SetWindowVisible(WindowTitled(StillWindow), false);
        ASSERT_EQ(Sink.Count(), 2u) << "hiding a window on the monitor changes it";
        EXPECT_EQ(CompareWithMonitor(Sink.Frames()[1], 1280, 720, MonitorHandles()[1]), "");
    }

    TEST_F(VirtualFrameSources, ClosingTheWindowEndsItsTargetAndSources)
    {
        const HWND Window = WindowTitled(AnimatedWindow);
        std::shared_ptr<Standin::Desktop::CaptureTarget> Target = Standin::Desktop::Backend().OpenWindow(Window);
        std::atomic<int> Closed = 0;
        Target->SetClosedHandler([&Closed] { ++Closed; });
        RecordingSink Sink(800, 600);
        std::unique_ptr<FrameSource> Source = Target->CreateFrameSource();
        Source->Start(Sink);

        Standin::Testing::CloseVirtualWindow(Window);
        EXPECT_EQ(Closed, 1) << "the closed handler did not run";
        EXPECT_TRUE(Target->IsClosed());
        EXPECT_EQ(Target->Size().cx, 800) << "a closed target keeps its last size";

        Standin::Testing::ResetVirtualDesktop();
        Standin::Testing::SetManualFrames(true);
        Standin::Testing::StepFrame(Window);
        EXPECT_EQ(Sink.Count(), 1u) << "a source of a closed window delivered again";
        EXPECT_TRUE(Target->IsClosed()) << "the window reopened under its handle, but the target is of the old one";
        EXPECT_EQ(Closed, 1);
    }

    TEST_F(VirtualFrameSources, NoFrameArrivesAfterStop)
    {
        const HWND Window = WindowTitled(AnimatedWindow);
        RecordingSink Sink(800, 600);
        std::unique_ptr<FrameSource> Source = WindowSource(AnimatedWindow);
        Source->Start(Sink);
        Source->Stop();
        Standin::Testing::StepFrame(Window);
        EXPECT_EQ(Sink.Count(), 1u);
    }

    TEST_F(VirtualFrameSources, RealTimeFramesArriveFromThePacingThread)
    {
        Standin::Testing::SetManualFrames(false);
        struct WaitingSink final : FrameSink
        {
            void OnFrameReady(FrameSource&) override
            {
                std::lock_guard Lock(m_Lock);
                ++m_Count;
                m_Changed.notify_all();
            }
            std::mutex m_Lock;
            std::condition_variable m_Changed;
            int m_Count = 0;
        } Sink;
        std::unique_ptr<FrameSource> Source = WindowSource(AnimatedWindow);
        Source->Start(Sink);
        std::unique_lock Lock(Sink.m_Lock);
        EXPECT_TRUE(Sink.m_Changed.wait_for(Lock, std::chrono::seconds(10), [&] { return Sink.m_Count >= 3; }))
            << "an animated window sent no frames in real time";
        Lock.unlock();
        Source->Stop();
    }

    TEST(PacedDelivery, DeliveriesKeepToOneASlotOfTheGridHoweverOftenItIsWoken)
    {
        using Clock = Standin::Desktop::PacedDelivery::Clock;
        constexpr auto Interval = std::chrono::milliseconds(5);
        std::mutex Lock;
        std::condition_variable Changed;
        std::vector<Clock::time_point> Times;
        Standin::Desktop::PacedDelivery Delivery(
            [&] {
                std::lock_guard Guard(Lock);
                Times.push_back(Clock::now());
                Changed.notify_all();
            },
            Interval);
        Delivery.Start(false);
        std::atomic<bool> Waking = true;
        std::thread Waker([&] {
            while (Waking)
            {
                Delivery.Wake();
                std::this_thread::yield();
            }
        });
        {
            std::unique_lock Guard(Lock);
            Changed.wait(Guard, [&] { return Times.size() >= 6; });
        }
        Waking = false;
        Waker.join();
        Delivery.Stop();
        std::lock_guard Guard(Lock);
        for (size_t Index = 1; Index < Times.size(); ++Index)
        {
            const int64_t Slot = Standin::Desktop::PacedDelivery::SlotOf(Times[Index], Interval);
            EXPECT_GT(Slot, Standin::Desktop::PacedDelivery::SlotOf(Times[Index - 1], Interval)) << "two deliveries in one slot";
        }
    }

    TEST(PacedDelivery, TheGridStartsAgainAtEveryWholeSecond)
    {
        using Clock = Standin::Desktop::PacedDelivery::Clock;
        using std::chrono::nanoseconds;
        // 1/60 s is 16666666.67 ns: the last slot of a second takes the rest of it.
        const struct
        {
            nanoseconds Moment;
            int64_t Slot;
        } Cases[] = {
            {nanoseconds(0), 0},
            {nanoseconds(16666665), 0},
            {nanoseconds(16666666), 1},
            {nanoseconds(983333294), 59},
            {nanoseconds(999999999), 59},
            {std::chrono::seconds(7), 420},
            {std::chrono::seconds(7) + nanoseconds(16666666), 421},
        };
        for (const auto& Case : Cases)
            EXPECT_EQ(Case.Slot, Standin::Desktop::PacedDelivery::SlotOf(Clock::time_point(Case.Moment))) << Case.Moment.count() << " ns";
    }

    TEST(PacedDelivery, NothingIsDeliveredWithoutAWakeUnlessPolling)
    {
        std::atomic<int> Count = 0;
        Standin::Desktop::PacedDelivery Delivery([&] { ++Count; }, std::chrono::milliseconds(1));
        Delivery.Start(false);
        Delivery.Stop();
        EXPECT_EQ(Count, 0) << "a delivery ran without a wake";
    }
} // namespace
