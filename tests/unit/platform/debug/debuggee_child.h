// A child process for the debugging tests: forked from the test, it waits at a gate until
// the test has attached to it and opened the gate, then runs its body and exits with the
// body's result.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace DebugTest
{
    class DebuggeeChild
    {
    public:
        explicit DebuggeeChild(const std::function<int()>& Body)
        {
            int Gate[2];
            int Ready[2];
            if (pipe(Gate) != 0)
                return;
            if (pipe(Ready) != 0)
            {
                close(Gate[0]);
                close(Gate[1]);
                return;
            }
            m_ProcessId = fork();
            if (m_ProcessId == 0)
            {
                // A fault the debugger passes on ends the child, whatever handlers a
                // sanitizer installed.
                for (const int Signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
                    signal(Signal, SIG_DFL);
                close(Gate[1]);
                close(Ready[0]);
                (void)!write(Ready[1], "", 1);
                close(Ready[1]);
                char Byte = 0;
                while (read(Gate[0], &Byte, 1) < 0 && errno == EINTR)
                {
                }
                _exit(Body());
            }
            close(Gate[0]);
            m_Gate = Gate[1];
            // A sanitized child starts a thread of its own as fork returns there: once the
            // child runs this code, an attach finds that thread among those already there.
            close(Ready[1]);
            char Byte = 0;
            while (m_ProcessId > 0 && read(Ready[0], &Byte, 1) < 0 && errno == EINTR)
            {
            }
            close(Ready[0]);
        }

        ~DebuggeeChild()
        {
            Open();
            if (m_ProcessId > 0 && waitpid(m_ProcessId, nullptr, WNOHANG) == 0)
            {
                kill(m_ProcessId, SIGKILL);
                waitpid(m_ProcessId, nullptr, 0);
            }
        }

        DebuggeeChild(const DebuggeeChild&) = delete;
        DebuggeeChild& operator=(const DebuggeeChild&) = delete;

        pid_t ProcessId() const { return m_ProcessId; }

        // Lets the body run; the child reads the byte as soon as the debugger lets it run.
        void Open()
        {
            if (m_Gate < 0)
                return;
            const char Byte = 1;
            (void)!write(m_Gate, &Byte, 1);
            close(m_Gate);
            m_Gate = -1;
        }

        // The wait status of a child that was not reaped by its debugger; -1 when it was.
        int Wait()
        {
            int Status = 0;
            return waitpid(m_ProcessId, &Status, 0) == m_ProcessId ? Status : -1;
        }

    private:
        pid_t m_ProcessId = -1;
        int m_Gate = -1;
    };
} // namespace DebugTest
