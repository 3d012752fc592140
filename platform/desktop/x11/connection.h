// A connection to the X server, and the trapping of protocol errors on it. Xlib reports a
// failed request to one process-wide handler and, by default, ends the process; here the
// handler hands the error to the ErrorTrap that the failing thread holds on that
// connection, and a lost server marks its connections lost instead of exiting.
//
// A connection is used by one thread at a time: the shared connection under its owner's
// lock, a frame source's own connection by the source's thread only. So the errors that a
// thread reads off a connection are those of its own requests.
#pragma once

#include "desktop/x11/xlib.h"

#include <atomic>
#include <memory>
#include <string>

namespace Standin::Desktop::X11
{
    class Connection
    {
    public:
        // A connection of its own to the server at DisplayName; null when no server answers.
        static std::unique_ptr<Connection> Open(const std::string& DisplayName);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        XDisplay* Display() const { return m_Display; }
        XWindow Root() const { return DefaultRootWindow(m_Display); }
        // The server is gone: a read or write on the connection failed. Requests after that
        // fail at once and nothing more arrives.
        bool IsLost() const { return m_Lost.load(std::memory_order_acquire); }

    private:
        explicit Connection(XDisplay* Display);
        static void OnLost(XDisplay* Display, void* Self);

        XDisplay* const m_Display;
        std::atomic<bool> m_Lost{false};
    };

    // Collects the errors of the requests this thread makes on one connection while the
    // trap lives. Traps nest; an error goes to the innermost trap that covers its request.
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
        const unsigned long m_FirstSerial;
        unsigned char m_ErrorCode = 0;
        ErrorTrap* const m_Outer;
    };
} // namespace Standin::Desktop::X11
