// IsDebuggerPresent follows the process's tracer.
#include "kernel/debug_output/debugger_presence.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Runs Body in a child process and returns its exit code (-1 when it did not exit).
    template <typename Body>
    int InChild(Body&& Run)
    {
        const pid_t Child = fork();
        if (Child == 0)
            _exit(Run());
        int Status = 0;
        if (Child < 0 || waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status))
            return -1;
        return WEXITSTATUS(Status);
    }

    constexpr int Present = 10;
    constexpr int Absent = 20;
} // namespace

TEST(IsDebuggerPresent, TrueWhileTraced)
{
    // The test process traces its child, as a debugger does.
    const int Result = InChild([] {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            return 1;
        Standin::RefreshDebuggerPresence();
        return IsDebuggerPresent() ? Present : Absent;
    });
    EXPECT_EQ(Result, Present);
}

TEST(IsDebuggerPresent, TracerThatAttachesLaterIsSeenWithoutARefresh)
{
    const int Result = InChild([] {
        if (IsDebuggerPresent())
            return 1;
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            return 2;
        // The cached answer is re-read within milliseconds; ten seconds is only a bound.
        const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < Limit)
            if (IsDebuggerPresent())
                return Present;
        return Absent;
    });
    EXPECT_EQ(Result, Present);
}

TEST(IsDebuggerPresent, FalseWithoutTracer)
{
    // A forked child is not traced, whatever traces this test.
    const int Result = InChild([] {
        Standin::RefreshDebuggerPresence();
        return IsDebuggerPresent() ? Present : Absent;
    });
    EXPECT_EQ(Result, Absent);
}
