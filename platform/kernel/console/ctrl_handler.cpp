// Console control events from signals: SIGINT is CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT,
// SIGHUP CTRL_CLOSE_EVENT, SIGTERM CTRL_SHUTDOWN_EVENT. The signal handler only writes the
// signal number into a pipe; a dispatcher thread reads it and starts a new thread for each
// arrival, which runs the handlers newest first until one returns TRUE. When none does,
// the signal's default action ends the process.
#include <windows.h>

#include "kernel/common/immortal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

    // Written once before the first handler is installed, read by the signal handler.
    volatile sig_atomic_t g_SignalPipe = -1;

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
        // Under m_Lock: the pipe, the dispatcher and the signal handlers, on first use.
        bool Install()
        {
            if (m_Installed)
                return true;
            int Pipe[2];
            if (pipe2(Pipe, O_CLOEXEC) != 0)
                return false;
            fcntl(Pipe[1], F_SETFL, O_NONBLOCK);
            g_SignalPipe = Pipe[1];
            const int ReadEnd = Pipe[0];
            std::thread([this, ReadEnd] { Dispatch(ReadEnd); }).detach();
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

        void Dispatch(int ReadEnd)
        {
            pthread_setname_np(pthread_self(), "ConsoleControl");
            for (;;)
            {
                unsigned char Byte;
                const ssize_t Read = read(ReadEnd, &Byte, 1);
                if (Read == 1)
                    std::thread([this, Signal = int(Byte)] { Deliver(Signal); }).detach();
            }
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
        bool m_IgnoreControlC = false;
    };

    ConsoleControl& TheConsoleControl()
    {
        static Standin::Immortal<ConsoleControl> Instance;
        return Instance.Value;
    }
} // namespace

EXTERN_C BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add)
{
    ConsoleControl& Control = TheConsoleControl();
    if (!HandlerRoutine)
        return Control.IgnoreControlC(Add != FALSE);
    return Add ? Control.Add(HandlerRoutine) : Control.Remove(HandlerRoutine);
}
