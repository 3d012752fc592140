#include "desktop/x11/x11_frame_source.h"

#include "desktop/x11/event_queue.h"
#include "desktop/x11/monitor_content.h"
#include "desktop/x11/refresh_pacing.h"
#include "desktop/x11/trace.h"
#include "desktop/x11/window_content.h"
#include "desktop/x11/x11_desktop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace Standin::Desktop::X11
{
    using Clock = std::chrono::steady_clock;

    // The state of one source, owned by the source and by its thread.
    class SourceState final : public std::enable_shared_from_this<SourceState>
    {
    public:
        SourceState(X11Desktop& Desktop, std::shared_ptr<X11Target> Target, FrameSource& Owner);
        ~SourceState();

        void Start(FrameSink& Sink);
        void Stop();
        CaptureOutcome Capture(const FrameBuffer& Buffer, SIZE& ContentSize);

    private:
        void Run();
        bool Open();
        // Frames at most at the refresh rate of the monitors that show Area.
        void PaceFor(const RECT& Area);
        bool Stopping();
        // Reads every event that has come; false when the connection is lost.
        bool DrainEvents();
        void Offer();
        void Wait(std::optional<Clock::time_point> Until);

        X11Desktop& m_Desktop;
        const std::shared_ptr<X11Target> m_Target;
        FrameSource& m_Owner;
        const int m_Wake; // an eventfd that Stop signals

        std::mutex m_Lock;
        FrameSink* m_Sink = nullptr;
        bool m_Stopping = false;
        std::thread m_Thread;

        // The desktop's connection; the queue of this source's events and the reader are the
        // thread's own (the reader takes its events from the queue, so it goes first).
        Connection& m_Server;
        std::unique_ptr<EventQueue> m_Events;
        std::unique_ptr<ContentReader> m_Reader;
        std::thread::id m_ThreadId;
        Clock::duration m_Interval = {};
        Clock::time_point m_NextAllowed = {};
        bool m_Changed = true; // the content has not been captured since it last changed
        bool m_Delivered = false;
        bool m_Captured = false;
        bool m_Ended = false; // a capture failed for good
    };

    SourceState::SourceState(X11Desktop& Desktop, std::shared_ptr<X11Target> Target, FrameSource& Owner)
        : m_Desktop(Desktop), m_Target(std::move(Target)), m_Owner(Owner), m_Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          m_Server(Desktop.Server())
    {
    }

    SourceState::~SourceState()
    {
        if (m_Wake >= 0)
        {
            close(m_Wake);
        }
    }

    void SourceState::Start(FrameSink& Sink)
    {
        std::lock_guard Lock(m_Lock);
        if (m_Sink != nullptr || m_Stopping)
        {
            return;
        }
        m_Sink = &Sink;
        m_Thread = std::thread([Self = shared_from_this()] { Self->Run(); });
    }

    void SourceState::Stop()
    {
        std::thread Thread;
        {
            std::lock_guard Lock(m_Lock);
            m_Stopping = true;
            Thread = std::move(m_Thread);
        }
        const uint64_t One = 1;
        if (m_Wake >= 0 && write(m_Wake, &One, sizeof(One)) < 0)
        {
            // The counter is full: the thread has been woken already.
        }
        if (!Thread.joinable())
        {
            return;
        }
        if (Thread.get_id() == std::this_thread::get_id())
        {
            // From the target's closed handler on the thread itself: it ends when the handler
            // returns, without touching the sink again, and holds this state until then.
            Thread.detach();
            return;
        }
        Thread.join();
    }

    bool SourceState::Stopping()
    {
        std::lock_guard Lock(m_Lock);
        return m_Stopping;
    }

    bool SourceState::Open()
    {
        if (m_Server.IsLost())
        {
            Trace("frame source: the X server is gone");
            return false;
        }
        // Before the reader asks for events, so that none goes past the source.
        m_Events = std::make_unique<EventQueue>(m_Server);
        if (m_Target->Kind() == TargetKind::Window)
        {
            // Two frame intervals without damage: the client has done its repainting.
            m_Reader = std::make_unique<WindowContent>(m_Server, static_cast<XWindow>(m_Target->Handle()), std::chrono::milliseconds(33));
        }
        else
        {
            m_Reader = std::make_unique<MonitorContent>(m_Desktop, *m_Events, reinterpret_cast<HMONITOR>(m_Target->Handle()));
        }
        if (!m_Reader->Begin())
        {
            return false;
        }
        PaceFor(m_Reader->Area());
        return true;
    }

    void SourceState::PaceFor(const RECT& Area)
    {
        const double Rate = m_Desktop.FrameRate(Area);
        m_Interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Rate));
    }

    bool SourceState::DrainEvents()
    {
        // What has arrived on the connection, for whoever asked for it; other threads' requests
        // may have read this source's events meanwhile.
        m_Server.ReadEvents();
        XEvent Event = {};
        while (m_Events->Pop(Event))
        {
            if (m_Reader->OnEvent(Event))
            {
                m_Changed = true;
            }
        }
        if (m_Server.IsLost())
        {
            return false;
        }
        if (m_Reader->OnEventsRead())
        {
            // The content moved: it may be on monitors of another refresh rate now.
            m_Changed = true;
            PaceFor(m_Reader->Area());
        }
        return true;
    }

    void SourceState::Wait(std::optional<Clock::time_point> Until)
    {
        pollfd Waits[3] = {{ConnectionNumber(m_Server.Display()), POLLIN, 0}, {m_Events->Handle(), POLLIN, 0}, {m_Wake, POLLIN, 0}};
        timespec Timeout = {};
        if (Until)
        {
            const auto Left = std::max<Clock::duration>(*Until - Clock::now(), Clock::duration::zero());
            const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Left);
            Timeout.tv_sec = static_cast<time_t>(Seconds.count());
            Timeout.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(Left - Seconds).count());
        }
        ppoll(Waits, 3, Until ? &Timeout : nullptr, nullptr);
        if ((Waits[2].revents & POLLIN) != 0)
        {
            uint64_t Count = 0;
            if (read(m_Wake, &Count, sizeof(Count)) < 0)
            {
                // Another read took it; the stop flag says the rest.
            }
        }
    }

    void SourceState::Offer()
    {
        FrameSink* Sink = nullptr;
        {
            std::lock_guard Lock(m_Lock);
            if (m_Stopping)
            {
                return;
            }
            Sink = m_Sink;
        }
        m_Captured = false;
        Sink->OnFrameReady(m_Owner);
        // A sink without a free buffer lets the frame go: the change is offered again.
        m_Delivered = m_Delivered || m_Captured;
    }

    void SourceState::Run()
    {
        m_ThreadId = std::this_thread::get_id();
        const bool Opened = Open();
        if (!Opened)
        {
            // Finds out whether the window (or the server) is gone, and closes the target then.
            m_Target->IsClosed();
        }
        while (Opened)
        {
            const bool Connected = DrainEvents();
            if (Stopping())
            {
                break;
            }
            if (!Connected || m_Reader->Gone() || m_Ended)
            {
                Trace(!Connected ? "frame source: the X server is gone"
                                 : "frame source: " + Hex(m_Target->Handle()) + " can no longer be captured");
                m_Target->MarkClosed();
                break;
            }
            std::optional<Clock::time_point> Until;
            if (m_Changed && m_Reader->Showing())
            {
                const Clock::time_point Due = m_Delivered ? m_NextAllowed : std::max(m_NextAllowed, m_Reader->FirstFrameNotBefore());
                const Clock::time_point Now = Clock::now();
                if (Now >= Due)
                {
                    m_NextAllowed = NextRefresh(m_NextAllowed, m_Interval, Now);
                    Offer();
                    continue;
                }
                Until = Due;
            }
            Wait(Until);
        }
        // Gives back the redirection, the damage, the selections and the shared memory.
        m_Reader.reset();
        m_Events.reset();
    }

    CaptureOutcome SourceState::Capture(const FrameBuffer& Buffer, SIZE& ContentSize)
    {
        if (std::this_thread::get_id() != m_ThreadId || !m_Reader)
        {
            return CaptureOutcome::TemporaryError; // only inside OnFrameReady
        }
        m_Changed = false;
        const CaptureOutcome Outcome = m_Reader->Read(Buffer, ContentSize);
        if (Outcome == CaptureOutcome::Success)
        {
            m_Captured = true;
        }
        else
        {
            m_Changed = true; // try again at the next interval
            m_Ended = Outcome == CaptureOutcome::PermanentError;
        }
        return Outcome;
    }

    X11FrameSource::X11FrameSource(X11Desktop& Desktop, std::shared_ptr<X11Target> Target)
        : m_State(std::make_shared<SourceState>(Desktop, std::move(Target), *this))
    {
    }

    X11FrameSource::~X11FrameSource()
    {
        Stop();
    }

    void X11FrameSource::Start(FrameSink& Sink)
    {
        m_State->Start(Sink);
    }

    void X11FrameSource::Stop()
    {
        m_State->Stop();
    }

    CaptureOutcome X11FrameSource::Capture(const FrameBuffer& Buffer, SIZE& ContentSize)
    {
        return m_State->Capture(Buffer, ContentSize);
    }
} // namespace Standin::Desktop::X11
