// The processes this process debugs. Each session belongs to the thread that attached,
// which alone waits for and continues its events, as on Windows; the tracer behind it
// serves registers and snapshots to any thread.
#pragma once

#include "debug/ptrace/tracer.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Standin::Debug
{
    class DebugSession : public TraceEventSink
    {
    public:
        DebugSession(DWORD ProcessId, DWORD OwnerThread);
        ~DebugSession() override; // detaches, and closes the handles the events carried

        // Attaches; false with the Windows error.
        bool Attach(DWORD& Error);

        void EventReady(const TraceEvent& Event) override;

        const DWORD ProcessId;
        const DWORD OwnerThread;
        bool IsOurChild = false; // the debuggee is a child of this process: the tracer reaps it
        std::unique_ptr<Tracer> Trace;

        // Under the sessions' lock.
        std::deque<TraceEvent> Ready;
        std::optional<TraceEvent> Delivered; // waits for ContinueDebugEvent

        // The owner thread's: handles that the events hand out and the session closes.
        HANDLE Process = nullptr;
        std::map<DWORD, HANDLE> Threads;
    };

    class DebugSessions
    {
    public:
        static DebugSessions& Instance();

        std::mutex Lock;
        std::condition_variable EventArrived;
        std::map<DWORD, std::shared_ptr<DebugSession>> Sessions; // by process id, under Lock

        std::shared_ptr<DebugSession> Find(DWORD ProcessId);
        // The session whose debuggee has the thread.
        std::shared_ptr<DebugSession> FindByThread(DWORD ThreadId);
        // Removes the session; it is destroyed when the caller lets go of it.
        std::shared_ptr<DebugSession> Remove(DWORD ProcessId);
    };
} // namespace Standin::Debug
