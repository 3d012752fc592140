// The X11 desktop's part of a capture, without the tool around it: a monitor read into a
// frame buffer (XShm, opaque alpha), from a new source as a snapshot does, and again and
// again as continuous mode does. Needs an X server (DISPLAY: run the benchmarks under
// scripts/with-xvfb.sh); bench/x11-snapshot.sh and x11-continuous.sh time the whole tool.
#include "desktop/desktop_backend.h"
#include "desktop/x11/monitor_content.h"
#include "desktop/x11/x11_backend.h"
#include "desktop/x11/x11_desktop.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    using namespace Standin::Desktop;

    // Takes each offered frame into its buffer and lets the benchmark wait for it.
    class CountingSink final : public FrameSink
    {
    public:
        CountingSink() : m_Pixels(1920 * 1080) {}

        void OnFrameReady(FrameSource& Source) override
        {
            SIZE Content = {};
            const CaptureOutcome Outcome = Source.Capture({reinterpret_cast<BYTE*>(m_Pixels.data()), 1920 * 4, 1920, 1080}, Content);
            std::lock_guard Lock(m_Lock);
            m_Frames += Outcome == CaptureOutcome::Success ? 1 : 0;
            m_Arrived.notify_all();
        }

        void WaitFor(size_t Count)
        {
            std::unique_lock Lock(m_Lock);
            m_Arrived.wait(Lock, [&] { return m_Frames >= Count; });
        }

    private:
        std::vector<UINT32> m_Pixels;
        std::mutex m_Lock;
        std::condition_variable m_Arrived;
        size_t m_Frames = 0;
    };

    std::unique_ptr<DesktopBackend> OpenDesktop(benchmark::State& State)
    {
        std::unique_ptr<DesktopBackend> Desktop = CreateX11Backend(std::getenv("DISPLAY"));
        if (!Desktop || Desktop->Monitors().empty())
        {
            State.SkipWithError("no X server at DISPLAY (run under scripts/with-xvfb.sh)");
            return nullptr;
        }
        return Desktop;
    }

    // A new source's first frame: a connection, damage tracking, a shared-memory segment,
    // one read.
    void X11MonitorFirstFrame(benchmark::State& State)
    {
        std::unique_ptr<DesktopBackend> Desktop = OpenDesktop(State);
        if (!Desktop)
        {
            return;
        }
        std::shared_ptr<CaptureTarget> Monitor = Desktop->OpenMonitor(Desktop->Monitors().front().Handle);
        for (auto _ : State)
        {
            CountingSink Sink;
            std::unique_ptr<FrameSource> Source = Monitor->CreateFrameSource();
            Source->Start(Sink);
            Sink.WaitFor(1);
            Source->Stop();
        }
    }
    BENCHMARK(X11MonitorFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

    // One read as a running source makes it for every changed frame: the root's rectangle
    // through the shared-memory segment into the buffer, alpha made opaque.
    void X11MonitorRead(benchmark::State& State)
    {
        std::unique_ptr<DesktopBackend> Desktop = OpenDesktop(State);
        if (!Desktop)
        {
            return;
        }
        const MonitorInfo Monitor = Desktop->Monitors().front();
        const RECT Bounds = Monitor.Bounds;
        // CreateX11Backend makes an X11Desktop.
        X11::X11Desktop& X11Desktop = static_cast<X11::X11Desktop&>(*Desktop);
        X11::EventQueue Events(X11Desktop.Server());
        X11::MonitorContent Content(X11Desktop, Events, Monitor.Handle);
        if (!Content.Begin())
        {
            State.SkipWithError("no damage tracking on this server");
            return;
        }
        const UINT Width = static_cast<UINT>(Bounds.right - Bounds.left);
        const UINT Height = static_cast<UINT>(Bounds.bottom - Bounds.top);
        std::vector<UINT32> Pixels(static_cast<size_t>(Width) * Height);
        for (auto _ : State)
        {
            SIZE Size = {};
            if (Content.Read({reinterpret_cast<BYTE*>(Pixels.data()), Width * 4, Width, Height}, Size) != CaptureOutcome::Success)
            {
                State.SkipWithError("the read failed");
                break;
            }
            benchmark::DoNotOptimize(Pixels.data());
        }
        State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Width * Height * 4);
    }
    BENCHMARK(X11MonitorRead)->Unit(benchmark::kMillisecond)->UseRealTime();

    // The window list, read while (with the argument 1) a monitor source captures a screen
    // that changes all the time: the list's requests share the connection with the source's
    // reads, and wait for at most one of them. max_ms is the slowest list.
    void X11WindowList(benchmark::State& State)
    {
        std::unique_ptr<DesktopBackend> Desktop = OpenDesktop(State);
        if (!Desktop)
        {
            return;
        }
        const bool Capturing = State.range(0) != 0;
        std::atomic<bool> Painting{Capturing};
        // Another client repaints the root, so that every frame is a new read.
        std::thread Painter([&] {
            if (!Painting.load())
            {
                return;
            }
            ::Display* Display = XOpenDisplay(std::getenv("DISPLAY"));
            for (unsigned long Shade = 0; Display != nullptr && Painting.load(); ++Shade)
            {
                XSetWindowBackground(Display, DefaultRootWindow(Display), (Shade * 0x10305) & 0xFFFFFF);
                XClearWindow(Display, DefaultRootWindow(Display));
                XSync(Display, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
            if (Display != nullptr)
            {
                XCloseDisplay(Display);
            }
        });
        CountingSink Sink;
        std::unique_ptr<FrameSource> Source;
        if (Capturing)
        {
            std::shared_ptr<CaptureTarget> Target = Desktop->OpenMonitor(Desktop->Monitors().front().Handle);
            Source = Target->CreateFrameSource();
            Source->Start(Sink);
            Sink.WaitFor(1);
        }
        double Slowest = 0;
        for (auto _ : State)
        {
            const auto Began = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(Desktop->Windows());
            Slowest = std::max(Slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Began).count());
        }
        State.counters["max_ms"] = Slowest;
        if (Source)
        {
            Source->Stop();
        }
        Painting = false;
        Painter.join();
    }
    BENCHMARK(X11WindowList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
