// The process entry's console control: control signals wait for its own thread, and a
// program the process starts gets back the signal mask the process started with. Seen
// from outside, through the entry probe.
#include <windows.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

#ifdef ENTRY_PROBE_EXECUTABLE
namespace
{
    constexpr int Generous = 20000; // milliseconds: only a fault waits this long

    std::vector<std::string> ProbeCommand(const std::vector<std::string>& Arguments)
    {
        std::vector<std::string> Line{ENTRY_PROBE_EXECUTABLE};
        Line.insert(Line.end(), Arguments.begin(), Arguments.end());
        return Line;
    }

    sigset_t NoSignals()
    {
        sigset_t Empty;
        sigemptyset(&Empty);
        return Empty;
    }

    // A program (the probe, or what starts it) started with the given signal mask and SIGINT
    // at its default (whatever the test runner ignores), its output read through a pipe
    // while it runs.
    class RunningProbe
    {
    public:
        explicit RunningProbe(std::vector<std::string> Line, const sigset_t& StartMask = NoSignals())
        {
            std::vector<char*> Pointers;
            for (std::string& Argument : Line)
                Pointers.push_back(Argument.data());
            Pointers.push_back(nullptr);
            int Pipe[2];
            if (pipe(Pipe) != 0)
                return;
            posix_spawn_file_actions_t Actions;
            posix_spawn_file_actions_init(&Actions);
            posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
            posix_spawnattr_t Attributes;
            posix_spawnattr_init(&Attributes);
            sigset_t Default;
            sigemptyset(&Default);
            sigaddset(&Default, SIGINT);
            posix_spawnattr_setsigdefault(&Attributes, &Default);
            posix_spawnattr_setsigmask(&Attributes, &StartMask);
            posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
            if (posix_spawn(&m_Id, Line[0].c_str(), &Actions, &Attributes, Pointers.data(), environ) != 0)
                m_Id = -1;
            posix_spawnattr_destroy(&Attributes);
            posix_spawn_file_actions_destroy(&Actions);
            close(Pipe[1]);
            m_Output = Pipe[0];
        }

        ~RunningProbe()
        {
            if (m_Id > 0 && m_Status < 0)
            {
                kill(m_Id, SIGKILL);
                waitpid(m_Id, nullptr, 0);
            }
            if (m_Output >= 0)
                close(m_Output);
        }
        RunningProbe(const RunningProbe&) = delete;
        RunningProbe& operator=(const RunningProbe&) = delete;

        pid_t Id() const
        {
            return m_Id;
        }
        const std::string& Output() const
        {
            return m_Text;
        }

        // Reads until the output holds Text (true), or its end or the time limit comes.
        bool ReadUntil(const std::string& Text, int Milliseconds)
        {
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
            while (m_Text.find(Text) == std::string::npos)
                if (!ReadMore(Deadline))
                    return false;
            return true;
        }

        // Reads the rest of the output and returns the exit status, or -1 when the probe
        // has not ended within the time limit.
        int Finish(int Milliseconds)
        {
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
            while (ReadMore(Deadline))
            {
            }
            int Status = 0;
            while (m_Id > 0 && std::chrono::steady_clock::now() < Deadline)
            {
                if (waitpid(m_Id, &Status, WNOHANG) == m_Id)
                {
                    m_Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
                    break;
                }
                usleep(10000);
            }
            return m_Status;
        }

    private:
        pid_t m_Id = -1;
        int m_Output = -1;
        int m_Status = -1;
        std::string m_Text;

        // One read of what the probe wrote; false at the end of its output or the time limit.
        bool ReadMore(std::chrono::steady_clock::time_point Deadline)
        {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
            pollfd Poll{m_Output, POLLIN, 0};
            if (Left.count() <= 0 || poll(&Poll, 1, static_cast<int>(Left.count())) != 1)
                return false;
            char Chunk[4096];
            const ssize_t Count = read(m_Output, Chunk, sizeof(Chunk));
            if (Count <= 0)
                return false;
            m_Text.append(Chunk, static_cast<size_t>(Count));
            return true;
        }
    };

    // The blocked signals of a status file's SigBlk line.
    unsigned long long BlockedSignals(const std::string& Status)
    {
        const size_t At = Status.find("SigBlk:");
        return At == std::string::npos ? 0 : std::stoull(Status.substr(At + 7), nullptr, 16);
    }

    unsigned long long Bit(int Signal)
    {
        return 1ULL << (Signal - 1);
    }

    std::vector<std::string> ThreadStatuses(pid_t Process)
    {
        std::vector<std::string> Statuses;
        const std::string Tasks = "/proc/" + std::to_string(Process) + "/task";
        if (DIR* Directory = opendir(Tasks.c_str()))
        {
            while (const dirent* Entry = readdir(Directory))
            {
                if (Entry->d_name[0] == '.')
                    continue;
                std::ifstream File(Tasks + "/" + Entry->d_name + "/status");
                Statuses.emplace_back(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
            }
            closedir(Directory);
        }
        return Statuses;
    }
} // namespace

TEST(ProcessEntry, ControlSignalsWaitForTheConsoleControlWhileEveryThreadWaits)
{
    RunningProbe Probe(ProbeCommand({"control"}));
    ASSERT_TRUE(Probe.ReadUntil("waiting\n", Generous)) << "the probe did not start: " << Probe.Output();
    const unsigned long long Control = Bit(SIGINT) | Bit(SIGQUIT) | Bit(SIGHUP) | Bit(SIGTERM);
    const std::vector<std::string> Threads = ThreadStatuses(Probe.Id());
    EXPECT_GE(Threads.size(), 3u) << "the main thread, the waiter and the console control's";
    for (const std::string& Thread : Threads)
        EXPECT_EQ(BlockedSignals(Thread) & Control, Control) << "a thread that a control signal may interrupt:\n" << Thread;

    ASSERT_EQ(kill(Probe.Id(), SIGINT), 0);
    EXPECT_TRUE(Probe.ReadUntil("handled 0\n", Generous)) << "no CTRL_C_EVENT reached the handler: " << Probe.Output();
    EXPECT_EQ(Probe.Finish(Generous), 0) << Probe.Output();
}

TEST(ProcessEntry, AStartedProgramHasTheSignalMaskItsParentStartedWith)
{
    sigset_t Start;
    sigemptyset(&Start);
    sigaddset(&Start, SIGUSR2);
    RunningProbe Probe(ProbeCommand({"start", "grep SigBlk /proc/self/status"}), Start);
    ASSERT_EQ(Probe.Finish(Generous), 0) << Probe.Output();
    EXPECT_EQ(BlockedSignals(Probe.Output()), Bit(SIGUSR2)) << Probe.Output();
}
TEST(ProcessEntry, AProgramStartedWithSigintIgnoredTakesNoControlC)
{
    // The shell ignores SIGINT for the probe it becomes, as a shell does for a background job.
    RunningProbe Probe({"/bin/sh", "-c", "trap '' INT; exec \"$0\" control", ENTRY_PROBE_EXECUTABLE});
    ASSERT_TRUE(Probe.ReadUntil("waiting\n", Generous)) << "the probe did not start: " << Probe.Output();
    ASSERT_EQ(kill(Probe.Id(), SIGINT), 0);
    EXPECT_FALSE(Probe.ReadUntil("handled", 1000)) << "Control-C reached the handler: " << Probe.Output();
    ASSERT_EQ(kill(Probe.Id(), SIGTERM), 0);
    EXPECT_TRUE(Probe.ReadUntil("handled " + std::to_string(CTRL_SHUTDOWN_EVENT) + "\n", Generous)) << Probe.Output();
    EXPECT_EQ(Probe.Finish(Generous), 0) << Probe.Output();
    EXPECT_EQ(Probe.Output().find("handled " + std::to_string(CTRL_C_EVENT)), std::string::npos) << Probe.Output();
}
#endif
