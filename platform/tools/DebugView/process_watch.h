// The process whose end stops DebugView: one it started, or any other by process id.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace DebugView
{
    class ProcessWatch
    {
    public:
        // Watches an existing process; throws std::runtime_error when there is none.
        static ProcessWatch Existing(pid_t ProcessId);
        // Starts Program (searched in PATH) with this process's streams and watches it.
        static ProcessWatch Start(const std::vector<std::string>& Program);

        ProcessWatch(ProcessWatch&& Other) noexcept;
        ~ProcessWatch();

        pid_t ProcessId() const { return m_ProcessId; }
        // True once the process has ended; a started one is then reaped.
        bool HasEnded();
        // A started process's exit status as a shell reports it (128 + signal when killed).
        std::optional<int> ExitStatus() const { return m_ExitStatus; }
        void Signal(int Number) const;

    private:
        ProcessWatch(pid_t ProcessId, int ProcessDescriptor, bool Child);

        pid_t m_ProcessId;
        int m_ProcessDescriptor; // pidfd, readable once the process has ended
        bool m_Child;
        bool m_Ended = false;
        std::optional<int> m_ExitStatus;
    };
} // namespace DebugView
