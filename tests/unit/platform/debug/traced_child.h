// A debuggee child attached by a tracer, and the queue of the events the tracer reports.
#pragma once

#include "debuggee_child.h"

#include "debug/ptrace/tracer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace DebugTest
{
    using Standin::Debug::TraceEvent;
    using Standin::Debug::TraceEventSink;
    using Standin::Debug::Tracer;

    // Collects the tracer's events; a test takes them one by one.
    class EventQueue : public TraceEventSink
    {
    public:
        void EventReady(const TraceEvent& Event) override
        {
            std::lock_guard Lock(m_Lock);
            m_Events.push_back(Event);
            m_Ready.notify_all();
        }

        // The next event; a test that waits a minute for one has failed.
        TraceEvent Next()
        {
            std::unique_lock Lock(m_Lock);
            if (!m_Ready.wait_for(Lock, std::chrono::seconds(60), [this] { return !m_Events.empty(); }))
            {
                ADD_FAILURE() << "no debug event arrived";
                return {};
            }
            TraceEvent Event = m_Events.front();
            m_Events.pop_front();
            return Event;
        }

    private:
        std::mutex m_Lock;
        std::condition_variable m_Ready;
        std::deque<TraceEvent> m_Events;
    };

    struct TracedChild
    {
        explicit TracedChild(const std::function<int()>& Body) : Child(Body)
        {
            DWORD Error = 0;
            Trace = Tracer::Attach(Child.ProcessId(), Events, Error);
            EXPECT_TRUE(Trace) << "attach failed with " << Error;
            Child.Open();
        }

        // Continues the attach events, up to the attach breakpoint, and returns the first
        // event of the body.
        TraceEvent FirstBodyEvent()
        {
            for (;;)
            {
                const TraceEvent Event = Events.Next();
                if (Event.EventKind == TraceEvent::Kind::ExitProcess)
                    return Event;
                Trace->Continue(Event.ThreadId, DBG_CONTINUE);
                if (Event.EventKind == TraceEvent::Kind::Exception && Event.Record.ExceptionCode == EXCEPTION_BREAKPOINT)
                    return Events.Next();
            }
        }

        DebugTest::DebuggeeChild Child;
        EventQueue Events;
        std::unique_ptr<Tracer> Trace;
    };

} // namespace DebugTest
