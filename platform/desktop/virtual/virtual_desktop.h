// The built-in desktop: two monitors side by side and a few top-level windows of this
// process with animated, deterministic content (pattern.h). Animated windows advance one
// frame every 1/60 s of real time, or, once a test asks for manual frames, only when the
// test steps them. Test controls (standin/testing/desktop.h) resize, show, hide, close and
// repaint its windows; every such change reaches the frame sources it concerns before the
// control returns. SIGUSR1 toggles its Scroll Lock.
#pragma once

#include "desktop/desktop_backend.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace Standin::Desktop::Virtual
{
    class VirtualTarget;
    class SourceCore;

    // A window or a monitor of the virtual desktop.
    struct TargetId
    {
        bool Monitor;
        UINT_PTR Handle;
    };

    // What a source compares to tell whether its content changed.
    struct ContentState
    {
        bool Exists;  // the window is still open
        bool Visible; // a hidden window delivers nothing
        std::vector<UINT64> Key;
    };

    class VirtualDesktop final : public DesktopBackend
    {
    public:
        // Created on first use, which also installs the SIGUSR1 handler.
        static VirtualDesktop& Instance();

        const wchar_t* Name() const override { return L"virtual"; }
        std::vector<MonitorInfo> Monitors() override;
        std::vector<WindowInfo> Windows() override;
        std::optional<WindowInfo> Window(HWND Handle) override;
        bool IsScrollLockToggled() override;
        void SetDisplayRequired(bool Required) override;
        std::shared_ptr<CaptureTarget> OpenWindow(HWND Handle) override;
        std::shared_ptr<CaptureTarget> OpenMonitor(HMONITOR Handle) override;

        // For targets and sources.
        ContentState Content(const TargetId& Target);
        // Renders the target's current content; Key receives the state it shows.
        CaptureOutcome Render(const TargetId& Target, const FrameBuffer& Buffer, SIZE& ContentSize, std::vector<UINT64>& Key);
        std::optional<SIZE> Size(const TargetId& Target);
        std::optional<std::wstring> Title(const TargetId& Target);
        bool ManualFrames();
        void AddSource(const std::shared_ptr<SourceCore>& Source);

        // The test controls.
        void Reset();
        void SetManualFrames(bool Manual);
        UINT64 StepFrame(HWND Handle);
        UINT64 CurrentFrame(HWND Handle);
        void Repaint(HWND Handle);
        void Resize(HWND Handle, LONG Width, LONG Height);
        void Show(HWND Handle, bool Visible);
        void Close(HWND Handle);
        UINT32 ExpectedWindowPixel(HWND Handle, UINT64 Frame, LONG X, LONG Y);
        UINT32 ExpectedMonitorPixel(HMONITOR Handle, LONG X, LONG Y);
        bool IsDisplayRequired();

    private:
        struct WindowState
        {
            HWND Handle;
            std::wstring Title;
            RECT Bounds;
            bool Visible;
            bool Animated;
            UINT Seed;
            // The frame shown at tick TickBase; animated windows in real time add the ticks
            // since then.
            UINT64 FrameBase;
            UINT64 TickBase;
            UINT64 Repaints;
        };

        struct MonitorState
        {
            HMONITOR Handle;
            RECT Bounds;
            std::wstring Name;
            std::vector<UINT32> Background; // made on first capture
        };

        VirtualDesktop();

        UINT64 Tick() const;
        UINT64 FrameOf(const WindowState& Window, UINT64 Tick) const;
        WindowState* FindWindow(HWND Handle);
        MonitorState* FindMonitor(UINT_PTR Handle);
        std::vector<UINT64> MonitorKey(const MonitorState& Monitor, UINT64 Tick);
        void RestoreLayout();
        // Lets the sources of the window (or of every window, when null) and of the monitors
        // see a change; call without m_Lock held.
        void Deliver(HWND Changed);
        std::vector<std::shared_ptr<SourceCore>> LiveSources();

        std::mutex m_Lock;
        const std::chrono::steady_clock::time_point m_Epoch;
        std::vector<WindowState> m_Windows; // from the top of the stacking order
        std::vector<MonitorState> m_Monitors;
        bool m_Manual = false;
        bool m_DisplayRequired = false;
        std::vector<std::weak_ptr<VirtualTarget>> m_Targets;
        std::vector<std::weak_ptr<SourceCore>> m_Sources;
    };
} // namespace Standin::Desktop::Virtual
