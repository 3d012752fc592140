/*
 * Checks process handles against real forked children. Each child blocks on a pipe until the test
 * releases it, so its running state and its end can both be observed without a race. A child is
 * either adopted, after which the process object reaps it, or only opened by its id, and then the
 * test has to reap it. A test that waits for a child to end must release it first, as the child
 * otherwise stays blocked. Further tests cover refused opens and the mapping of exit codes to exit
 * statuses.
 */
#include "kernel_test_support.h"

#include <standin/process_object.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

using namespace KernelTest;

namespace
{
    // A forked child that waits until the test closes its pipe, then ends as told. The
    // child only makes async-signal-safe calls.
    class Child
    {
    public:
        enum class Ending
        {
            Exit,
            Crash,
            Sleep
        };

        Child(Ending How, int ExitStatus = 0)
        {
            int Pipe[2];
            // If the pipe fails, m_Pid and m_Release stay -1 and the destructor has nothing to
            // close or end.
            if (pipe(Pipe) != 0)
                return;
            m_Pid = fork();
            if (m_Pid == 0)
            {
                // The child inherits a copy of the write end. While that copy is open, read cannot
                // report the end of file, and Release would have no effect.
                close(Pipe[1]);
                char Byte;
                while (read(Pipe[0], &Byte, 1) > 0)
                {
                }
                if (How == Ending::Crash)
                {
                    signal(SIGSEGV, SIG_DFL); // past a sanitizer's own handler
                    raise(SIGSEGV);
                }
                if (How == Ending::Sleep)
                    for (;;)
                        pause();
                // _exit skips the exit handlers and the unflushed stdio buffers that the fork
                // copied from the test process.
                _exit(ExitStatus);
            }
            close(Pipe[0]);
            m_Release = Pipe[1];
        }

        // Ends a child that nobody has reaped yet. The test for m_Pid > 0 matters because kill
        // with -1 signals every process the caller may signal, and m_Reaped matters because the id
        // of a reaped child may already belong to another process.
        ~Child()
        {
            Release();
            if (m_Pid > 0 && !m_Reaped)
            {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, nullptr, 0);
            }
        }

        pid_t Pid() const { return m_Pid; }

        // Closing the parent's write end makes the child's read return 0, which lets it go on. The
        // -1 stored afterwards turns a second call, such as the destructor's, into a no-op.
        void Release()
        {
            if (m_Release >= 0)
                close(m_Release);
            m_Release = -1;
        }

        // For children that no process object reaps.
        void Reap()
        {
            waitpid(m_Pid, nullptr, 0);
            m_Reaped = true;
        }

        void Reaped() { m_Reaped = true; }

    private:
        pid_t m_Pid = -1;
        int m_Release = -1;
        bool m_Reaped = false;
    };

    DWORD ExitCodeOf(HANDLE Process)
    {
        // No test expects this value, so a Code that was left untouched stands out.
        DWORD Code = 0xDEADBEEF;
        EXPECT_TRUE(GetExitCodeProcess(Process, &Code));
        return Code;
    }

    // Gives an empty handle if the adoption yields no object. Once Reaped is called, the
    // destructor of Child neither kills the process nor waits for it.
    UniqueHandle Adopt(Child& Process)
    {
        auto Object = Standin::AdoptChildProcess(Process.Pid());
        Process.Reaped(); // the object reaps it from now on
        return UniqueHandle(Object ? Standin::InsertHandle(Object) : nullptr);
    }

    struct EndingCase
    {
        const char* Name;
        Child::Ending How;
        int ExitStatus;
        DWORD ExitCode;
    };

    class ChildEndings : public testing::TestWithParam<EndingCase>
    {
    };

    TEST_P(ChildEndings, AnAdoptedChildIsSignaledAtItsEndWithItsExitCode)
    {
        const EndingCase Case = GetParam();
        Child Process(Case.How, Case.ExitStatus);
        UniqueHandle Handle = Adopt(Process);
        ASSERT_TRUE(Handle);
        EXPECT_EQ(GetProcessId(Handle.get()), DWORD(Process.Pid()));
        // The child is still held at its pipe, so this check and the next cannot race with its
        // end.
        EXPECT_EQ(WaitForSingleObject(Handle.get(), 0), WAIT_TIMEOUT) << "a running child is signaled";
        EXPECT_EQ(ExitCodeOf(Handle.get()), DWORD(STILL_ACTIVE));
        Process.Release();
        ASSERT_EQ(WaitForSingleObject(Handle.get(), Generous), WAIT_OBJECT_0) << Case.Name;
        EXPECT_EQ(ExitCodeOf(Handle.get()), Case.ExitCode) << Case.Name;
    }

    // The crash case never uses its status of 0: the signal ends the child before _exit, and the
    // handle reports the Windows code for such a fault.
    INSTANTIATE_TEST_SUITE_P(Cases, ChildEndings,
                             testing::Values(EndingCase{"exit 0", Child::Ending::Exit, 0, 0},
                                             EndingCase{"exit 7", Child::Ending::Exit, 7, 7},
                                             EndingCase{"SIGSEGV", Child::Ending::Crash, 0, EXCEPTION_ACCESS_VIOLATION}),
                             CaseName());

    TEST(Processes, TerminateProcessEndsAChildWithTheGivenCode)
    {
        Child Process(Child::Ending::Sleep);
        UniqueHandle Handle = Adopt(Process);
        // After the release the child stays in pause and never reaches _exit, so the 42 can come
        // only from TerminateProcess.
        Process.Release();
        ASSERT_TRUE(TerminateProcess(Handle.get(), 42));
        ASSERT_EQ(WaitForSingleObject(Handle.get(), Generous), WAIT_OBJECT_0);
        EXPECT_EQ(ExitCodeOf(Handle.get()), 42u);
        // The last error is cleared so that the code checked below must have been set by the
        // second call.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(TerminateProcess(Handle.get(), 1)) << "an ended process was terminated again";
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }

    TEST(Processes, OpenProcessWaitsOnAProcessThatIsNotAdopted)
    {
        Child Process(Child::Ending::Exit, 3);
        UniqueHandle Handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(Process.Pid())));
        ASSERT_TRUE(Handle);
        EXPECT_EQ(GetProcessId(Handle.get()), DWORD(Process.Pid()));
        EXPECT_EQ(ExitCodeOf(Handle.get()), DWORD(STILL_ACTIVE));
        Process.Release();
        ASSERT_EQ(WaitForSingleObject(Handle.get(), Generous), WAIT_OBJECT_0);
        // Read from /proc while the child is a zombie that the test has not reaped.
        EXPECT_EQ(ExitCodeOf(Handle.get()), 3u);
        // Reaping comes last, because the child's entry in /proc disappears with it.
        Process.Reap();
    }

    TEST(Processes, OpenProcessOfAnAdoptedChildSharesItsObject)
    {
        Child Process(Child::Ending::Exit, 9);
        UniqueHandle Adopted = Adopt(Process);
        // The wait and the exit code go through this second handle, while the adopted object is
        // the one that reaps the child.
        UniqueHandle Opened(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(Process.Pid())));
        ASSERT_TRUE(Opened);
        Process.Release();
        ASSERT_EQ(WaitForSingleObject(Opened.get(), Generous), WAIT_OBJECT_0);
        EXPECT_EQ(ExitCodeOf(Opened.get()), 9u);
    }

    TEST(Processes, OpenProcessOfThisProcessNamesTheCurrentProcess)
    {
        UniqueHandle Handle(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()));
        ASSERT_TRUE(Handle);
        EXPECT_EQ(GetProcessId(Handle.get()), GetCurrentProcessId());
        EXPECT_EQ(WaitForSingleObject(Handle.get(), 0), WAIT_TIMEOUT);
        HANDLE Duplicate = nullptr;
        EXPECT_TRUE(DuplicateHandle(Handle.get(), GetCurrentThread(), Handle.get(), &Duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
            << "a real handle to this process names the process handles move within";
        CloseHandle(Duplicate);
    }

    TEST(Processes, OpenProcessOfNoProcessFailsWithInvalidParameter)
    {
        std::ifstream PidMax("/proc/sys/kernel/pid_max");
        DWORD Unused = 0;
        // With a pid_max of 32768 the highest id is 32767, so the limit itself names no process.
        PidMax >> Unused; // process ids are below pid_max
        for (DWORD ProcessId : {0u, Unused})
        {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, ProcessId), nullptr) << "process id " << ProcessId;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << "process id " << ProcessId;
        }
    }

    TEST(Processes, OpenProcessRefusesUnknownAccessRights)
    {
        SetLastError(ERROR_SUCCESS);
        // The id is that of the running test, so the refusal has to come from the access mask.
        EXPECT_EQ(OpenProcess(0x04000000u, FALSE, GetCurrentProcessId()), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }

    // As an unprivileged user, init may be waited on but not read.
    void OpenInitAsAnotherUser()
    {
        // This runs in the death test's own process, because root cannot be regained after setuid.
        // Each _exit code tells which step failed; 10 means the change of user.
        if (getuid() == 0 && setuid(65534) != 0)
            _exit(10);
        HANDLE Limited = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 1);
        if (!Limited)
            _exit(11);
        if (OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 1))
            _exit(12);
        _exit(GetLastError() == ERROR_ACCESS_DENIED ? 0 : 13);
    }

    TEST(Processes, OpenProcessOfAProcessThatMayNotBeInspectedFailsWithAccessDenied)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(OpenInitAsAnotherUser(), testing::ExitedWithCode(0), "")
            << "exit 11: limited open refused, 12: a full open succeeded, 13: another error";
    }

    TEST(Processes, OpenThreadOfAnotherProcessIsSignaledWhenItEnds)
    {
        Child Process(Child::Ending::Exit, 0);
        UniqueHandle Adopted = Adopt(Process);
        // On Linux the id of a process's first thread equals the process id, so the pid serves as
        // a thread id here.
        UniqueHandle Thread(OpenThread(THREAD_GET_CONTEXT | SYNCHRONIZE, FALSE, DWORD(Process.Pid())));
        ASSERT_TRUE(Thread);
        EXPECT_EQ(GetThreadId(Thread.get()), DWORD(Process.Pid()));
        EXPECT_EQ(WaitForSingleObject(Thread.get(), 0), WAIT_TIMEOUT);
        Process.Release();
        EXPECT_EQ(WaitForSingleObject(Thread.get(), Generous), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(Adopted.get(), Generous), WAIT_OBJECT_0);
    }

    TEST(Processes, WaitAnyOnAProcessAndAnEvent)
    {
        Child Process(Child::Ending::Exit, 0);
        UniqueHandle Handle = Adopt(Process);
        UniqueHandle Event = NewEvent(true);
        const HANDLE Handles[] = {Event.get(), Handle.get()};
        EXPECT_EQ(WaitForMultipleObjects(2, Handles, FALSE, 0), WAIT_TIMEOUT);
        Process.Release();
        // The result names index 1, the process, since the event at index 0 is never signaled.
        EXPECT_EQ(WaitForMultipleObjects(2, Handles, FALSE, Generous), WAIT_OBJECT_0 + 1);
    }

    TEST(Processes, ExitStatusOfAnExitCodeNeverHidesAFailure)
    {
        EXPECT_EQ(Standin::ExitStatusOf(0), 0);
        EXPECT_EQ(Standin::ExitStatusOf(3), 3);
        // The low byte of 0x80070005 is 5 and is kept; that of 0x80070100 is 0, so 1 is used
        // instead.
        EXPECT_EQ(Standin::ExitStatusOf(0x80070005u), 5);
        EXPECT_EQ(Standin::ExitStatusOf(0x80070100u), 1) << "a failure whose low byte is 0 exited 0";
    }
} // namespace
