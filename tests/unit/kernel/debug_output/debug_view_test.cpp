// DebugView shows the strings of other processes: one it watches by process id, and one
// it starts itself, which is how command-line tests read a program's debug output.
#include "kernel/debug_output/utf8.h"

#include <standin/testing/debug_output.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef DEBUG_VIEWER_EXECUTABLE

// POSIX leaves declaring environ to the program that uses it. Start passes it to posix_spawn so
// that the viewer runs with this process's environment.
extern char** environ;

namespace
{
    // The writing child and the expected text both use this function, so they cannot drift apart.
    // NumberedString(7) gives "numbered string 7" with its line end, which makes the expected file
    // a plain concatenation.
    std::string NumberedString(int Index) { return "numbered string " + std::to_string(Index) + "\n"; }
    constexpr int NumberedStrings = 100;

    // Starts a program with its standard output and standard error on pipes.
    struct Started
    {
        // The -1 defaults are what a failed Start returns, so a caller checks ProcessId before it
        // uses the pipes.
        pid_t ProcessId = -1;
        int Output = -1;
        int Error = -1;
    };

    // Arguments[0] must be a path, because posix_spawn does not search PATH. The caller owns both
    // read ends and must close them, and must reap the process through ExitStatus.
    Started Start(const std::vector<std::string>& Arguments)
    {
        int Output[2], Error[2];
        if (pipe(Output) != 0 || pipe(Error) != 0)
            return {};
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Output[1], 1);
        posix_spawn_file_actions_adddup2(&Actions, Error[1], 2);
        posix_spawn_file_actions_addclose(&Actions, Output[0]);
        posix_spawn_file_actions_addclose(&Actions, Error[0]);
        // Argv borrows the characters of Arguments, which outlive the spawn call. The list must
        // end with a null pointer, as for exec.
        std::vector<char*> Argv;
        for (const std::string& Argument : Arguments)
            Argv.push_back(const_cast<char*>(Argument.c_str()));
        Argv.push_back(nullptr);
        Started Result;
        // posix_spawn returns an error number and leaves the process id unspecified on failure, so
        // the id is put back to -1 here.
        if (posix_spawn(&Result.ProcessId, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0)
            Result.ProcessId = -1;
        posix_spawn_file_actions_destroy(&Actions);
        // The parent has to drop its copies of the write ends. While one stayed open, ReadAll
        // would never see the end of the file and would block.
        close(Output[1]);
        close(Error[1]);
        Result.Output = Output[0];
        Result.Error = Error[0];
        return Result;
    }

    // Reading one byte at a time leaves everything after the line end in the pipe for a later
    // reader. The line comes back without its line end, and a closed pipe ends it early.
    std::string ReadLine(int File)
    {
        std::string Line;
        char Character;
        while (read(File, &Character, 1) == 1 && Character != '\n')
            Line += Character;
        return Line;
    }

    // Returns once every write end is closed, which includes copies inherited by programs that the
    // started one launched itself.
    std::string ReadAll(int File)
    {
        std::string Text;
        char Buffer[4096];
        ssize_t Read;
        while ((Read = read(File, Buffer, sizeof(Buffer))) > 0)
            Text.append(Buffer, static_cast<size_t>(Read));
        return Text;
    }

    // An exit status lies in 0 to 255, so -1 cannot be mistaken for one. The wait also reaps the
    // process, so this works once per process.
    int ExitStatus(pid_t ProcessId)
    {
        int Status = 0;
        if (waitpid(ProcessId, &Status, 0) != ProcessId || !WIFEXITED(Status))
            return -1;
        return WEXITSTATUS(Status);
    }
} // namespace

// Run by the test below as a child of DebugView; on its own it checks its strings too.
TEST(DebugViewChild, WritesNumberedStrings)
{
    Standin::Testing::DebugOutputCapture Capture;
    for (int Index = 0; Index < NumberedStrings; ++Index)
        OutputDebugStringA(NumberedString(Index).c_str());
    EXPECT_EQ(Capture.TakeLines().size(), size_t(NumberedStrings));
}

TEST(DebugView, StartedProgramsStringsGoToTheOutputFileAndItsStatusIsTheViewers)
{
    // The link resolves to this test binary, so the viewer starts the same program again, filtered
    // down to the one child test.
    const std::string Executable = std::filesystem::read_symlink("/proc/self/exe").string();
    // The process id in the name keeps test runs that share the temporary directory apart.
    const std::string OutputFile =
        (std::filesystem::temp_directory_path() / ("debug-view-" + std::to_string(getpid()) + ".txt")).string();
    const Started Viewer = Start({DEBUG_VIEWER_EXECUTABLE, "--raw", "--output", OutputFile, "--", Executable,
                                  "--gtest_filter=DebugViewChild.WritesNumberedStrings"});
    ASSERT_GT(Viewer.ProcessId, 0);
    // The output is drained before the wait. A viewer blocked on a full pipe would never exit, and
    // the wait would not return.
    const std::string ChildOutput = ReadAll(Viewer.Output); // the program's own console output
    close(Viewer.Output);
    close(Viewer.Error);
    EXPECT_EQ(ExitStatus(Viewer.ProcessId), 0) << ChildOutput;

    std::ifstream File(OutputFile);
    std::stringstream Shown;
    Shown << File.rdbuf();
    std::filesystem::remove(OutputFile);
    std::string Expected;
    for (int Index = 0; Index < NumberedStrings; ++Index)
        Expected += NumberedString(Index);
    EXPECT_EQ(Shown.str(), Expected) << "the program's strings, all of them and only them, in order";
    EXPECT_NE(ChildOutput.find("[  PASSED  ] 1 test"), std::string::npos) << "the program's console stays its own";
}

TEST(DebugView, WatchedProcessesStringsFromSeveralThreadsAreShownWholeUntilItEnds)
{
    // This pipe is a gate. The viewer needs the child's process id to start, yet the child must
    // not write before the viewer listens, so the child blocks until it receives one byte.
    int Go[2];
    ASSERT_EQ(pipe(Go), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0)
    {
        // With its own write end open, the child could never see the end of this pipe. A read that
        // brings no byte ends the child with status 3.
        close(Go[1]);
        char Byte;
        if (read(Go[0], &Byte, 1) != 1)
            _exit(3);
        std::vector<std::thread> Writers;
        for (int Thread = 0; Thread < 4; ++Thread)
            Writers.emplace_back([Thread] {
                for (int Index = 0; Index < 50; ++Index)
                {
                    const std::string Text = "thread " + std::to_string(Thread) + " string " + std::to_string(Index);
                    // Odd threads write wide strings and even ones narrow UTF-8. Both end in the
                    // same accented letter, so the viewer must show identical bytes for either
                    // kind.
                    if (Thread % 2)
                        OutputDebugStringW(Standin::Utf8::ToWide(Text + " \u00FC\n").c_str());
                    else
                        OutputDebugStringA((Text + " \xC3\xBC\n").c_str());
                }
            });
        for (std::thread& Writer : Writers)
            Writer.join();
        // _exit skips the exit handlers and the test framework state copied by fork. The threads
        // are joined first because it would end them in mid-string.
        _exit(0);
    }
    close(Go[0]);

    const std::string ChildId = std::to_string(Child);
    const Started Viewer = Start({DEBUG_VIEWER_EXECUTABLE, "--pid", ChildId, "--until-exit", ChildId, "--ready"});
    ASSERT_GT(Viewer.ProcessId, 0);
    EXPECT_EQ(ReadLine(Viewer.Error), "DebugView: listening");
    const char Byte = 1;
    ASSERT_EQ(write(Go[1], &Byte, 1), 1) << "the child is released only once the viewer listens";
    close(Go[1]);

    // The viewer has to notice the child's end before the child is reaped below. Until then the
    // child's process id cannot be given to another process.
    const std::string Shown = ReadAll(Viewer.Output);
    close(Viewer.Output);
    close(Viewer.Error);
    EXPECT_EQ(ExitStatus(Child), 0);
    EXPECT_EQ(ExitStatus(Viewer.ProcessId), 0) << "the viewer stops when the watched process has ended";

    // Threads interleave freely, so the 4 * 50 = 200 lines are compared as a set. A set would hide
    // repeats, which is why the insertion below checks for them.
    std::set<std::string> Expected;
    for (int Thread = 0; Thread < 4; ++Thread)
        for (int Index = 0; Index < 50; ++Index)
            Expected.insert("[" + ChildId + "] thread " + std::to_string(Thread) + " string " + std::to_string(Index) +
                            " \xC3\xBC");
    std::set<std::string> Lines;
    std::istringstream Stream(Shown);
    for (std::string Line; std::getline(Stream, Line);)
        EXPECT_TRUE(Lines.insert(Line).second) << "shown twice: " << Line;
    EXPECT_EQ(Lines, Expected);
}

TEST(DebugView, StopsAfterTheTimeoutWithItsOwnStatus)
{
    // A process id that no writer has: nothing is shown, the timeout ends the wait.
    const Started Viewer = Start({DEBUG_VIEWER_EXECUTABLE, "--pid", "0", "--timeout", "50"});
    ASSERT_GT(Viewer.ProcessId, 0);
    EXPECT_EQ(ReadAll(Viewer.Output), "");
    close(Viewer.Output);
    close(Viewer.Error);
    // The viewer started no program here, so 124 is a status of its own that tells a timeout from
    // a normal end.
    EXPECT_EQ(ExitStatus(Viewer.ProcessId), 124);
}

TEST(DebugView, BadOptionsAreRefusedWithTheUsage)
{
    const Started Viewer = Start({DEBUG_VIEWER_EXECUTABLE, "--count", "many"});
    ASSERT_GT(Viewer.ProcessId, 0);
    const std::string Error = ReadAll(Viewer.Error);
    close(Viewer.Output);
    close(Viewer.Error);
    EXPECT_EQ(ExitStatus(Viewer.ProcessId), 2);
    EXPECT_NE(Error.find("--count needs a number"), std::string::npos) << Error;
    EXPECT_NE(Error.find("Usage: DebugView"), std::string::npos) << Error;
}

#endif
