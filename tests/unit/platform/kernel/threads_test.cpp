/*
 * Checks thread creation, ids, exit codes, names and OpenThread where Win32 threads are Linux
 * threads. Several tests share one pattern: HeldRoutine reports through a Gate that it runs,
 * blocks until the test releases it, and ends with a known exit code, so the thread can be queried
 * while it surely runs and again after its end. The Gate lives on the test's stack, so a started
 * thread has to end before the test returns.
 */
#include "kernel_test_support.h"

#include <standin/process_object.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace KernelTest;

namespace
{
    // Both events are manual-reset: once set they stay set, so Release may be set before the
    // thread gets to wait for it.
    struct Gate
    {
        UniqueHandle Started = NewEvent(true);
        UniqueHandle Release = NewEvent(true);
        // Needs no atomic, as it is written before Started is set and read only after a wait for
        // Started.
        DWORD SeenThreadId = 0;
    };

    // The exit code differs from 0 and from STILL_ACTIVE (259), so a test can tell it from both.
    // The wait has a time limit, so the thread ends even if nobody releases it.
    DWORD WINAPI HeldRoutine(LPVOID Parameter)
    {
        auto& Held = *static_cast<Gate*>(Parameter);
        Held.SeenThreadId = GetCurrentThreadId();
        SetEvent(Held.Started.get());
        WaitForSingleObject(Held.Release.get(), Generous);
        return 0x1234;
    }

    // Takes a Win32 thread id straight into /proc, which works because the ids are Linux thread
    // ids. The result is empty if no such thread exists, since the file can't be opened then.
    std::string ThreadName(DWORD ThreadId)
    {
        std::ifstream Comm("/proc/self/task/" + std::to_string(ThreadId) + "/comm");
        std::string Name;
        std::getline(Comm, Name);
        return Name;
    }

    TEST(Threads, CreateThreadRunsTheRoutineAndSignalsItsHandleWithTheExitCode)
    {
        Gate Held;
        DWORD ThreadId = 0;
        UniqueHandle Thread(CreateThread(nullptr, 0, HeldRoutine, &Held, 0, &ThreadId));
        ASSERT_TRUE(Thread);
        ASSERT_EQ(WaitForSingleObject(Held.Started.get(), Generous), WAIT_OBJECT_0) << "the routine did not run";
        EXPECT_EQ(ThreadId, Held.SeenThreadId);
        EXPECT_EQ(GetThreadId(Thread.get()), ThreadId);
        EXPECT_NE(ThreadId, GetCurrentThreadId());

        DWORD ExitCode = 0;
        ASSERT_TRUE(GetExitCodeThread(Thread.get(), &ExitCode));
        // Release isn't set yet, so the thread can't have ended: the query has to succeed with
        // STILL_ACTIVE and the polling wait has to time out.
        EXPECT_EQ(ExitCode, DWORD(STILL_ACTIVE));
        EXPECT_EQ(WaitForSingleObject(Thread.get(), 0), WAIT_TIMEOUT);

        SetEvent(Held.Release.get());
        ASSERT_EQ(WaitForSingleObject(Thread.get(), Generous), WAIT_OBJECT_0) << "the thread's handle was not signaled at its end";
        ASSERT_TRUE(GetExitCodeThread(Thread.get(), &ExitCode));
        EXPECT_EQ(ExitCode, 0x1234u);
    }

    TEST(Threads, AThreadWithAGivenStackSizeRuns)
    {
        Gate Held;
        // Set ahead of the start, so the routine runs straight through without being held.
        SetEvent(Held.Release.get());
        UniqueHandle Thread(CreateThread(nullptr, 256 * 1024, HeldRoutine, &Held, 0, nullptr));
        ASSERT_TRUE(Thread);
        EXPECT_EQ(WaitForSingleObject(Thread.get(), Generous), WAIT_OBJECT_0);
    }

    TEST(Threads, ASuspendedStartIsRefused)
    {
        Gate Held;
        // Clears the last error first, so that a value left by an earlier call can't satisfy the
        // check below.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateThread(nullptr, 0, HeldRoutine, &Held, CREATE_SUSPENDED, nullptr), nullptr);
        EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
    }

    TEST(Threads, IdsAreLinuxIds)
    {
        EXPECT_EQ(GetCurrentThreadId(), DWORD(syscall(SYS_gettid)));
        EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
        // GetCurrentThread gives a pseudo handle, which the queries must resolve to the calling
        // thread.
        EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
        DWORD ExitCode = 0;
        ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &ExitCode));
        EXPECT_EQ(ExitCode, DWORD(STILL_ACTIVE));
        ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &ExitCode));
        EXPECT_EQ(ExitCode, DWORD(STILL_ACTIVE));
    }

    // The event is a valid handle of the wrong kind, so the queries have to check the object's
    // type and not just whether the handle exists.
    TEST(Threads, ThreadQueriesOfAnEventFailWithInvalidHandle)
    {
        UniqueHandle Event = NewEvent(true);
        DWORD ExitCode;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetThreadId(Event.get()), 0u);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(GetExitCodeThread(Event.get(), &ExitCode));
        EXPECT_EQ(GetProcessId(Event.get()), 0u);
    }

    // Linux keeps 16 bytes for a thread name including the terminator, which leaves 15. "A much
    // longer description" is thus cut right after the "d".
    TEST(Threads, DescriptionBecomesTheThreadNameCutToFifteenBytes)
    {
        EXPECT_EQ(SetThreadDescription(GetCurrentThread(), L"Short"), S_OK);
        EXPECT_EQ(ThreadName(GetCurrentThreadId()), "Short");

        Gate Held;
        DWORD ThreadId = 0;
        UniqueHandle Thread(CreateThread(nullptr, 0, HeldRoutine, &Held, 0, &ThreadId));
        ASSERT_EQ(WaitForSingleObject(Held.Started.get(), Generous), WAIT_OBJECT_0);
        EXPECT_EQ(SetThreadDescription(Thread.get(), L"A much longer description"), S_OK);
        EXPECT_EQ(ThreadName(ThreadId), "A much longer d");
        // "é" is two bytes in UTF-8 and must not be cut in half.
        EXPECT_EQ(SetThreadDescription(Thread.get(), L"abcdefghijklmn\u00e9"), S_OK);
        // The 14 letters fit, but the two bytes of the last character would be bytes 15 and 16, so
        // it is dropped whole.
        EXPECT_EQ(ThreadName(ThreadId), "abcdefghijklmn");
        SetEvent(Held.Release.get());
        WaitForSingleObject(Thread.get(), Generous);
        EXPECT_EQ(SetThreadDescription(nullptr, L"x"), E_HANDLE);
    }

    TEST(Threads, OpenThreadSharesTheObjectOfACreatedThread)
    {
        Gate Held;
        DWORD ThreadId = 0;
        UniqueHandle Created(CreateThread(nullptr, 0, HeldRoutine, &Held, 0, &ThreadId));
        ASSERT_EQ(WaitForSingleObject(Held.Started.get(), Generous), WAIT_OBJECT_0);
        UniqueHandle Opened(OpenThread(SYNCHRONIZE | THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, ThreadId));
        ASSERT_TRUE(Opened);
        EXPECT_EQ(GetThreadId(Opened.get()), ThreadId);
        SetEvent(Held.Release.get());
        // Waits on the opened handle, not the created one: both must be signaled by the same end
        // and give the same exit code.
        ASSERT_EQ(WaitForSingleObject(Opened.get(), Generous), WAIT_OBJECT_0);
        DWORD ExitCode = 0;
        ASSERT_TRUE(GetExitCodeThread(Opened.get(), &ExitCode));
        EXPECT_EQ(ExitCode, 0x1234u) << "the opened handle names another object than the created one";
    }

    // std::thread doesn't go through CreateThread, so OpenThread has to find a thread by its id
    // alone and still learn of its end. The thread is held while it is opened, so its id can't
    // have passed to another.
    TEST(Threads, AnOpenedThreadNotStartedByCreateThreadIsSignaledAtItsEnd)
    {
        UniqueHandle Started = NewEvent(true), Release = NewEvent(true);
        DWORD ThreadId = 0;
        std::thread Plain([&] {
            ThreadId = GetCurrentThreadId();
            SetEvent(Started.get());
            WaitForSingleObject(Release.get(), Generous);
        });
        ASSERT_EQ(WaitForSingleObject(Started.get(), Generous), WAIT_OBJECT_0);
        UniqueHandle Opened(OpenThread(SYNCHRONIZE, FALSE, ThreadId));
        ASSERT_TRUE(Opened);
        EXPECT_EQ(WaitForSingleObject(Opened.get(), 0), WAIT_TIMEOUT);
        SetEvent(Release.get());
        Plain.join();
        EXPECT_EQ(WaitForSingleObject(Opened.get(), Generous), WAIT_OBJECT_0);
    }

    TEST(Threads, OpenThreadOfNoThreadFailsWithInvalidParameter)
    {
        // Neither value names a thread: Linux gives no thread the id 0, and 0x7FFFFFFF lies above
        // the highest id it hands out (4194304 at most).
        for (DWORD ThreadId : {0u, 0x7FFFFFFFu})
        {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(OpenThread(SYNCHRONIZE, FALSE, ThreadId), nullptr) << "thread id " << ThreadId;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << "thread id " << ThreadId;
        }
        SetLastError(ERROR_SUCCESS);
        // Uses the id of a running thread, so the access right is the only reason left for a
        // refusal, and the error differs from that for a missing thread.
        EXPECT_EQ(OpenThread(0x04000000u, FALSE, GetCurrentThreadId()), nullptr) << "an unknown access right was accepted";
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
} // namespace
