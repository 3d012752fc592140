// Exceptions of a debuggee made of the tool's own code, seen by its debugger copy: the
// "Exception: " lines, which exceptions give minidumps, and what those dumps hold.
#include "RunCorvisto.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace
{
    namespace fs = std::filesystem;

    // What a test reads back from a minidump: its header and the streams the tool relies on.
    struct Minidump
    {
        std::string Signature;
        uint64_t Flags = 0;
        uint32_t ThreadCount = 0;
        bool HasException = false;
        uint32_t ExceptionCode = 0;
        bool HasMemory64List = false;
        std::set<uint32_t> Streams;
    };

    template <typename T>
    T At(const std::string& Bytes, size_t Offset)
    {
        T Value{};
        if (Offset + sizeof Value <= Bytes.size())
            std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
        return Value;
    }

    Minidump ReadMinidump(const std::string& Path)
    {
        // A full-memory dump runs to hundreds of megabytes: read in one go, not by character.
        std::ifstream File(Path, std::ios::binary | std::ios::ate);
        std::string Bytes(File ? static_cast<size_t>(File.tellg()) : 0, '\0');
        File.seekg(0);
        File.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        Minidump Dump;
        Dump.Signature = Bytes.substr(0, 4);
        Dump.Flags = At<uint64_t>(Bytes, 24);
        const uint32_t Streams = At<uint32_t>(Bytes, 8);
        const uint32_t Directory = At<uint32_t>(Bytes, 12);
        for (uint32_t Index = 0; Index < Streams; ++Index)
        {
            const size_t Entry = Directory + size_t(Index) * 12;
            const uint32_t Type = At<uint32_t>(Bytes, Entry);
            const uint32_t Rva = At<uint32_t>(Bytes, Entry + 8);
            Dump.Streams.insert(Type);
            if (Type == 3) // ThreadListStream
                Dump.ThreadCount = At<uint32_t>(Bytes, Rva);
            else if (Type == 6) // ExceptionStream: the record follows the thread id
            {
                Dump.HasException = true;
                Dump.ExceptionCode = At<uint32_t>(Bytes, Rva + 8);
            }
            else if (Type == 9) // Memory64ListStream
                Dump.HasMemory64List = true;
        }
        return Dump;
    }

    bool ProcessRunsFrom(const std::string& Executable)
    {
        bool Found = false;
        if (DIR* Processes = opendir("/proc"))
        {
            while (dirent* Entry = readdir(Processes))
            {
                char Target[4096];
                const std::string Link = std::string("/proc/") + Entry->d_name + "/exe";
                const ssize_t Size = readlink(Link.c_str(), Target, sizeof Target - 1);
                if (Size > 0 && std::string(Target, static_cast<size_t>(Size)) == Executable)
                    Found = true;
            }
            closedir(Processes);
        }
        return Found;
    }

    class DebuggedExceptions : public ::testing::Test
    {
    protected:
        DebuggedExceptions() : m_Copy(DEBUGGEE_PROBE_EXECUTABLE) {}

        CorvistoRun Probe(const std::vector<std::string>& Arguments, std::vector<std::string> Environment = {})
        {
            CorvistoOptions Options;
            Options.Environment = std::move(Environment);
            Options.Executable = m_Copy.Executable();
            Options.WhileRunning = [this](CorvistoProcess& Process) { m_Pid = Process.Pid(); };
            return RunCorvisto(Arguments, Options);
        }
        std::vector<std::string> Dumps() const
        {
            std::vector<std::string> Names;
            for (const auto& Entry : fs::directory_iterator(m_Copy.Directory()))
                if (Entry.path().extension() == ".dmp")
                    Names.push_back(Entry.path().filename().string());
            std::sort(Names.begin(), Names.end());
            return Names;
        }
        std::string DumpName(int Counter, const char* Code) const
        {
            return "Corvisto-" + std::to_string(m_Pid) + "-DebugException-" + std::to_string(Counter) + "-" + Code + ".dmp";
        }
        std::vector<std::string> ExceptionLines(const CorvistoRun& Run) const
        {
            std::vector<std::string> Lines;
            for (const std::string& Line : Run.Lines())
                if (Line.rfind("Exception: ", 0) == 0)
                    Lines.push_back(Line);
            return Lines;
        }

        CorvistoCopy m_Copy;
        int m_Pid = 0;
    };
} // namespace

TEST_F(DebuggedExceptions, EachThrownHresultErrorGivesItsLineAndANumberedDump)
{
    const CorvistoRun Run = Probe({"-Debug", "-ThrowHresultError", "-ThrowHresultError"});
    EXPECT_EQ(Run.ExitStatus, 0) << "a caught throw stays caught\n" << Run.Output;
    EXPECT_EQ(ExceptionLines(Run), (std::vector<std::string>{"Exception: Module Corvisto, winrt::hresult_error, 0x80070057",
                                                             "Exception: Module Corvisto, winrt::hresult_error, 0x80070057"}))
        << Run.Output;
    EXPECT_EQ(Dumps(), (std::vector<std::string>{DumpName(0, "0x80070057"), DumpName(1, "0x80070057")}))
        << "the attach breakpoint gives no dump";
    const Minidump Dump = ReadMinidump(m_Copy.Directory() + "/" + DumpName(0, "0x80070057"));
    EXPECT_EQ(Dump.Signature, "MDMP");
    EXPECT_EQ(Dump.Flags, 0u) << "-Debug without a value writes a normal dump";
    EXPECT_GE(Dump.ThreadCount, 1u);
    EXPECT_TRUE(Dump.HasException);
    EXPECT_EQ(Dump.ExceptionCode, 0xE06D7363u);
    EXPECT_NE(Run.Output.find("Probe done"), std::string::npos);
    EXPECT_EQ(Run.Output.find("Probe done."), std::string::npos) << "forwarded lines lose their full stops";
    EXPECT_FALSE(ProcessRunsFrom(m_Copy.Executable())) << "the debugger copy ends with its debuggee";
}

TEST_F(DebuggedExceptions, TheDumpTypeFollowsTheDebugOptionsValue)
{
    struct Case
    {
        const char* Option;
        uint64_t Flags;
    };
    for (const Case& Case : {Case{"-Debug:Full", 0x1826}, Case{"-Debug:0x2", 2}, Case{"-Debug:abc", 0}})
    {
        for (const std::string& File : Dumps())
            fs::remove(m_Copy.Directory() + "/" + File);
        const CorvistoRun Run = Probe({Case.Option, "-ThrowHresultError"});
        EXPECT_EQ(Run.ExitStatus, 0) << Case.Option;
        const std::vector<std::string> Files = Dumps();
        ASSERT_EQ(Files.size(), 1u) << Case.Option;
        const Minidump Dump = ReadMinidump(m_Copy.Directory() + "/" + Files[0]);
        EXPECT_EQ(Dump.Flags, Case.Flags) << Case.Option;
        EXPECT_EQ(Dump.HasMemory64List, (Case.Flags & 2) != 0) << "full memory is written as a 64-bit memory list: " << Case.Option;
        // Handle data, unloaded modules, memory information and thread information.
        for (const uint32_t Stream : {12u, 14u, 16u, 17u})
            EXPECT_EQ(Dump.Streams.count(Stream), Case.Flags == 0x1826 ? 1u : 0u) << "stream " << Stream << ": " << Case.Option;
    }
}

TEST_F(DebuggedExceptions, AnAccessViolationGivesItsDumpAndEndsTheDebuggeeAsItWould)
{
    // In a sanitized build the sanitizer would turn the fault into its own report and exit.
    const CorvistoRun Run = Probe({"-Debug", "-Fault"}, {"ASAN_OPTIONS=detect_leaks=0:handle_segv=0", "TSAN_OPTIONS=handle_segv=0"});
    EXPECT_EQ(Run.Signal, SIGSEGV) << Run.Output;
    EXPECT_EQ(ExceptionLines(Run), (std::vector<std::string>{"Exception: ", "Exception: "}))
        << "the first and the second chance";
    EXPECT_EQ(Dumps(), (std::vector<std::string>{DumpName(0, "0xC0000005"), DumpName(1, "0xC0000005")}));
    for (int Counter : {0, 1})
    {
        const Minidump Dump = ReadMinidump(m_Copy.Directory() + "/" + DumpName(Counter, "0xC0000005"));
        EXPECT_EQ(Dump.Signature, "MDMP");
        EXPECT_EQ(Dump.ExceptionCode, 0xC0000005u);
    }
}

TEST_F(DebuggedExceptions, ACaughtAndRethrownErrorIsSeenAtTheThrowAndAtTheRethrow)
{
    const CorvistoRun Run = Probe({"-Debug", "-RethrowHresultError"});
    EXPECT_EQ(Run.ExitStatus, 0) << "the rethrown error is caught again\n" << Run.Output;
    EXPECT_EQ(ExceptionLines(Run), (std::vector<std::string>{"Exception: Module Corvisto, winrt::hresult_error, 0x80070057",
                                                             "Exception: "}))
        << "a rethrow carries no throw information\n" << Run.Output;
    EXPECT_EQ(Dumps(), (std::vector<std::string>{DumpName(0, "0x80070057"), DumpName(1, "0xE06D7363")}));
}

TEST_F(DebuggedExceptions, ErrorOriginationsPrintTheirMessageEvenWithoutDebugOutputAndNoDump)
{
    const CorvistoRun Run = Probe({"-DisableDebugOutput", "-Debug", "-Originate"});
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Output;
    EXPECT_NE(Run.Output.find("Probe origination message"), std::string::npos) << Run.Output;
    EXPECT_EQ(Run.Output.find("Probe done"), std::string::npos) << "trace lines stay away";
    EXPECT_TRUE(Dumps().empty());
}

TEST_F(DebuggedExceptions, AThreadNamingExceptionIsPassedOver)
{
    const CorvistoRun Run = Probe({"-Debug", "-NameThread"});
    EXPECT_TRUE(ExceptionLines(Run).empty()) << Run.Output;
    EXPECT_TRUE(Dumps().empty());
}
