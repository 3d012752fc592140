#include "debug/api/debug_sessions.h"

#include "kernel/common/immortal.h"

#include <fstream>
#include <string>
#include <unistd.h>

namespace Standin::Debug
{
    namespace
    {
        pid_t ParentOf(DWORD ProcessId)
        {
            std::ifstream Status("/proc/" + std::to_string(ProcessId) + "/status");
            for (std::string Line; std::getline(Status, Line);)
                if (Line.rfind("PPid:", 0) == 0)
                    return pid_t(std::stol(Line.substr(5)));
            return 0;
        }
    } // namespace

    DebugSession::DebugSession(DWORD ProcessId, DWORD OwnerThread) : ProcessId(ProcessId), OwnerThread(OwnerThread)
    {
    }

    DebugSession::~DebugSession()
    {
        // The tracer first: its thread may still be handing over an event.
        Trace.reset();
        for (const auto& [ThreadId, Handle] : Threads)
            CloseHandle(Handle);
        if (Process)
            CloseHandle(Process);
    }

    bool DebugSession::Attach(DWORD& Error)
    {
        IsOurChild = ParentOf(ProcessId) == getpid();
        Trace = Tracer::Attach(pid_t(ProcessId), *this, Error);
        return Trace != nullptr;
    }

    void DebugSession::EventReady(const TraceEvent& Event)
    {
        DebugSessions& All = DebugSessions::Instance();
        std::lock_guard Lock(All.Lock);
        Ready.push_back(Event);
        All.EventArrived.notify_all();
    }

    DebugSessions& DebugSessions::Instance()
    {
        // Never destroyed: a tracer thread may hand over an event while the process exits.
        static Immortal<DebugSessions> Instance;
        return Instance.Value;
    }

    std::shared_ptr<DebugSession> DebugSessions::Find(DWORD ProcessId)
    {
        std::lock_guard Guard(Lock);
        const auto Found = Sessions.find(ProcessId);
        return Found == Sessions.end() ? nullptr : Found->second;
    }

    std::shared_ptr<DebugSession> DebugSessions::FindByThread(DWORD ThreadId)
    {
        std::vector<std::shared_ptr<DebugSession>> All;
        {
            std::lock_guard Guard(Lock);
            for (const auto& [ProcessId, Session] : Sessions)
                All.push_back(Session);
        }
        for (auto& Session : All)
            if (Session->Trace && Session->Trace->HasThread(pid_t(ThreadId)))
                return Session;
        return nullptr;
    }

    std::shared_ptr<DebugSession> DebugSessions::Remove(DWORD ProcessId)
    {
        std::lock_guard Guard(Lock);
        const auto Found = Sessions.find(ProcessId);
        if (Found == Sessions.end())
            return nullptr;
        std::shared_ptr<DebugSession> Session = std::move(Found->second);
        Sessions.erase(Found);
        return Session;
    }
} // namespace Standin::Debug
