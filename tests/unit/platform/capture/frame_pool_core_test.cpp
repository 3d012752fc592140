// The frame pool's machinery on the virtual desktop, with buffers in plain memory.
#include "platform/desktop/virtual_desktop_fixture.h"

#include "graphics/capture/frame_pool_core.h"

#include <atomic>
#include <condition_variable>
#include <thread>

namespace
{
    using namespace DesktopTests;
    using Standin::Capture::FramePoolCore;
    using Standin::Capture::PoolBuffer;
    using Standin::Capture::PoolFrame;
    using Standin::Capture::SessionCore;

    class MemoryBuffer final : public PoolBuffer
    {
    public:
        explicit MemoryBuffer(SIZE Size) : m_Size(Size), m_Pixels(static_cast<size_t>(Size.cx) * Size.cy) {}
        SIZE Size() const override { return m_Size; }
        Standin::Desktop::CaptureOutcome Write(
            const std::function<Standin::Desktop::CaptureOutcome(const Standin::Desktop::FrameBuffer&)>& Writer) override
        {
            m_Written = true;
            return Writer({reinterpret_cast<BYTE*>(m_Pixels.data()), static_cast<UINT>(m_Size.cx * 4), static_cast<UINT>(m_Size.cx),
                           static_cast<UINT>(m_Size.cy)});
        }
        UINT32 Pixel(LONG X, LONG Y) const { return m_Pixels[static_cast<size_t>(Y) * m_Size.cx + X]; }

        bool Prepare() override;

    private:
        std::atomic<bool> m_Written{false};
        SIZE m_Size;
        std::vector<UINT32> m_Pixels;
    };

    // The buffers that were prepared, in order.
    struct PrepareLog
    {
        std::mutex Lock;
        std::condition_variable Changed;
        std::vector<const PoolBuffer*> Buffers;

        std::vector<const PoolBuffer*> WaitForOne()
        {
            std::unique_lock Guard(Lock);
            Changed.wait_for(Guard, std::chrono::seconds(10), [this] { return !Buffers.empty(); });
            return Buffers;
        }
    };
    PrepareLog g_Prepared;

    // As a texture's: one that holds a frame has nothing to prepare.
    bool MemoryBuffer::Prepare()
    {
        if (m_Written)
            return false;
        std::lock_guard Guard(g_Prepared.Lock);
        g_Prepared.Buffers.push_back(this);
        g_Prepared.Changed.notify_all();
        return true;
    }

    HRESULT MakeMemoryBuffer(SIZE Size, std::shared_ptr<PoolBuffer>& Buffer)
    {
        Buffer = std::make_shared<MemoryBuffer>(Size);
        return S_OK;
    }

    const MemoryBuffer& Memory(const PoolFrame& Frame)
    {
        return static_cast<const MemoryBuffer&>(*Frame.Buffer);
    }

    // The first pixel of the frame's buffer that differs from the window's frame, if any.
    std::string Mismatch(const PoolFrame& Frame, HWND Window, UINT64 FrameNumber)
    {
        const SIZE Size = Frame.Buffer->Size();
        for (LONG Y = 0; Y < Size.cy; Y += 3)
        {
            for (LONG X = 0; X < Size.cx; X += 3)
            {
                const UINT32 Expected = Standin::Testing::ExpectedWindowPixel(Window, FrameNumber, X, Y);
                if (Memory(Frame).Pixel(X, Y) != Expected)
                {
                    return "pixel " + testing::PrintToString(X) + "," + testing::PrintToString(Y) + " is not of frame " +
                           testing::PrintToString(FrameNumber);
                }
            }
        }
        return {};
    }

    // Counts FrameArrived events, with the threads they ran on.
    struct ArrivalLog
    {
        std::mutex Lock;
        std::condition_variable Changed;
        int Count = 0;
        int Inside = 0;
        int MostInside = 0;
        std::vector<std::thread::id> Threads;
        std::function<void()> During;

        void Arrived()
        {
            {
                std::lock_guard Guard(Lock);
                MostInside = std::max(MostInside, ++Inside);
                Threads.push_back(std::this_thread::get_id());
            }
            if (During)
            {
                During();
            }
            std::lock_guard Guard(Lock);
            --Inside;
            ++Count;
            Changed.notify_all();
        }

        int Arrivals()
        {
            std::lock_guard Guard(Lock);
            return Count;
        }

        bool WaitFor(int Wanted)
        {
            std::unique_lock Guard(Lock);
            return Changed.wait_for(Guard, std::chrono::seconds(10), [&] { return Count >= Wanted; });
        }
    };

    class FramePool : public VirtualDesktopTest
    {
    protected:
        void Open(const wchar_t* Title, SIZE BufferSize, UINT Buffers = 4, const Standin::Capture::BufferFactory& Factory = MakeMemoryBuffer)
        {
            m_Window = WindowTitled(Title);
            ASSERT_EQ(FramePoolCore::Create(Factory, Buffers, BufferSize, [this] { m_Log.Arrived(); }, m_Pool), S_OK);
            m_Session = std::make_shared<SessionCore>(m_Pool, Standin::Desktop::Backend().OpenWindow(m_Window));
            m_Pool->AddSession(m_Session);
        }

        void TearDown() override
        {
            if (m_Pool)
            {
                m_Pool->Close();
            }
            VirtualDesktopTest::TearDown();
        }

        HWND m_Window = nullptr;
        ArrivalLog m_Log;
        std::shared_ptr<FramePoolCore> m_Pool;
        std::shared_ptr<SessionCore> m_Session;
    };

    TEST_F(FramePool, FramesComeOldestFirstAndNewContentIsDroppedWhileEveryBufferIsHeld)
    {
        Open(AnimatedWindow, {800, 600});
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        for (int Step = 0; Step < 5; ++Step)
        {
            Standin::Testing::StepFrame(m_Window); // frames 1..5; only 1..3 find a buffer
        }
        std::vector<PoolFrame> Held;
        while (std::optional<PoolFrame> Frame = m_Pool->TryGetNextFrame())
        {
            Held.push_back(std::move(*Frame));
        }
        ASSERT_EQ(Held.size(), 4u) << "a pool of 4 buffers held a different number of frames";
        for (size_t Index = 0; Index < Held.size(); ++Index)
        {
            EXPECT_EQ(Mismatch(Held[Index], m_Window, Index), "") << "frame " << Index << " of the queue";
        }

        Standin::Testing::StepFrame(m_Window); // frame 6: still no buffer
        EXPECT_FALSE(m_Pool->TryGetNextFrame()) << "content was queued although every buffer was held";

        m_Pool->GiveBack(Held[0]);
        const UINT64 Next = Standin::Testing::StepFrame(m_Window);
        std::optional<PoolFrame> Frame = m_Pool->TryGetNextFrame();
        ASSERT_TRUE(Frame) << "a buffer given back was not used again";
        EXPECT_EQ(Mismatch(*Frame, m_Window, Next), "");
        EXPECT_TRUE(m_Log.WaitFor(5)) << "FrameArrived is raised once for every captured frame";
    }

    TEST_F(FramePool, FrameArrivedRunsOnThePoolsWorkerOneEventAtATime)
    {
        Open(AnimatedWindow, {800, 600});
        m_Log.During = [this] {
            if (std::optional<PoolFrame> Frame = m_Pool->TryGetNextFrame())
            {
                m_Pool->GiveBack(*Frame);
            }
        };
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        for (int Step = 0; Step < 20; ++Step)
        {
            Standin::Testing::StepFrame(m_Window);
        }
        ASSERT_TRUE(m_Log.WaitFor(2));
        std::lock_guard Guard(m_Log.Lock);
        EXPECT_EQ(m_Log.MostInside, 1) << "two FrameArrived handlers overlapped";
        for (const std::thread::id Thread : m_Log.Threads)
        {
            EXPECT_NE(Thread, std::this_thread::get_id()) << "FrameArrived ran on the thread that made the frame";
            EXPECT_EQ(Thread, m_Log.Threads.front()) << "FrameArrived moved between threads";
        }
    }

    TEST_F(FramePool, StartingACapturePreparesTheBufferTheNextFrameGoesInto)
    {
        {
            std::lock_guard Guard(g_Prepared.Lock);
            g_Prepared.Buffers.clear();
        }
        Open(StillWindow, {640, 360});
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        // The buffer chosen before the source starts is the one its first frame takes. The
        // still window's first frame comes during StartCapture: when it was written before the
        // worker got to that buffer, the worker prepares the next one, which the next frame takes.
        std::optional<PoolFrame> First = m_Pool->TryGetNextFrame();
        ASSERT_TRUE(First);
        const std::vector<const PoolBuffer*> Prepared = g_Prepared.WaitForOne();
        ASSERT_EQ(Prepared.size(), 1u) << "not just the next buffer was prepared when the capture started";
        if (Prepared[0] == First->Buffer.get())
            return; // prepared before the first frame went into it

        Standin::Testing::RepaintWindow(m_Window);
        std::optional<PoolFrame> Second = m_Pool->TryGetNextFrame();
        ASSERT_TRUE(Second) << "a repainted window brought no frame";
        EXPECT_EQ(Second->Buffer.get(), Prepared[0]) << "the next frame went into a buffer that was not prepared";
    }

    TEST_F(FramePool, FrameTimeIsThePerformanceCounterAtCapture)
    {
        Open(StillWindow, {640, 360});
        const INT64 Before = Standin::Capture::SystemRelativeTimeNow();
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        const INT64 After = Standin::Capture::SystemRelativeTimeNow();
        std::optional<PoolFrame> Frame = m_Pool->TryGetNextFrame();
        ASSERT_TRUE(Frame);
        EXPECT_GE(Frame->SystemRelativeTime, Before);
        EXPECT_LE(Frame->SystemRelativeTime, After);
        EXPECT_EQ(Frame->ContentSize.cx, 640);
        EXPECT_EQ(Frame->ContentSize.cy, 360);
    }

    TEST_F(FramePool, RecreateGivesBuffersOfTheNewSizeWhileHeldFramesKeepTheirOld)
    {
        Open(AnimatedWindow, {800, 600});
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        std::optional<PoolFrame> Old = m_Pool->TryGetNextFrame();
        ASSERT_TRUE(Old);

        Standin::Testing::ResizeWindow(m_Window, 1024, 768);
        std::optional<PoolFrame> Grown = m_Pool->TryGetNextFrame();
        ASSERT_TRUE(Grown);
        EXPECT_EQ(Grown->ContentSize.cx, 1024) << "the content size is the window's";
        EXPECT_EQ(Grown->Buffer->Size().cx, 800) << "before Recreate the content comes in the old buffers";
        EXPECT_EQ(Mismatch(*Grown, m_Window, 0), "") << "the content is clipped to the buffer";

        ASSERT_EQ(m_Pool->Recreate(MakeMemoryBuffer, 4, Grown->ContentSize), S_OK);
        EXPECT_EQ(Old->Buffer->Size().cx, 800) << "a frame held across Recreate lost its buffer";
        m_Pool->GiveBack(*Old);
        m_Pool->GiveBack(*Grown);
        for (int Step = 0; Step < 6; ++Step)
        {
            const UINT64 Number = Standin::Testing::StepFrame(m_Window);
            std::optional<PoolFrame> Frame = m_Pool->TryGetNextFrame();
            ASSERT_TRUE(Frame) << "step " << Step;
            EXPECT_EQ(Frame->Buffer->Size().cx, 1024) << "an old buffer came back after Recreate";
            EXPECT_EQ(Frame->Buffer->Size().cy, 768);
            EXPECT_EQ(Mismatch(*Frame, m_Window, Number), "");
            m_Pool->GiveBack(*Frame);
        }
    }

    // A buffer that runs a step of the test once its frame is written, before the pool
    // has taken it: what another thread may do meanwhile.
    class InterruptedBuffer final : public PoolBuffer
    {
    public:
        InterruptedBuffer(SIZE Size, std::function<void()> AfterWrite) : m_Memory(Size), m_AfterWrite(std::move(AfterWrite)) {}
        SIZE Size() const override { return m_Memory.Size(); }
        Standin::Desktop::CaptureOutcome Write(
            const std::function<Standin::Desktop::CaptureOutcome(const Standin::Desktop::FrameBuffer&)>& Writer) override
        {
            const Standin::Desktop::CaptureOutcome Outcome = m_Memory.Write(Writer);
            m_AfterWrite();
            return Outcome;
        }

    private:
        MemoryBuffer m_Memory;
        std::function<void()> m_AfterWrite;
    };

    TEST_F(FramePool, AFrameWrittenWhileThePoolIsRecreatedComesAgainInANewBuffer)
    {
        // The source has handed over its change once it wrote it: a frame that a recreation
        // retired meanwhile is not offered again, so the pool captures it anew.
        int Recreations = 0;
        auto Interrupted = [&](SIZE Size, std::shared_ptr<PoolBuffer>& Buffer) {
            Buffer = std::make_shared<InterruptedBuffer>(Size, [&] {
                if (Recreations++ == 0)
                {
                    EXPECT_EQ(m_Pool->Recreate(MakeMemoryBuffer, 2, {1024, 768}), S_OK);
                }
            });
            return S_OK;
        };
        Open(AnimatedWindow, {800, 600}, 2, Interrupted);
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        std::optional<PoolFrame> Frame = m_Pool->TryGetNextFrame();
        ASSERT_TRUE(Frame) << "the frame written into a retired buffer was lost";
        EXPECT_EQ(Recreations, 1);
        EXPECT_EQ(Frame->Buffer->Size().cx, 1024) << "the frame is in a buffer of the new generation";
        EXPECT_EQ(Mismatch(*Frame, m_Window, 0), "");
        EXPECT_FALSE(m_Pool->TryGetNextFrame()) << "the frame is queued once";
    }

    TEST_F(FramePool, CloseWaitsForTheRunningHandlerAndNoFrameFollows)
    {
        Open(AnimatedWindow, {800, 600});
        std::mutex Lock;
        std::condition_variable Changed;
        bool Entered = false;
        bool Release = false;
        std::atomic<bool> HandlerDone = false;
        m_Log.During = [&] {
            std::unique_lock Guard(Lock);
            Entered = true;
            Changed.notify_all();
            Changed.wait(Guard, [&] { return Release; });
            HandlerDone = true;
        };
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        {
            std::unique_lock Guard(Lock);
            ASSERT_TRUE(Changed.wait_for(Guard, std::chrono::seconds(10), [&] { return Entered; }));
        }
        std::mutex CloseLock;
        std::condition_variable CloseChanged;
        bool CloseReturned = false;
        std::thread Closer([&] {
            m_Pool->Close();
            std::lock_guard Guard(CloseLock);
            CloseReturned = true;
            CloseChanged.notify_all();
        });
        {
            // Give a Close that does not wait the time to return while the handler is held.
            std::unique_lock Guard(CloseLock);
            EXPECT_FALSE(CloseChanged.wait_for(Guard, std::chrono::milliseconds(100), [&] { return CloseReturned; }))
                << "Close returned while a FrameArrived handler was still running";
        }
        {
            std::lock_guard Guard(Lock);
            Release = true;
        }
        Changed.notify_all();
        Closer.join();
        EXPECT_TRUE(HandlerDone);

        const int Count = m_Log.Arrivals();
        Standin::Testing::StepFrame(m_Window);
        EXPECT_EQ(m_Log.Arrivals(), Count) << "a frame arrived after Close";
        EXPECT_FALSE(m_Pool->TryGetNextFrame());
        EXPECT_EQ(m_Session->StartCapture(), Standin::Capture::RoErrorClosed);
    }

    TEST_F(FramePool, AHandlerMayCloseThePool)
    {
        Open(AnimatedWindow, {800, 600});
        m_Log.During = [this] { m_Pool->Close(); };
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        ASSERT_TRUE(m_Log.WaitFor(1));
        Standin::Testing::StepFrame(m_Window);
        EXPECT_EQ(m_Log.Arrivals(), 1) << "a frame arrived after the handler closed the pool";
    }

    TEST_F(FramePool, ClosingTheSessionStopsDelivery)
    {
        Open(AnimatedWindow, {800, 600});
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        ASSERT_TRUE(m_Pool->TryGetNextFrame());
        m_Session->Close();
        Standin::Testing::StepFrame(m_Window);
        EXPECT_FALSE(m_Pool->TryGetNextFrame()) << "a closed session still delivered";
    }

    TEST_F(FramePool, AClosedWindowDeliversNoMoreFrames)
    {
        Open(AnimatedWindow, {800, 600});
        ASSERT_EQ(m_Session->StartCapture(), S_OK);
        ASSERT_TRUE(m_Pool->TryGetNextFrame());
        Standin::Testing::CloseVirtualWindow(m_Window);
        Standin::Testing::ResetVirtualDesktop();
        Standin::Testing::SetManualFrames(true);
        Standin::Testing::StepFrame(m_Window);
        EXPECT_FALSE(m_Pool->TryGetNextFrame());
    }
} // namespace
