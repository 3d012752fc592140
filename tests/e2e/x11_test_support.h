// What the end-to-end tests of the X11 desktop share: child programs (the test window,
// xterm, X tools) with their output, a frame sink that keeps what it captured, a root
// grab by xwd for comparison, and bounded waits on real events.
#pragma once

#include <windows.h>

#include "desktop/desktop_backend.h"

#include "test_pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace X11Tests
{
    // Long enough that only a fault makes a wait run out.
    constexpr std::chrono::seconds Generous{15};

    // A sanitized build runs several times slower: a check that needs an amount of work done
    // in a given time gives it this many times as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int TimingSlack = 3;
#else
    constexpr int TimingSlack = 1;
#endif

    // A program run by the test, its standard input and output on pipes; it is ended
    // (SIGTERM, then waited for) when the object goes.
    class ChildProcess
    {
    public:
        explicit ChildProcess(const std::vector<std::string>& Arguments, bool Piped = true);
        ~ChildProcess();
        ChildProcess(const ChildProcess&) = delete;
        ChildProcess& operator=(const ChildProcess&) = delete;

        pid_t Pid() const { return m_Pid; }
        // The next line of its output; nothing when it ends or the wait runs out.
        std::optional<std::string> ReadLine(std::chrono::milliseconds Timeout = Generous);
        void WriteLine(const std::string& Line);
        // Waits for it to end; its exit status, or -1 when it was killed or did not end.
        int Wait(std::chrono::milliseconds Timeout = Generous);
        void Signal(int Number);

    private:
        pid_t m_Pid = -1;
        int m_Input = -1;
        int m_Output = -1;
        std::string m_Pending;
        bool m_Reaped = false;
        int m_Status = -1;
    };

    // An X server of the test's own, which it can take away: the first display from :200 on
    // that is free, 800x600; no display name when none starts.
    class OwnServer
    {
    public:
        OwnServer();
        const std::string& Display() const { return m_Display; }
        void Kill();

    private:
        std::unique_ptr<ChildProcess> m_Server;
        std::string m_Display;
    };

    // The project's test window (TestWindow.cpp).
    class TestWindow
    {
    public:
        TestWindow(uint32_t Seed, int X, int Y, unsigned Width, unsigned Height, const std::string& Title = "Corvisto Test Window");

        HWND Handle() const { return m_Handle; }
        unsigned long Id() const { return static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(m_Handle)); }
        pid_t Pid() const { return m_Process.Pid(); }
        uint32_t Seed() const { return m_Seed; }
        // Sends a command and returns its answer (empty when none came).
        std::string Command(const std::string& Line);
        // Ends the program, which destroys the window.
        void Exit();

    private:
        uint32_t m_Seed;
        ChildProcess m_Process;
        HWND m_Handle = nullptr;
    };

    // Runs a tool to its end; its exit status (-1 when it could not run).
    int RunTool(const std::vector<std::string>& Arguments, std::string* Output = nullptr);

    // The screen as xwd sees it, B8G8R8A8 with opaque alpha, for comparison.
    struct Picture
    {
        UINT Width = 0;
        UINT Height = 0;
        std::vector<UINT32> Pixels; // 0xAARRGGBB

        UINT32 At(UINT X, UINT Y) const { return Pixels[static_cast<size_t>(Y) * Width + X]; }
    };
    Picture GrabRoot();

    struct CapturedFrame
    {
        Standin::Desktop::CaptureOutcome Outcome;
        SIZE Content;
        Picture Image; // the buffer as the source left it
    };

    // Captures every frame offered into a buffer of its own (of the size it has at the
    // time), and lets a test wait for the next one.
    class FrameCollector final : public Standin::Desktop::FrameSink
    {
    public:
        FrameCollector(UINT Width, UINT Height) : m_Width(Width), m_Height(Height) {}

        void OnFrameReady(Standin::Desktop::FrameSource& Source) override;
        // Frames from now on come in buffers of this size.
        void Resize(UINT Width, UINT Height);
        // Waits until more than Count frames have come; the frame at index Count.
        std::optional<CapturedFrame> WaitForFrame(size_t Count, std::chrono::milliseconds Timeout = Generous);
        size_t Count();

    private:
        std::mutex m_Lock;
        std::condition_variable m_Arrived;
        UINT m_Width;
        UINT m_Height;
        std::vector<CapturedFrame> m_Frames;
    };

    // The first pixel of Image (from its top left, Width x Height) that differs from the
    // test window's frame, as a message; empty when all match.
    std::string CompareWithPattern(const Picture& Image, UINT Width, UINT Height, uint32_t Seed, uint32_t Frame);
    // The same against another picture's rectangle at (Left, Top).
    std::string CompareWithPicture(const Picture& Image, const Picture& Reference, UINT Left, UINT Top);

    // Waits until Condition holds, looking again whenever the root window's properties
    // change (the window manager's lists, the keyboard state) or every 50 ms.
    bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = Generous);

    // The visible top-level windows of a process, as EnumWindows lists them.
    std::vector<HWND> WindowsOfProcess(DWORD ProcessId);
} // namespace X11Tests
