// A connection to the X server, shared by every thread of the x11 desktop, and the
// trapping of protocol errors on it. Xlib reports a failed request to one process-wide
// handler and, by default, ends the process; here the handler hands the error to the
// ErrorTrap that the failing thread holds on that connection, and a lost server marks the
// connection lost instead of exiting.
//
// A thread makes its requests as a group, holding the connection (RequestLock; an
// ErrorTrap holds it too) from before its first request until it has what it asked for.
// So the requests numbered from a trap's first serial on are its own thread's, and an
// error the server reports for one of them is read by that thread (whoever holds the
// connection reads the socket). An error of an earlier request, which another group made,
// has an earlier serial and lands in no trap.
//
// Events arrive on the connection whichever thread reads it; when a thread lets go of
// the connection, every event read so far goes to the listeners (EventListener): the
// desktop's layout watch and each frame source's queue (event_queue.h).
#pragma once

#include "desktop/x11/xlib.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Standin::Desktop::X11
{
    // Told of each event of the connection, on the thread that lets go of the connection
    // after reading it, with the connection held: it must be quick and make no requests.
    class EventListener
    {
    public:
        virtual void OnEvent(const XEvent& Event) = 0;
        // The server is gone; nothing more comes.
        virtual void OnLost() = 0;

    protected:
        ~EventListener() = default;
    };

    class Connection
    {
    public:
        // A connection to the server at DisplayName; null when no server answers.
        static std::unique_ptr<Connection> Open(const std::string& DisplayName);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        XDisplay* Display() const { return m_Display; }
        XWindow Root() const { return DefaultRootWindow(m_Display); }
        // The server is gone: a read or write on the connection failed. Requests after that
        // fail at once and nothing more arrives.
        bool IsLost() const { return m_Lost.load(std::memory_order_acquire); }

        // From now on (until Forget) Listener is told of every event.
        void Listen(EventListener& Listener);
        void Forget(EventListener& Listener);
        // Reads what has arrived, without waiting, and hands it to the listeners.
        void ReadEvents() const;

    private:
        friend class RequestLock;
        friend class InputSelection;

        explicit Connection(XDisplay* Display);
        static void OnLost(XDisplay* Display, void* Self);
        void Acquire() const;
        void Release() const;
        // With the connection held: the events read so far to the listeners.
        void Deliver() const;
        // With the connection held: selects the union of the masks asked for on Window.
        void SelectUnion(XWindow Window) const;

        XDisplay* const m_Display;
        std::atomic<bool> m_Lost{false};
        mutable std::recursive_mutex m_Requests;
        mutable int m_Depth = 0; // of the holder's RequestLocks
        mutable std::mutex m_ListenersLock;
        std::vector<EventListener*> m_Listeners;
        // Under m_Requests: the event masks that each selection asks for, by window. A
        // client has one mask on a window, which every user of the connection shares.
        mutable std::vector<std::pair<XWindow, long>> m_Selected;
    };

    // Holds the connection for one thread's group of requests; other threads wait. Nests.
    class RequestLock
    {
    public:
        explicit RequestLock(const Connection& Server);
        ~RequestLock();
        RequestLock(const RequestLock&) = delete;
        RequestLock& operator=(const RequestLock&) = delete;

    private:
        const Connection& m_Server;
    };

    // Events of one window that one user of the connection asks for, while it lives: the
    // server is asked for the union of what every user asks for there. Made and ended
    // inside the user's ErrorTrap, which sees a window that has gone.
    class InputSelection
    {
    public:
        InputSelection() = default;
        InputSelection(const Connection& Server, XWindow Window, long Mask);
        ~InputSelection();
        InputSelection(InputSelection&& Other) noexcept;
        InputSelection& operator=(InputSelection&& Other) noexcept;

    private:
        void Release();

        const Connection* m_Server = nullptr;
        XWindow m_Window = 0;
        long m_Mask = 0;
    };

    // Collects the errors of the requests this thread makes on one connection while the
    // trap lives, and holds the connection meanwhile. Traps nest; an error goes to the
    // innermost trap that covers its request.
    class ErrorTrap
    {
    public:
        explicit ErrorTrap(const Connection& Connection);
        ~ErrorTrap();
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;

        // Waits until the server has handled every request made so far (one round trip);
        // true when none of the trap's requests failed and the connection is still there.
        bool Sync();
        // Without waiting: the failures known so far (those of requests whose reply came).
        bool Failed() const { return m_ErrorCode != 0 || m_Connection.IsLost(); }
        // The error code of the first failed request (BadWindow, BadMatch, ...); 0 when none.
        unsigned char ErrorCode() const { return m_ErrorCode; }

        // For the process-wide handler: takes the error when it belongs to a trap of this
        // thread.
        static bool Record(XDisplay* Display, const XErrorEvent& Error);

    private:
        const Connection& m_Connection;
        const RequestLock m_Held; // before the first serial is read
        const unsigned long m_FirstSerial;
        unsigned char m_ErrorCode = 0;
        ErrorTrap* const m_Outer;
    };
} // namespace Standin::Desktop::X11
