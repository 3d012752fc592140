#include "process_watch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace DebugView
{
    namespace
    {
        int OpenProcessDescriptor(pid_t ProcessId)
        {
            return static_cast<int>(syscall(SYS_pidfd_open, ProcessId, 0));
        }
    } // namespace

    ProcessWatch::ProcessWatch(pid_t ProcessId, int ProcessDescriptor, bool Child)
        : m_ProcessId(ProcessId), m_ProcessDescriptor(ProcessDescriptor), m_Child(Child)
    {
    }

    ProcessWatch::ProcessWatch(ProcessWatch&& Other) noexcept
        : m_ProcessId(Other.m_ProcessId), m_ProcessDescriptor(Other.m_ProcessDescriptor), m_Child(Other.m_Child),
          m_Ended(Other.m_Ended), m_ExitStatus(Other.m_ExitStatus)
    {
        Other.m_ProcessDescriptor = -1;
    }

    ProcessWatch::~ProcessWatch()
    {
        if (m_ProcessDescriptor >= 0)
            close(m_ProcessDescriptor);
    }

    ProcessWatch ProcessWatch::Existing(pid_t ProcessId)
    {
        const int Descriptor = OpenProcessDescriptor(ProcessId);
        if (Descriptor < 0)
            throw std::runtime_error("no process " + std::to_string(ProcessId) + ": " + std::strerror(errno));
        return ProcessWatch(ProcessId, Descriptor, false);
    }

    ProcessWatch ProcessWatch::Start(const std::vector<std::string>& Program)
    {
        std::vector<char*> Arguments;
        for (const std::string& Argument : Program)
            Arguments.push_back(const_cast<char*>(Argument.c_str()));
        Arguments.push_back(nullptr);
        pid_t ProcessId = 0;
        const int Error = posix_spawnp(&ProcessId, Arguments[0], nullptr, nullptr, Arguments.data(), environ);
        if (Error != 0)
            throw std::runtime_error("cannot run " + Program[0] + ": " + std::strerror(Error));
        // A child stays a zombie until it is reaped, so its descriptor is always valid.
        return ProcessWatch(ProcessId, OpenProcessDescriptor(ProcessId), true);
    }

    bool ProcessWatch::HasEnded()
    {
        if (m_Ended)
            return true;
        if (m_ProcessDescriptor >= 0)
        {
            pollfd Poll{m_ProcessDescriptor, POLLIN, 0};
            if (poll(&Poll, 1, 0) != 1)
                return false;
        }
        else if (!m_Child && kill(m_ProcessId, 0) == 0)
        {
            return false;
        }
        if (m_Child)
        {
            int Status = 0;
            const pid_t Reaped = waitpid(m_ProcessId, &Status, m_ProcessDescriptor >= 0 ? 0 : WNOHANG);
            if (Reaped == 0)
                return false;
            if (Reaped == m_ProcessId)
                m_ExitStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        }
        m_Ended = true;
        return true;
    }

    void ProcessWatch::Signal(int Number) const
    {
        if (!m_Ended)
            kill(m_ProcessId, Number);
    }
} // namespace DebugView
