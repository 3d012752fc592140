// Console control events from signals: SIGINT is CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT,
// SIGHUP CTRL_CLOSE_EVENT, SIGTERM CTRL_SHUTDOWN_EVENT. A dispatcher thread starts a new
// thread for each arrival, which runs the handlers newest first until one returns TRUE.
// When none does, the signal's default action ends the process.
//
// The process entry blocks the signals before any other thread exists, so every thread
// inherits the mask and the dispatcher takes them synchronously from a signalfd, instead
// of a handler interrupting a thread at random (a thread of a sanitized build may not even
// run a handler while it sleeps in a system call). A thread that still takes one (in a
// program whose threads were started before the console control was) runs a handler that
// writes the signal number into a pipe, which the dispatcher reads as well.
#include <windows.h>

#include "kernel/common/immortal.h"
#include "kernel/console/control_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    constexpr int ControlSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

    DWORD ControlTypeOf(int Signal)
    {
        switch (Signal)
        {
        case SIGINT: return CTRL_C_EVENT;
        case SIGQUIT: return CTRL_BREAK_EVENT;
        case SIGHUP: return CTRL_CLOSE_EVENT;
        default: return CTRL_SHUTDOWN_EVENT;
        }
    }

    sigset_t ControlSignalSet()
    {
        sigset_t Set;
        sigemptyset(&Set);
        for (int Signal : ControlSignals)
            sigaddset(&Set, Signal);
        return Set;
    }

    // Written once before the first handler is installed, read by the signal handler.
    volatile sig_atomic_t g_SignalPipe = -1;
    // Written once before the process has other threads, read by children after fork.
    sigset_t g_StartMask;
    bool g_StartMaskSaved = false;

    void OnSignal(int Signal)
    {
        const int SavedErrno = errno;
        const unsigned char Byte = static_cast<unsigned char>(Signal);
        // A full pipe drops the arrival: the dispatcher is far behind already.
        [[maybe_unused]] const ssize_t Written = write(g_SignalPipe, &Byte, 1);
        errno = SavedErrno;
    }

    void SetDisposition(int Signal, void (*Handler)(int))
    {
        struct sigaction Action{};
        Action.sa_handler = Handler;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_RESTART;
        sigaction(Signal, &Action, nullptr);
    }

    [[noreturn]] void EndAsSignalWould(int Signal)
    {
        SetDisposition(Signal, SIG_DFL);
        sigset_t Unblocked;
        sigemptyset(&Unblocked);
        sigaddset(&Unblocked, Signal);
        pthread_sigmask(SIG_UNBLOCK, &Unblocked, nullptr);
        raise(Signal);
        _exit(128 + Signal); // only reached if the default action did not end the process
    }

    class ConsoleControl
    {
    public:
        // Blocks the signals in the calling thread for good (the threads it starts inherit
        // that) and starts the dispatcher.
        bool Start()
        {
            std::lock_guard Lock(m_Lock);
            const sigset_t Control = ControlSignalSet();
            sigset_t Previous;
            pthread_sigmask(SIG_BLOCK, &Control, &Previous);
            if (!Install())
            {
                pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
                return false;
            }
            if (!g_StartMaskSaved)
            {
                g_StartMask = Previous;
                g_StartMaskSaved = true;
            }
            return true;
        }

        BOOL Add(PHANDLER_ROUTINE Routine)
        {
            std::lock_guard Lock(m_Lock);
            if (!Install())
            {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            m_Handlers.push_back(Routine);
            return TRUE;
        }

        BOOL Remove(PHANDLER_ROUTINE Routine)
        {
            std::lock_guard Lock(m_Lock);
            auto Found = std::find(m_Handlers.rbegin(), m_Handlers.rend(), Routine);
            if (Found == m_Handlers.rend())
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            m_Handlers.erase(std::next(Found).base());
            return TRUE;
        }

        // Ignoring CTRL+C is SIGINT ignored, which a child process inherits as it inherits
        // the flag on Windows.
        BOOL IgnoreControlC(bool Ignore)
        {
            std::lock_guard Lock(m_Lock);
            m_IgnoreControlC = Ignore;
            SetDisposition(SIGINT, Ignore ? SIG_IGN : (m_Installed ? OnSignal : SIG_DFL));
            return TRUE;
        }

    private:
        // Under m_Lock: the pipe, the signalfd, the dispatcher and the signal handlers, on
        // first use.
        bool Install()
        {
            if (m_Installed)
                return true;
            const sigset_t Control = ControlSignalSet();
            int Pipe[2];
            if (pipe2(Pipe, O_CLOEXEC) != 0)
                return false;
            m_Pipe = Pipe[0];
            m_Signals = signalfd(-1, &Control, SFD_CLOEXEC);
            // The dispatcher starts with the signals blocked: it takes them from the signalfd.
            sigset_t Previous;
            pthread_sigmask(SIG_BLOCK, &Control, &Previous);
            pthread_t Dispatcher;
            const int Started = m_Signals < 0 ? EMFILE : pthread_create(&Dispatcher, nullptr, &Dispatch, this);
            pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
            if (Started != 0)
            {
                if (m_Signals >= 0)
                    close(m_Signals);
                close(Pipe[0]);
                close(Pipe[1]);
                return false;
            }
            pthread_detach(Dispatcher);
            fcntl(Pipe[1], F_SETFL, O_NONBLOCK);
            g_SignalPipe = Pipe[1];
            // A process started with SIGINT ignored was told to ignore CTRL+C.
            struct sigaction Current{};
            sigaction(SIGINT, nullptr, &Current);
            if (Current.sa_handler == SIG_IGN)
                m_IgnoreControlC = true;
            for (int Signal : ControlSignals)
                if (Signal != SIGINT || !m_IgnoreControlC)
                    SetDisposition(Signal, OnSignal);
            m_Installed = true;
            return true;
        }

        // Each arrival that a thread's signal handler took is one event; arrivals of a blocked
        // signal that come before the dispatcher reads the first are one, as the kernel keeps
        // them.
        static void* Dispatch(void* Context)
        {
            auto* Self = static_cast<ConsoleControl*>(Context);
            pthread_setname_np(pthread_self(), "ConsoleControl");
            for (;;)
            {
                pollfd Ready[2] = {{Self->m_Pipe, POLLIN, 0}, {Self->m_Signals, POLLIN, 0}};
                if (poll(Ready, 2, -1) <= 0)
                    continue;
                unsigned char Byte;
                if ((Ready[0].revents & POLLIN) && read(Self->m_Pipe, &Byte, 1) == 1)
                    Self->StartDelivery(Byte);
                signalfd_siginfo Taken;
                if ((Ready[1].revents & POLLIN) && read(Self->m_Signals, &Taken, sizeof(Taken)) == sizeof(Taken))
                    Self->StartDelivery(static_cast<int>(Taken.ssi_signo));
            }
        }

        void StartDelivery(int Signal)
        {
            std::thread([this, Signal] { Deliver(Signal); }).detach();
        }

        void Deliver(int Signal)
        {
            std::vector<PHANDLER_ROUTINE> Handlers;
            {
                std::lock_guard Lock(m_Lock);
                if (Signal == SIGINT && m_IgnoreControlC)
                    return; // ignored after it was already on its way
                Handlers = m_Handlers;
            }
            const DWORD Type = ControlTypeOf(Signal);
            for (auto Handler = Handlers.rbegin(); Handler != Handlers.rend(); ++Handler)
                if ((*Handler)(Type))
                    return;
            EndAsSignalWould(Signal);
        }

        std::mutex m_Lock;
        std::vector<PHANDLER_ROUTINE> m_Handlers; // oldest first
        bool m_Installed = false;
        int m_Pipe = -1;    // read end; the handler writes the other
        int m_Signals = -1; // the signalfd of the blocked signals
        bool m_IgnoreControlC = false;
    };

    ConsoleControl& TheConsoleControl()
    {
        static Standin::Immortal<ConsoleControl> Instance;
        return Instance.Value;
    }
} // namespace

namespace Standin
{
    bool StartConsoleControl()
    {
        return TheConsoleControl().Start();
    }

    void RestoreStartSignalMask()
    {
        if (g_StartMaskSaved)
            pthread_sigmask(SIG_SETMASK, &g_StartMask, nullptr);
    }
} // namespace Standin

EXTERN_C BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add)
{
    ConsoleControl& Control = TheConsoleControl();
    if (!HandlerRoutine)
        return Control.IgnoreControlC(Add != FALSE);
    return Add ? Control.Add(HandlerRoutine) : Control.Remove(HandlerRoutine);
}
