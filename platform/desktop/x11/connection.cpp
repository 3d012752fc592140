/*
 * Shares one X connection among threads and sorts out what comes back on it. A thread takes the
 * connection with a RequestLock or an ErrorTrap, makes its requests, and the outermost release
 * hands queued events to the listeners. Protocol errors reach a process-wide handler, which
 * searches the current thread's chain of traps for a matching connection and serial, and traces an
 * error that fits none. A lost server sets a flag, which is checked here before further traffic,
 * and notifies the listeners.
 */
#include "desktop/x11/connection.h"

#include "desktop/x11/display_lock.h"
#include "desktop/x11/trace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace Standin::Desktop::X11
{
    namespace
    {
        // Head of this thread's chain of traps, linked through m_Outer. Being per thread, it needs
        // no lock.
        thread_local ErrorTrap* t_InnermostTrap = nullptr;

        std::string Describe(XDisplay* Display, const XErrorEvent& Error)
        {
            char Text[128] = {};
            XGetErrorText(Display, Error.error_code, Text, sizeof(Text));
            char Line[256] = {};
            std::snprintf(Line, sizeof(Line), "X error %u (%s) of request %u.%u on resource 0x%lX", Error.error_code, Text,
                          Error.request_code, Error.minor_code, Error.resourceid);
            return Line;
        }

        int OnProtocolError(XDisplay* Display, XErrorEvent* Error)
        {
            if (!ErrorTrap::Record(Display, *Error))
            {
                Trace(Describe(Display, *Error) + " outside any capture step; ignored");
            }
            return 0;
        }

        // Returning lets Xlib go on to the connection's own exit handler (OnLost).
        int OnIoError(XDisplay* Display)
        {
            Trace(std::string("the connection to the X server ") + DisplayString(Display) + " is lost");
            return 0;
        }

        // Must run before any other Xlib call, since XInitThreads has to come first; both handlers
        // are process-wide, so once is enough for all connections.
        void InitializeXlib()
        {
            static std::once_flag Once;
            std::call_once(Once, [] {
                // A connection is used from several threads (one group of requests at a time,
                // under its RequestLock); Xlib's own locking guards its internals as well, and
                // its user-level lock is what a lost connection's calls give back.
                XInitThreads();
                XSetErrorHandler(OnProtocolError);
                XSetIOErrorHandler(OnIoError);
            });
        }
    } // namespace

    std::unique_ptr<Connection> Connection::Open(const std::string& DisplayName)
    {
        InitializeXlib();
        XDisplay* Display = XOpenDisplay(DisplayName.c_str());
        if (Display == nullptr)
        {
            return nullptr;
        }
        std::unique_ptr<Connection> Opened(new Connection(Display));
        // Xlib keeps this raw pointer for OnLost, so the object must stay at its address; it is on
        // the heap and cannot be copied.
        XSetIOErrorExitHandler(Display, &Connection::OnLost, Opened.get());
        return Opened;
    }

    Connection::Connection(XDisplay* Display) : m_Display(Display)
    {
    }

    Connection::~Connection()
    {
        // Also after a lost server: Xlib then only frees its side.
        XCloseDisplay(m_Display);
    }

    void Connection::OnLost(XDisplay* Display, void* Self)
    {
        Connection& Lost = *static_cast<Connection*>(Self);
        // Set before the listeners are told, so one that checks IsLost() in response already sees
        // true.
        Lost.m_Lost.store(true, std::memory_order_release);
        {
            // Waiting listeners (frame sources) wake and find the server gone.
            std::lock_guard Lock(Lost.m_ListenersLock);
            for (EventListener* Listener : Lost.m_Listeners)
            {
                Listener->OnLost();
            }
        }
        // Xlib expects the process to end here; it goes on, with the connection's lock as
        // the call that saw the loss holds it.
        RestoreLockAfterIoError(Display);
    }

    void Connection::Listen(EventListener& Listener)
    {
        std::lock_guard Lock(m_ListenersLock);
        m_Listeners.push_back(&Listener);
    }

    // Once this returns, Listener gets no further calls, and one in progress has finished, so it
    // may be destroyed. Calling it from within OnEvent or OnLost would deadlock, as
    // m_ListenersLock is held there and is not recursive.
    void Connection::Forget(EventListener& Listener)
    {
        std::lock_guard Lock(m_ListenersLock);
        std::erase(m_Listeners, &Listener);
    }

    void Connection::ReadEvents() const
    {
        // Letting go reads and delivers.
        RequestLock Held(*this);
    }

    void Connection::Acquire() const
    {
        m_Requests.lock();
        // Changed only with m_Requests held, so a plain int will do. A trap inside a RequestLock
        // makes it 2; ending the trap brings it back to 1 without delivering, and the outer
        // release delivers.
        ++m_Depth;
    }

    void Connection::Release() const
    {
        if (m_Depth == 1)
        {
            // The group's requests go out, and what the server has sent meanwhile (events,
            // other groups' late errors) is read before another thread may wait on the
            // socket for it.
            if (!IsLost())
            {
                XPending(m_Display);
            }
            Deliver();
        }
        --m_Depth;
        m_Requests.unlock();
    }

    void Connection::Deliver() const
    {
        // QueuedAlready counts without touching the socket, so this also works on a lost
        // connection and hands out what was read before the loss.
        if (XEventsQueued(m_Display, QueuedAlready) == 0)
        {
            return;
        }
        std::lock_guard Lock(m_ListenersLock);
        // XNextEvent blocks on an empty queue, so the count is checked before each call.
        while (XEventsQueued(m_Display, QueuedAlready) > 0)
        {
            XEvent Event = {};
            XNextEvent(m_Display, &Event);
            for (EventListener* Listener : m_Listeners)
            {
                Listener->OnEvent(Event);
            }
        }
    }

    void Connection::SelectUnion(XWindow Window) const
    {
        // XSelectInput replaces the client's whole mask on a window, so it is rebuilt from all
        // entries. Masks 1 and 4 give 5; when the second ends, 1 is selected again, and with no
        // entry left 0 turns events off.
        long Mask = 0;
        for (const auto& [Selected, Events] : m_Selected)
        {
            if (Selected == Window)
            {
                Mask |= Events;
            }
        }
        if (!IsLost())
        {
            XSelectInput(m_Display, Window, Mask);
        }
    }

    RequestLock::RequestLock(const Connection& Server) : m_Server(Server)
    {
        m_Server.Acquire();
    }

    RequestLock::~RequestLock()
    {
        m_Server.Release();
    }

    InputSelection::InputSelection(const Connection& Server, XWindow Window, long Mask)
        : m_Server(&Server), m_Window(Window), m_Mask(Mask)
    {
        RequestLock Held(Server);
        Server.m_Selected.emplace_back(Window, Mask);
        Server.SelectUnion(Window);
    }

    InputSelection::~InputSelection()
    {
        Release();
    }

    // A null m_Server marks the moved-from selection as empty, so its destructor releases nothing.
    InputSelection::InputSelection(InputSelection&& Other) noexcept
        : m_Server(std::exchange(Other.m_Server, nullptr)), m_Window(Other.m_Window), m_Mask(Other.m_Mask)
    {
    }

    InputSelection& InputSelection::operator=(InputSelection&& Other) noexcept
    {
        // Without this check, assigning to itself would release the selection and leave it empty.
        if (this != &Other)
        {
            Release();
            m_Server = std::exchange(Other.m_Server, nullptr);
            m_Window = Other.m_Window;
            m_Mask = Other.m_Mask;
        }
        return *this;
    }

    void InputSelection::Release()
    {
        if (m_Server == nullptr)
        {
            return;
        }
        RequestLock Held(*m_Server);
        auto& Selected = m_Server->m_Selected;
        // Removes a single entry: two users with the same window and mask have two equal ones, and
        // the other must go on counting. Which of them goes makes no difference.
        const auto Mine = std::find(Selected.begin(), Selected.end(), std::pair<XWindow, long>(m_Window, m_Mask));
        if (Mine != Selected.end())
        {
            Selected.erase(Mine);
        }
        m_Server->SelectUnion(m_Window);
        m_Server = nullptr;
    }

    // m_Held is declared before m_FirstSerial and so is initialized first; otherwise another
    // thread could make requests after the serial is read, and their errors would count as this
    // trap's.
    ErrorTrap::ErrorTrap(const Connection& Connection)
        : m_Connection(Connection), m_Held(Connection), m_FirstSerial(NextRequest(Connection.Display())), m_Outer(t_InnermostTrap)
    {
        t_InnermostTrap = this;
    }

    ErrorTrap::~ErrorTrap()
    {
        // Traps must end in reverse order of creation, on their own thread. This runs before
        // m_Held lets go, so an error first read during that release no longer finds this trap;
        // call Sync() earlier to catch it.
        t_InnermostTrap = m_Outer;
    }

    bool ErrorTrap::Sync()
    {
        if (!m_Connection.IsLost())
        {
            // False keeps the queued events, which the listeners are still to receive.
            XSync(m_Connection.Display(), False);
        }
        return !Failed();
    }

    bool ErrorTrap::Record(XDisplay* Display, const XErrorEvent& Error)
    {
        // From the innermost outwards. With first serials 100 (outer) and 110 (inner) on one
        // connection, an error of request 105 passes the inner trap and lands in the outer; one of
        // request 95 fits neither.
        for (ErrorTrap* Trap = t_InnermostTrap; Trap != nullptr; Trap = Trap->m_Outer)
        {
            if (Trap->m_Connection.Display() == Display && Error.serial >= Trap->m_FirstSerial)
            {
                // Later errors are still taken, so they are not traced, but the first code is
                // kept.
                if (Trap->m_ErrorCode == 0)
                {
                    Trap->m_ErrorCode = Error.error_code;
                }
                return true;
            }
        }
        return false;
    }
} // namespace Standin::Desktop::X11
