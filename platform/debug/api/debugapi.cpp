// DebugActiveProcess, WaitForDebugEvent(Ex), ContinueDebugEvent, DebugActiveProcessStop.
#include "debug/api/debug_sessions.h"

#include "kernel/private_values.h"

#include <standin/process_object.h>

#include <chrono>

using namespace Standin;
using namespace Standin::Debug;

namespace
{
    BOOL Fail(DWORD Error)
    {
        SetLastError(Error);
        return FALSE;
    }

    // The DEBUG_EVENT of a tracer event. Handles for the process and its threads are
    // opened here, on the debugger thread, and kept by the session.
    void Translate(DebugSession& Session, const TraceEvent& Event, bool WideStrings, DEBUG_EVENT& Out)
    {
        Out = DEBUG_EVENT{};
        Out.dwProcessId = Session.ProcessId;
        Out.dwThreadId = DWORD(Event.ThreadId);
        const auto ThreadHandle = [&Session](DWORD ThreadId) {
            HANDLE& Handle = Session.Threads[ThreadId];
            if (!Handle)
                Handle = OpenThread(THREAD_ALL_ACCESS, FALSE, ThreadId);
            return Handle;
        };
        switch (Event.EventKind)
        {
        case TraceEvent::Kind::CreateProcess:
            Out.dwDebugEventCode = CREATE_PROCESS_DEBUG_EVENT;
            if (!Session.Process)
                Session.Process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, Session.ProcessId);
            Out.u.CreateProcessInfo.hProcess = Session.Process;
            Out.u.CreateProcessInfo.hThread = ThreadHandle(Out.dwThreadId);
            Out.u.CreateProcessInfo.lpBaseOfImage = reinterpret_cast<LPVOID>(Event.ImageBase);
            Out.u.CreateProcessInfo.lpThreadLocalBase = reinterpret_cast<LPVOID>(Event.ThreadLocalBase);
            Out.u.CreateProcessInfo.lpStartAddress = reinterpret_cast<LPTHREAD_START_ROUTINE>(Event.StartAddress);
            Out.u.CreateProcessInfo.fUnicode = 1;
            break;
        case TraceEvent::Kind::CreateThread:
            Out.dwDebugEventCode = CREATE_THREAD_DEBUG_EVENT;
            Out.u.CreateThread.hThread = ThreadHandle(Out.dwThreadId);
            Out.u.CreateThread.lpThreadLocalBase = reinterpret_cast<LPVOID>(Event.ThreadLocalBase);
            Out.u.CreateThread.lpStartAddress = reinterpret_cast<LPTHREAD_START_ROUTINE>(Event.StartAddress);
            break;
        case TraceEvent::Kind::ExitThread:
            Out.dwDebugEventCode = EXIT_THREAD_DEBUG_EVENT;
            Out.u.ExitThread.dwExitCode = Event.ExitCode;
            break;
        case TraceEvent::Kind::ExitProcess:
            Out.dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
            Out.u.ExitProcess.dwExitCode = Event.ExitCode;
            // A child of ours was reaped by the tracer: its process object learns the end here.
            if (Session.IsOurChild)
                if (auto Object = ReferenceHandleAs<ProcessObject>(Session.Process))
                    Object->Exited(Event.ExitCode);
            break;
        case TraceEvent::Kind::Exception:
            Out.dwDebugEventCode = EXCEPTION_DEBUG_EVENT;
            Out.u.Exception.ExceptionRecord = Event.Record;
            Out.u.Exception.dwFirstChance = Event.FirstChance ? 1 : 0;
            break;
        case TraceEvent::Kind::DebugString:
        {
            Out.dwDebugEventCode = OUTPUT_DEBUG_STRING_EVENT;
            const bool Wide = WideStrings && Event.WideText != 0;
            const uint32_t Length = Wide ? Event.WideLength : Event.NarrowLength;
            Out.u.DebugString.lpDebugStringData = reinterpret_cast<LPSTR>(Wide ? Event.WideText : Event.NarrowText);
            Out.u.DebugString.fUnicode = Wide ? 1 : 0;
            Out.u.DebugString.nDebugStringLength = WORD(std::min<uint32_t>(Length, 0xFFFF));
            break;
        }
        }
    }

    BOOL WaitForEvent(LPDEBUG_EVENT DebugEvent, DWORD Milliseconds, bool WideStrings)
    {
        if (!DebugEvent)
            return Fail(ERROR_INVALID_PARAMETER);
        const DWORD Caller = GetCurrentThreadId();
        DebugSessions& All = DebugSessions::Instance();
        std::shared_ptr<DebugSession> Session;
        TraceEvent Event;
        {
            std::unique_lock Lock(All.Lock);
            bool Debugging = false;
            const auto Take = [&] {
                Debugging = false;
                for (const auto& [ProcessId, Each] : All.Sessions)
                {
                    if (Each->OwnerThread != Caller)
                        continue;
                    Debugging = true;
                    if (!Each->Delivered && !Each->Ready.empty())
                    {
                        Session = Each;
                        return true;
                    }
                }
                return !Debugging;
            };
            if (Milliseconds == INFINITE)
                All.EventArrived.wait(Lock, Take);
            else
                All.EventArrived.wait_for(Lock, std::chrono::milliseconds(Milliseconds), Take);
            if (!Session)
                return Fail(Debugging ? ErrorSemTimeout : DWORD(ERROR_INVALID_HANDLE));
            Event = Session->Ready.front();
            Session->Ready.pop_front();
            Session->Delivered = Event;
        }
        Translate(*Session, Event, WideStrings, *DebugEvent);
        return TRUE;
    }

    std::shared_ptr<DebugSession> OwnSession(DWORD ProcessId)
    {
        auto Session = DebugSessions::Instance().Find(ProcessId);
        return Session && Session->OwnerThread == GetCurrentThreadId() ? Session : nullptr;
    }
} // namespace

EXTERN_C BOOL WINAPI DebugActiveProcess(DWORD dwProcessId)
{
    DebugSessions& All = DebugSessions::Instance();
    if (All.Find(dwProcessId))
        return Fail(ERROR_ACCESS_DENIED); // debugged already
    auto Session = std::make_shared<DebugSession>(dwProcessId, GetCurrentThreadId());
    DWORD Error = 0;
    if (!Session->Attach(Error))
        return Fail(Error);
    std::lock_guard Lock(All.Lock);
    All.Sessions[dwProcessId] = std::move(Session);
    All.EventArrived.notify_all();
    return TRUE;
}

EXTERN_C BOOL WINAPI WaitForDebugEvent(LPDEBUG_EVENT lpDebugEvent, DWORD dwMilliseconds)
{
    return WaitForEvent(lpDebugEvent, dwMilliseconds, false);
}

EXTERN_C BOOL WINAPI WaitForDebugEventEx(LPDEBUG_EVENT lpDebugEvent, DWORD dwMilliseconds)
{
    return WaitForEvent(lpDebugEvent, dwMilliseconds, true);
}

EXTERN_C BOOL WINAPI ContinueDebugEvent(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus)
{
    if (dwContinueStatus != DBG_CONTINUE && dwContinueStatus != DBG_EXCEPTION_NOT_HANDLED)
        return Fail(ERROR_INVALID_PARAMETER);
    auto Session = OwnSession(dwProcessId);
    if (!Session)
        return Fail(ERROR_INVALID_PARAMETER);
    TraceEvent Event;
    {
        std::lock_guard Lock(DebugSessions::Instance().Lock);
        if (!Session->Delivered || DWORD(Session->Delivered->ThreadId) != dwThreadId)
            return Fail(ERROR_INVALID_PARAMETER);
        Event = *Session->Delivered;
        Session->Delivered.reset();
    }
    Session->Trace->Continue(pid_t(dwThreadId), dwContinueStatus);
    if (Event.EventKind == TraceEvent::Kind::ExitThread)
    {
        // The system closes the thread's handle once its end is continued.
        const auto Found = Session->Threads.find(dwThreadId);
        if (Found != Session->Threads.end())
        {
            CloseHandle(Found->second);
            Session->Threads.erase(Found);
        }
    }
    if (Event.EventKind == TraceEvent::Kind::ExitProcess)
        DebugSessions::Instance().Remove(dwProcessId);
    DebugSessions::Instance().EventArrived.notify_all();
    return TRUE;
}

EXTERN_C BOOL WINAPI DebugActiveProcessStop(DWORD dwProcessId)
{
    if (!OwnSession(dwProcessId))
        return Fail(ERROR_INVALID_PARAMETER);
    auto Session = DebugSessions::Instance().Remove(dwProcessId);
    if (Session && Session->Trace)
        Session->Trace->Detach();
    return TRUE;
}
