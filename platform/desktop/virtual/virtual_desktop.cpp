/*
 * Simulates monitors and windows whose pictures follow from the clock, the layout and the test
 * controls. Capture targets name their window or monitor by handle, and each request looks it up
 * again under m_Lock, so a closed window gives a failed lookup and not a stale pointer. Content
 * and Render build the same key for the same picture, which lets a source tell whether something
 * changed. Controls change the state under the lock, release it and then ask the live sources to
 * deliver, as delivery takes the lock itself. Sources and window targets are held weakly.
 */
#include "desktop/virtual/virtual_desktop.h"

#include "desktop/backend_factory.h"
#include "desktop/paced_delivery.h"
#include "desktop/virtual/layout.h"
#include "desktop/virtual/pattern.h"
#include "desktop/virtual/scroll_lock.h"
#include "desktop/virtual/virtual_target.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace Standin::Desktop::Virtual
{
    namespace
    {
        // CORVISTO_VIRTUAL_SCENE=cue (or cue-pause): the monitors flash white for the first
        // 100 ms of every second of the performance counter, when the virtual endpoint beeps.
        bool Flashing()
        {
            // The environment is read once in the process, so later changes have no effect.
            // Comparing three characters lets "cue-pause" match as well.
            static const bool Cue = [] {
                const char* Value = std::getenv("CORVISTO_VIRTUAL_SCENE");
                return Value && std::strncmp(Value, "cue", 3) == 0;
            }();
            if (!Cue)
                return false;
            LARGE_INTEGER Counter{}, Frequency{};
            QueryPerformanceCounter(&Counter);
            QueryPerformanceFrequency(&Frequency);
            // With a frequency of 10,000,000 the flash lasts while the remainder is below
            // 1,000,000, a tenth of each second.
            return Counter.QuadPart % Frequency.QuadPart < Frequency.QuadPart / 10;
        }

        // CORVISTO_VIRTUAL_SCENE=freeze: the windows stop animating two seconds after the
        // desktop is made, so that every monitor shows a still picture from then on;
        // CORVISTO_VIRTUAL_SCENE=still: they never animate. The tick they stop at, if they do.
        std::optional<UINT64> FreezeTick()
        {
            // Zero and no value differ: "still" gives 0 and stops the windows at once, "freeze"
            // gives 120, and with no value they run on.
            static const std::optional<UINT64> Tick = []() -> std::optional<UINT64> {
                const char* Value = std::getenv("CORVISTO_VIRTUAL_SCENE");
                if (Value && std::strcmp(Value, "freeze") == 0)
                    return 2 * 60;
                if (Value && std::strcmp(Value, "still") == 0)
                    return 0;
                return std::nullopt;
            }();
            return Tick;
        }

        SIZE SizeOf(const RECT& Bounds)
        {
            return {Bounds.right - Bounds.left, Bounds.bottom - Bounds.top};
        }

        // The comparisons are strict, so rectangles that only share an edge do not meet: a window
        // that ends at x 1920 is not on the monitor that starts there.
        bool Intersects(const RECT& A, const RECT& B)
        {
            return std::max(A.left, B.left) < std::min(A.right, B.right) && std::max(A.top, B.top) < std::min(A.bottom, B.bottom);
        }

        // Right and bottom are excluded, so a point on the border of two adjoining monitors
        // belongs to just one.
        bool Contains(const RECT& Bounds, LONG X, LONG Y)
        {
            return X >= Bounds.left && X < Bounds.right && Y >= Bounds.top && Y < Bounds.bottom;
        }

        // The windows belong to the process's main thread, whose identifier is the process's.
        DWORD OwnerProcess()
        {
            return static_cast<DWORD>(getpid());
        }
    } // namespace

    // The local static makes the first call construct the desktop exactly once, even when several
    // threads arrive together.
    VirtualDesktop& VirtualDesktop::Instance()
    {
        // Never destroyed: frame sources may still run while the process exits.
        static VirtualDesktop* Desktop = new VirtualDesktop();
        return *Desktop;
    }

    // m_Epoch has to be set before RestoreLayout, which reads Tick. No lock is taken, since no
    // other thread can reach the object yet.
    VirtualDesktop::VirtualDesktop() : m_Epoch(std::chrono::steady_clock::now())
    {
        for (const MonitorLayout& Layout : g_Monitors)
        {
            // The background starts empty and is made by the first Render of the monitor.
            m_Monitors.push_back({reinterpret_cast<HMONITOR>(Layout.Handle), Layout.Bounds, Layout.Name, {}});
        }
        RestoreLayout();
        InstallScrollLockSignal();
    }

    // Callers other than the constructor hold m_Lock. Closed windows come back, and every frame
    // and repaint count starts again at 0 from the current tick.
    void VirtualDesktop::RestoreLayout()
    {
        const UINT64 Now = Tick();
        m_Windows.clear();
        for (const WindowLayout& Layout : g_Windows)
        {
            m_Windows.push_back({reinterpret_cast<HWND>(Layout.Handle), Layout.Title, Layout.Bounds, Layout.Visible, Layout.Animated,
                                 Layout.Seed, 0, Now, 0});
        }
    }

    // Counts the slots between the epoch and now: an epoch in slot 1000 and a present in slot 1090
    // give 90, wherever in their slots the two moments lie.
    UINT64 VirtualDesktop::Tick() const
    {
        // Frames change on the slots of the grid its frame sources keep to.
        return static_cast<UINT64>(PacedDelivery::SlotOf(std::chrono::steady_clock::now()) - PacedDelivery::SlotOf(m_Epoch));
    }

    // A window's frame is its base plus the ticks since TickBase: base 10, TickBase 300 and Now
    // 330 give 40. In manual mode, and for windows that are not animated, the base alone counts.
    // Callers hold m_Lock and pass a Now that is not before TickBase.
    UINT64 VirtualDesktop::FrameOf(const WindowState& Window, UINT64 Now) const
    {
        if (m_Manual || !Window.Animated)
        {
            return Window.FrameBase;
        }
        if (const std::optional<UINT64> Stop = FreezeTick())
        {
            // The stop is never taken as earlier than TickBase, or the unsigned subtraction below
            // would wrap. With a stop at 120 and a reset at tick 300, Now becomes 300 and the
            // frame stays at its base.
            Now = std::min(Now, std::max(*Stop, Window.TickBase));
        }
        return Window.FrameBase + (Now - Window.TickBase);
    }

    // The pointer leads into m_Windows, so it holds only while the caller keeps m_Lock and the
    // vector is not changed.
    VirtualDesktop::WindowState* VirtualDesktop::FindWindow(HWND Handle)
    {
        auto Found = std::find_if(m_Windows.begin(), m_Windows.end(), [Handle](const WindowState& Window) { return Window.Handle == Handle; });
        return Found == m_Windows.end() ? nullptr : &*Found;
    }

    // The caller holds m_Lock. Entries are added only in the constructor, so the pointer outlasts
    // the lock, unlike one from FindWindow.
    VirtualDesktop::MonitorState* VirtualDesktop::FindMonitor(UINT_PTR Handle)
    {
        auto Found = std::find_if(m_Monitors.begin(), m_Monitors.end(),
                                  [Handle](const MonitorState& Monitor) { return reinterpret_cast<UINT_PTR>(Monitor.Handle) == Handle; });
        return Found == m_Monitors.end() ? nullptr : &*Found;
    }

    std::vector<MonitorInfo> VirtualDesktop::Monitors()
    {
        std::lock_guard Lock(m_Lock);
        std::vector<MonitorInfo> Monitors;
        for (const MonitorState& Monitor : m_Monitors)
        {
            // The list is still empty when the first entry is built, which marks the first
            // monitor, and no other, as primary.
            Monitors.push_back({Monitor.Handle, Monitor.Bounds, Monitor.Name, Monitors.empty()});
        }
        return Monitors;
    }

    // Returns copies in stacking order, topmost first, so a caller can go through them without the
    // lock while windows change.
    std::vector<WindowInfo> VirtualDesktop::Windows()
    {
        std::lock_guard Lock(m_Lock);
        std::vector<WindowInfo> Windows;
        for (const WindowState& Window : m_Windows)
        {
            Windows.push_back({Window.Handle, Window.Title, Window.Visible, OwnerProcess(), OwnerProcess(), Window.Bounds});
        }
        return Windows;
    }

    std::optional<WindowInfo> VirtualDesktop::Window(HWND Handle)
    {
        std::lock_guard Lock(m_Lock);
        const WindowState* Window = FindWindow(Handle);
        if (Window == nullptr)
        {
            return std::nullopt;
        }
        return WindowInfo{Window->Handle, Window->Title, Window->Visible, OwnerProcess(), OwnerProcess(), Window->Bounds};
    }

    bool VirtualDesktop::IsScrollLockToggled()
    {
        return ScrollLockToggled();
    }

    void VirtualDesktop::SetDisplayRequired(bool Required)
    {
        std::lock_guard Lock(m_Lock);
        // Only recorded, for IsDisplayRequired to report; no picture depends on it.
        m_DisplayRequired = Required;
    }

    bool VirtualDesktop::IsDisplayRequired()
    {
        std::lock_guard Lock(m_Lock);
        return m_DisplayRequired;
    }

    // The target starts with the title and size the window has now. It is also listed in
    // m_Targets, where Close finds the targets it has to mark; an unknown handle gives null.
    std::shared_ptr<CaptureTarget> VirtualDesktop::OpenWindow(HWND Handle)
    {
        std::lock_guard Lock(m_Lock);
        const WindowState* Window = FindWindow(Handle);
        if (Window == nullptr)
        {
            return nullptr;
        }
        auto Target = std::make_shared<VirtualTarget>(*this, TargetId{false, reinterpret_cast<UINT_PTR>(Handle)}, Window->Title,
                                                      SizeOf(Window->Bounds));
        // Dropping dead entries at each opening keeps the list from growing with every capture
        // ever made.
        std::erase_if(m_Targets, [](const std::weak_ptr<VirtualTarget>& Entry) { return Entry.expired(); });
        m_Targets.push_back(Target);
        return Target;
    }

    std::shared_ptr<CaptureTarget> VirtualDesktop::OpenMonitor(HMONITOR Handle)
    {
        std::lock_guard Lock(m_Lock);
        const MonitorState* Monitor = FindMonitor(reinterpret_cast<UINT_PTR>(Handle));
        if (Monitor == nullptr)
        {
            return nullptr;
        }
        // Not listed in m_Targets: only windows can be closed, so a monitor's target is never
        // marked.
        return std::make_shared<VirtualTarget>(*this, TargetId{true, reinterpret_cast<UINT_PTR>(Handle)}, Monitor->Name,
                                               SizeOf(Monitor->Bounds));
    }

    // Lists what the monitor's picture depends on: seven values for each visible window that meets
    // it, in stacking order, then the flash flag. Moving, hiding or stepping such a window changes
    // the key; one on the other monitor does not. The caller holds m_Lock.
    std::vector<UINT64> VirtualDesktop::MonitorKey(const MonitorState& Monitor, UINT64 Now)
    {
        std::vector<UINT64> Key;
        for (const WindowState& Window : m_Windows)
        {
            if (Window.Visible && Intersects(Window.Bounds, Monitor.Bounds))
            {
                // Repaints alters no pixel, but as part of the key it makes a repaint count as
                // changed content.
                Key.insert(Key.end(), {reinterpret_cast<UINT_PTR>(Window.Handle), FrameOf(Window, Now), Window.Repaints,
                                       static_cast<UINT64>(Window.Bounds.left), static_cast<UINT64>(Window.Bounds.top),
                                       static_cast<UINT64>(Window.Bounds.right), static_cast<UINT64>(Window.Bounds.bottom)});
            }
        }
        // The flag has to stay last, because Render reads it back from the end of the key.
        Key.push_back(Flashing() ? 1 : 0);
        return Key;
    }

    // A target that no longer exists gives false, false and an empty key. A monitor is always
    // shown, while a window reports its own visibility.
    ContentState VirtualDesktop::Content(const TargetId& Target)
    {
        std::lock_guard Lock(m_Lock);
        const UINT64 Now = Tick();
        if (Target.Monitor)
        {
            const MonitorState* Monitor = FindMonitor(Target.Handle);
            return Monitor == nullptr ? ContentState{false, false, {}} : ContentState{true, true, MonitorKey(*Monitor, Now)};
        }
        const WindowState* Window = FindWindow(reinterpret_cast<HWND>(Target.Handle));
        if (Window == nullptr)
        {
            return {false, false, {}};
        }
        const SIZE Size = SizeOf(Window->Bounds);
        // The window's position is left out, since its picture does not depend on it; the size is
        // part of the key because it does change the picture. Render must build the same four
        // values in the same order.
        return {true, Window->Visible,
                {FrameOf(*Window, Now), Window->Repaints, static_cast<UINT64>(Size.cx), static_cast<UINT64>(Size.cy)}};
    }

    // Frame numbers, size and key come from one tick under one lock, so the key describes the
    // picture that is painted. The painting runs after the unlock, so a large frame does not hold
    // up other threads. ContentSize may exceed the buffer; the picture is then clipped.
    CaptureOutcome VirtualDesktop::Render(const TargetId& Target, const FrameBuffer& Buffer, SIZE& ContentSize, std::vector<UINT64>& Key)
    {
        std::unique_lock Lock(m_Lock);
        const UINT64 Now = Tick();
        if (!Target.Monitor)
        {
            const WindowState* Window = FindWindow(reinterpret_cast<HWND>(Target.Handle));
            if (Window == nullptr)
            {
                return CaptureOutcome::PermanentError;
            }
            // Copied out because the pointer must not be used after the unlock, when Close or
            // Reset may change the vector.
            const UINT Seed = Window->Seed;
            const UINT64 Frame = FrameOf(*Window, Now);
            ContentSize = SizeOf(Window->Bounds);
            Key = {Frame, Window->Repaints, static_cast<UINT64>(ContentSize.cx), static_cast<UINT64>(ContentSize.cy)};
            Lock.unlock();
            RenderWindow(Buffer, Seed, Frame, ContentSize);
            return CaptureOutcome::Success;
        }
        MonitorState* Monitor = FindMonitor(Target.Handle);
        if (Monitor == nullptr)
        {
            return CaptureOutcome::PermanentError;
        }
        ContentSize = SizeOf(Monitor->Bounds);
        if (Monitor->Background.empty())
        {
            // Made under the lock, so two first captures cannot fill it at the same time. The
            // pointer difference is the monitor's index, 0 or 1, which selects its red tint.
            Monitor->Background = MakeBackground(Monitor - m_Monitors.data(), ContentSize);
        }
        std::vector<WindowPaint> BottomUp;
        // m_Windows runs from the top down, and the painter needs the lowest window first.
        for (auto Window = m_Windows.rbegin(); Window != m_Windows.rend(); ++Window)
        {
            if (Window->Visible && Intersects(Window->Bounds, Monitor->Bounds))
            {
                BottomUp.push_back({Window->Bounds, Window->Seed, FrameOf(*Window, Now)});
            }
        }
        Key = MonitorKey(*Monitor, Now);
        // Monitors and their backgrounds never change once made.
        const RECT Bounds = Monitor->Bounds;
        // A reference is enough after the unlock, because a filled background is not written
        // again, and it saves copying the whole picture.
        const std::vector<UINT32>& Background = Monitor->Background;
        // Taken from the key and not asked of the clock again: the flash could end in between, and
        // picture and key would then disagree.
        const bool White = Key.back() != 0;
        Lock.unlock();
        RenderMonitor(Buffer, Bounds, Background, BottomUp);
        // The white goes over the finished picture and only where the monitor's content lies, so a
        // margin in a larger buffer stays cleared.
        if (White)
            for (UINT Row = 0; Row < std::min<UINT>(Buffer.Height, ContentSize.cy); ++Row)
                std::fill_n(reinterpret_cast<UINT32*>(Buffer.Pixels + size_t(Row) * Buffer.RowPitch), std::min<UINT>(Buffer.Width, ContentSize.cx),
                            0xFFFFFFFFu);
        return CaptureOutcome::Success;
    }

    // The size as it is now; no value means the window has been closed or the handle is unknown.
    std::optional<SIZE> VirtualDesktop::Size(const TargetId& Target)
    {
        std::lock_guard Lock(m_Lock);
        if (Target.Monitor)
        {
            const MonitorState* Monitor = FindMonitor(Target.Handle);
            return Monitor == nullptr ? std::nullopt : std::optional<SIZE>(SizeOf(Monitor->Bounds));
        }
        const WindowState* Window = FindWindow(reinterpret_cast<HWND>(Target.Handle));
        return Window == nullptr ? std::nullopt : std::optional<SIZE>(SizeOf(Window->Bounds));
    }

    std::optional<std::wstring> VirtualDesktop::Title(const TargetId& Target)
    {
        std::lock_guard Lock(m_Lock);
        if (Target.Monitor)
        {
            const MonitorState* Monitor = FindMonitor(Target.Handle);
            return Monitor == nullptr ? std::nullopt : std::optional<std::wstring>(Monitor->Name);
        }
        const WindowState* Window = FindWindow(reinterpret_cast<HWND>(Target.Handle));
        return Window == nullptr ? std::nullopt : std::optional<std::wstring>(Window->Title);
    }

    bool VirtualDesktop::ManualFrames()
    {
        std::lock_guard Lock(m_Lock);
        return m_Manual;
    }

    void VirtualDesktop::AddSource(const std::shared_ptr<SourceCore>& Source)
    {
        std::lock_guard Lock(m_Lock);
        // Sources that have ended are removed here, when a new one arrives, and are merely skipped
        // elsewhere.
        std::erase_if(m_Sources, [](const std::weak_ptr<SourceCore>& Entry) { return Entry.expired(); });
        m_Sources.push_back(Source);
    }

    // Hands out strong references, so that each source stays alive while the caller uses it after
    // the lock is released.
    std::vector<std::shared_ptr<SourceCore>> VirtualDesktop::LiveSources()
    {
        std::lock_guard Lock(m_Lock);
        std::vector<std::shared_ptr<SourceCore>> Live;
        for (const std::weak_ptr<SourceCore>& Entry : m_Sources)
        {
            if (std::shared_ptr<SourceCore> Source = Entry.lock())
            {
                Live.push_back(std::move(Source));
            }
        }
        return Live;
    }

    // Runs the deliveries on the calling thread and must be called without m_Lock, which
    // LiveSources takes.
    void VirtualDesktop::Deliver(HWND Changed)
    {
        for (const std::shared_ptr<SourceCore>& Source : LiveSources())
        {
            // Monitor sources are asked on every change, as the window may show on their monitor.
            // A window source is asked only about its own window, or when Changed is null, which
            // stands for all of them.
            if (Source->Id().Monitor || Changed == nullptr || Source->Id().Handle == reinterpret_cast<UINT_PTR>(Changed))
            {
                Source->DeliverIfChanged();
            }
        }
    }

    // The new state is in place before polling resumes and the final delivery runs, so neither can
    // pick up the old layout.
    void VirtualDesktop::Reset()
    {
        {
            std::lock_guard Lock(m_Lock);
            m_Manual = false;
            RestoreLayout();
        }
        SetScrollLockToggled(false);
        for (const std::shared_ptr<SourceCore>& Source : LiveSources())
        {
            Source->SetPolling(true);
        }
        Deliver(nullptr);
    }

    void VirtualDesktop::SetManualFrames(bool Manual)
    {
        {
            std::lock_guard Lock(m_Lock);
            // Setting the same mode again leaves the frame bases and the sources' polling
            // untouched.
            if (Manual == m_Manual)
            {
                return;
            }
            // The frames shown now stay; from here on they advance by steps, or by ticks from now.
            const UINT64 Now = Tick();
            for (WindowState& Window : m_Windows)
            {
                // The base is computed before TickBase moves and before m_Manual changes, since
                // FrameOf reads both. With base 0, TickBase 100 and Now 160 the window stays at
                // frame 60, and when ticking resumes it goes on from 60 without counting the time
                // between.
                Window.FrameBase = FrameOf(Window, Now);
                Window.TickBase = Now;
            }
            m_Manual = Manual;
        }
        for (const std::shared_ptr<SourceCore>& Source : LiveSources())
        {
            // With manual frames nothing changes by itself, so polling stops and the controls call
            // for each delivery.
            Source->SetPolling(!Manual);
        }
    }

    UINT64 VirtualDesktop::StepFrame(HWND Handle)
    {
        UINT64 Frame = 0;
        {
            std::lock_guard Lock(m_Lock);
            WindowState* Window = FindWindow(Handle);
            if (Window == nullptr)
            {
                return 0;
            }
            // Raising the base works in either mode and for windows that are not animated; outside
            // manual mode the step adds to the ticks that go on running.
            ++Window->FrameBase;
            Frame = FrameOf(*Window, Tick());
        }
        // Delivered after the lock is released. Frame was read under it, so the returned number is
        // the stepped one even if the window changes during delivery.
        Deliver(Handle);
        return Frame;
    }

    UINT64 VirtualDesktop::CurrentFrame(HWND Handle)
    {
        std::lock_guard Lock(m_Lock);
        const WindowState* Window = FindWindow(Handle);
        return Window == nullptr ? 0 : FrameOf(*Window, Tick());
    }

    void VirtualDesktop::Repaint(HWND Handle)
    {
        {
            std::lock_guard Lock(m_Lock);
            WindowState* Window = FindWindow(Handle);
            if (Window == nullptr)
            {
                return;
            }
            // The pixels stay as they are; the count alone makes the keys of the window and of its
            // monitors differ.
            ++Window->Repaints;
        }
        Deliver(Handle);
    }

    // The top left corner stays in place: a window at (160, 120) resized to 400x300 ends at (560,
    // 420). Sizes of zero or less are ignored, and nothing is delivered for them.
    void VirtualDesktop::Resize(HWND Handle, LONG Width, LONG Height)
    {
        {
            std::lock_guard Lock(m_Lock);
            WindowState* Window = FindWindow(Handle);
            if (Window == nullptr || Width <= 0 || Height <= 0)
            {
                return;
            }
            Window->Bounds.right = Window->Bounds.left + Width;
            Window->Bounds.bottom = Window->Bounds.top + Height;
        }
        Deliver(Handle);
    }

    void VirtualDesktop::Show(HWND Handle, bool Visible)
    {
        {
            std::lock_guard Lock(m_Lock);
            WindowState* Window = FindWindow(Handle);
            if (Window == nullptr)
            {
                return;
            }
            // Frames are counted while a window is hidden too, so an animated one returns at the
            // current frame and not where it vanished.
            Window->Visible = Visible;
        }
        Deliver(Handle);
    }

    // Works in a fixed order: collect the window's targets, let them take its size, remove it,
    // mark them closed, then deliver. The targets are called without m_Lock, and the strong
    // references in Closed keep them alive through all the steps. A second call for the same
    // window does nothing.
    void VirtualDesktop::Close(HWND Handle)
    {
        std::vector<std::shared_ptr<VirtualTarget>> Closed;
        {
            std::lock_guard Lock(m_Lock);
            if (FindWindow(Handle) == nullptr)
            {
                return;
            }
            for (const std::weak_ptr<VirtualTarget>& Entry : m_Targets)
            {
                std::shared_ptr<VirtualTarget> Target = Entry.lock();
                if (Target && Target->Id().Handle == reinterpret_cast<UINT_PTR>(Handle))
                {
                    Closed.push_back(std::move(Target));
                }
            }
        }
        // The targets keep the window's last size before it goes.
        for (const std::shared_ptr<VirtualTarget>& Target : Closed)
        {
            // Has to come before the removal, after which the desktop has no size for this handle.
            Target->Size();
        }
        {
            std::lock_guard Lock(m_Lock);
            std::erase_if(m_Windows, [Handle](const WindowState& Window) { return Window.Handle == Handle; });
        }
        for (const std::shared_ptr<VirtualTarget>& Target : Closed)
        {
            Target->MarkClosed();
        }
        // The monitors that showed the window now have a picture without it, so their sources are
        // asked as well.
        Deliver(Handle);
    }

    // The frame number comes from the caller, so a picture captured earlier can still be checked
    // after the window has moved on. The position is tested against the present size, and 0 is
    // returned outside it.
    UINT32 VirtualDesktop::ExpectedWindowPixel(HWND Handle, UINT64 Frame, LONG X, LONG Y)
    {
        std::lock_guard Lock(m_Lock);
        const WindowState* Window = FindWindow(Handle);
        if (Window == nullptr || X < 0 || Y < 0 || X >= SizeOf(Window->Bounds).cx || Y >= SizeOf(Window->Bounds).cy)
        {
            return 0;
        }
        return WindowPixel(Window->Seed, Frame, X, Y);
    }

    // X and Y count from the monitor's corner. Windows are taken at their present frame, so a
    // comparison with a captured picture needs frames that stand still, as in manual mode.
    UINT32 VirtualDesktop::ExpectedMonitorPixel(HMONITOR Handle, LONG X, LONG Y)
    {
        std::lock_guard Lock(m_Lock);
        const MonitorState* Monitor = FindMonitor(reinterpret_cast<UINT_PTR>(Handle));
        if (Monitor == nullptr || !Contains({0, 0, SizeOf(Monitor->Bounds).cx, SizeOf(Monitor->Bounds).cy}, X, Y))
        {
            return 0;
        }
        // The topmost visible window at the point, else the background.
        const LONG DesktopX = X + Monitor->Bounds.left;
        const LONG DesktopY = Y + Monitor->Bounds.top;
        const UINT64 Now = Tick();
        // The first hit is the topmost window. Point (300, 150) on the second monitor is (2220,
        // 150) on the desktop, which lies in the window at (2200, 100) and reads that window's
        // pixel (20, 50).
        for (const WindowState& Window : m_Windows)
        {
            if (Window.Visible && Contains(Window.Bounds, DesktopX, DesktopY))
            {
                return WindowPixel(Window.Seed, FrameOf(Window, Now), DesktopX - Window.Bounds.left, DesktopY - Window.Bounds.top);
            }
        }
        return BackgroundPixel(Monitor - m_Monitors.data(), X, Y);
    }
} // namespace Standin::Desktop::Virtual

namespace Standin::Desktop
{
    // Gives out the same instance that the test controls use, so their changes show through the
    // backend interface.
    DesktopBackend& VirtualBackend()
    {
        return Virtual::VirtualDesktop::Instance();
    }
} // namespace Standin::Desktop
