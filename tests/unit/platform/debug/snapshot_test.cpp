// Snapshots of a real debuggee, and their minidump as a debugger reads it.
#include "debuggee_child.h"
#include "minidump_reader.h"
#include "../temporary_file.h"
#include "traced_child.h"

#include "debug/minidump/minidump_writer.h"
#include "kernel/private_values.h"
#include "debug/snapshot/process_snapshot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

using namespace Standin::Debug;
using DebugTest::MinidumpReader;
using DebugTest::TracedChild;

namespace
{
    class FileOutput : public DumpFile
    {
    public:
        explicit FileOutput(const std::string& Path) : m_File(open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
        ~FileOutput() override
        {
            if (m_File >= 0)
                close(m_File);
        }
        bool WriteAt(uint64_t Offset, const void* Data, size_t Size, DWORD& Error) override
        {
            if (pwrite(m_File, Data, Size, off_t(Offset)) == ssize_t(Size))
                return true;
            Error = ERROR_DISK_FULL;
            return false;
        }

    private:
        int m_File;
    };

    std::vector<uint8_t> ReadFile(const std::string& Path)
    {
        std::ifstream File(Path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
    }

    std::string ExecutablePath()
    {
        return std::filesystem::read_symlink("/proc/self/exe").string();
    }

    [[noreturn]] void __attribute__((noinline)) CrashInNamedFunction()
    {
        *reinterpret_cast<volatile int*>(uintptr_t(0x20)) = 1;
        std::abort();
    }

    void __attribute__((noinline)) ThrowInNamedFunction()
    {
        throw std::runtime_error("thrown for the dump");
    }

    void StartWorker()
    {
        std::thread([] {
            for (;;)
                pause();
        }).detach();
    }

    // Children with a second thread, stopped at an access violation or at a throw.
    int FaultWithAWorker()
    {
        StartWorker();
        CrashInNamedFunction();
    }

    int ThrowWithAWorker()
    {
        StartWorker();
        try
        {
            ThrowInNamedFunction();
        }
        catch (const std::exception&)
        {
        }
        return 0;
    }

    // The first exception of the body; thread creations before it are continued.
    TraceEvent StopAtFault(TracedChild& Traced)
    {
        for (TraceEvent Event = Traced.FirstBodyEvent();; Event = Traced.Events.Next())
        {
            if (Event.EventKind == TraceEvent::Kind::Exception || Event.EventKind == TraceEvent::Kind::ExitProcess)
                return Event;
            Traced.Trace->Continue(Event.ThreadId, DBG_CONTINUE);
        }
    }

    // The thread ids of lldb's thread list: "tid = 0x...".
    std::set<uint32_t> ListedThreads(const std::string& Output)
    {
        std::set<uint32_t> Result;
        const std::string Marker = "tid = 0x";
        for (size_t At = Output.find(Marker); At != std::string::npos; At = Output.find(Marker, At + 1))
            Result.insert(uint32_t(std::strtoul(Output.c_str() + At + Marker.size(), nullptr, 16)));
        return Result;
    }

    std::string RunCommand(const std::string& Command)
    {
        std::string Output;
        FILE* Pipe = popen(Command.c_str(), "r");
        if (!Pipe)
            return Output;
        std::array<char, 4096> Buffer;
        while (size_t Count = fread(Buffer.data(), 1, Buffer.size(), Pipe))
            Output.append(Buffer.data(), Count);
        pclose(Pipe);
        return Output;
    }
} // namespace

TEST(ProcessSnapshot, HoldsTheThreadsModulesAndStacksOfAFrozenDebuggee)
{
    TracedChild Traced(FaultWithAWorker);
    ASSERT_TRUE(Traced.Trace);
    const TraceEvent Fault = StopAtFault(Traced);
    ASSERT_EQ(Fault.Record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);

    ProcessSnapshot Snapshot;
    ASSERT_TRUE(CaptureSnapshot(*Traced.Trace, Snapshot));
    EXPECT_EQ(Snapshot.ProcessId, uint32_t(Traced.Child.ProcessId()));
    ASSERT_EQ(Snapshot.Threads.size(), 2u);
    EXPECT_EQ(Snapshot.Threads[0].ThreadId, uint32_t(Traced.Child.ProcessId())) << "the main thread comes first";
    for (const ThreadSnapshot& Thread : Snapshot.Threads)
    {
        EXPECT_LE(Thread.StackStart, Thread.Context.Rsp) << "thread " << Thread.ThreadId;
        EXPECT_GT(Thread.StackStart + Thread.StackSize, Thread.Context.Rsp) << "thread " << Thread.ThreadId;
        EXPECT_NE(Thread.ThreadLocalBase, 0u);
        EXPECT_EQ(Thread.Context.ContextFlags, DWORD(CONTEXT_ALL));
    }

    // The fault is in this program's code, which the module list names with its build id.
    const auto Executable = std::find_if(Snapshot.Modules.begin(), Snapshot.Modules.end(),
                                         [](const ModuleSnapshot& Each) { return Each.Range.Path == ExecutablePath(); });
    ASSERT_NE(Executable, Snapshot.Modules.end());
    const uint64_t Rip = Snapshot.Threads[0].Context.Rip;
    EXPECT_GE(Rip, Executable->Range.Base);
    EXPECT_LT(Rip, Executable->Range.Base + Executable->Range.Size);
    EXPECT_EQ(Executable->BuildId, ReadBuildId("/proc/self/exe"));
    EXPECT_GT(Snapshot.CreateTime, 0u);

    Traced.Trace->Continue(Fault.ThreadId, DBG_EXCEPTION_NOT_HANDLED);
}

TEST(ProcessSnapshot, ItsMinidumpShowsTheThreadsAndTheStackInLldb)
{
    if (RunCommand("command -v lldb").empty())
        GTEST_SKIP() << "lldb is not installed";
    struct Case
    {
        int (*Body)();
        DWORD Code;
        const char* Function; // on the stack of the thread that stopped
        const char* Caller;
    };
    const Case Cases[] = {
        {FaultWithAWorker, EXCEPTION_ACCESS_VIOLATION, "CrashInNamedFunction", "FaultWithAWorker"},
        {ThrowWithAWorker, Standin::CxxExceptionCode, "ThrowInNamedFunction", "ThrowWithAWorker"},
    };
    for (const Case& Each : Cases)
    {
        TracedChild Traced(Each.Body);
        ASSERT_TRUE(Traced.Trace);
        const TraceEvent Stop = StopAtFault(Traced);
        ASSERT_EQ(Stop.Record.ExceptionCode, Each.Code);
        ProcessSnapshot Snapshot;
        ASSERT_TRUE(CaptureSnapshot(*Traced.Trace, Snapshot));
        DumpRequest Request;
        DumpException Exception;
        Exception.ThreadId = uint32_t(Stop.ThreadId);
        Exception.Record = Stop.Record;
        Exception.Context = Snapshot.Threads[0].Context;
        Request.Exception = Exception;

        const TestSupport::TemporaryFile Path("snapshot.dmp");
        {
            FileOutput File(Path.Path());
            ASSERT_EQ(WriteMinidump(Snapshot, Request, File), 0u);
        }
        Traced.Trace->Continue(Stop.ThreadId, DBG_EXCEPTION_NOT_HANDLED);
        EXPECT_TRUE(MinidumpReader(ReadFile(Path.Path())).Valid());

        const std::string Output =
            RunCommand("lldb -b -o 'thread list' -o 'bt' --core '" + Path.Path() + "' '" + ExecutablePath() + "' 2>&1");
        const std::set<uint32_t> Listed = ListedThreads(Output);
        for (const ThreadSnapshot& Thread : Snapshot.Threads)
            EXPECT_EQ(Listed.count(Thread.ThreadId), 1u) << "lldb lists thread " << Thread.ThreadId << ":\n" << Output;
        char Reason[64];
        std::snprintf(Reason, sizeof(Reason), "stop reason = Exception 0x%08x", Each.Code);
        EXPECT_NE(Output.find(Reason), std::string::npos) << Output;
        EXPECT_NE(Output.find(Each.Function), std::string::npos) << "the function that stopped is on the stack:\n" << Output;
        EXPECT_NE(Output.find(Each.Caller), std::string::npos) << "and its caller:\n" << Output;
    }
}
