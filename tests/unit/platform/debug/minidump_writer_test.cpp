// The minidump writer alone, from snapshots built by hand: the documented layout, the
// streams each dump type holds, and a failed write that leaves no dump behind.
#include "minidump_reader.h"

#include "kernel/private_values.h"
#include "debug/minidump/minidump_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

using namespace Standin;
using namespace Standin::Debug;
using DebugTest::MinidumpReader;

namespace
{
    // Memory of a made-up process: a few ranges with known bytes.
    class FakeMemory : public MemorySource
    {
    public:
        void Add(uint64_t Address, std::vector<uint8_t> Bytes) { m_Ranges[Address] = std::move(Bytes); }

        size_t Read(uint64_t Address, void* Buffer, size_t Size) const override
        {
            for (const auto& [Start, Bytes] : m_Ranges)
                if (Address >= Start && Address < Start + Bytes.size())
                {
                    const size_t Count = std::min<size_t>(Size, Start + Bytes.size() - Address);
                    std::memcpy(Buffer, Bytes.data() + (Address - Start), Count);
                    return Count;
                }
            return 0;
        }

    private:
        std::map<uint64_t, std::vector<uint8_t>> m_Ranges;
    };

    class MemoryFile : public DumpFile
    {
    public:
        // Fails every write that would go past Limit bytes, as a full disk does.
        explicit MemoryFile(uint64_t Limit = ~uint64_t(0)) : m_Limit(Limit) {}

        bool WriteAt(uint64_t Offset, const void* Data, size_t Size, DWORD& Error) override
        {
            if (Offset + Size > m_Limit)
            {
                Error = ERROR_DISK_FULL;
                return false;
            }
            if (Bytes.size() < Offset + Size)
                Bytes.resize(Offset + Size);
            std::memcpy(Bytes.data() + Offset, Data, Size);
            return true;
        }

        std::vector<uint8_t> Bytes;

    private:
        uint64_t m_Limit;
    };

    std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed)
    {
        std::vector<uint8_t> Bytes(Size);
        for (size_t Index = 0; Index < Size; ++Index)
            Bytes[Index] = uint8_t(Seed + Index * 7);
        return Bytes;
    }

    // Two threads with stacks, one module, a code mapping and a heap mapping.
    ProcessSnapshot MadeUpProcess()
    {
        auto Memory = std::make_shared<FakeMemory>();
        ProcessSnapshot Snapshot;
        Snapshot.ProcessId = 4321;
        Snapshot.CreateTime = 1700000000;
        Snapshot.UserTime = 3;
        Snapshot.KernelTime = 1;
        for (uint32_t Index = 0; Index < 2; ++Index)
        {
            ThreadSnapshot Thread;
            Thread.ThreadId = 4321 + Index;
            Thread.Context.ContextFlags = CONTEXT_ALL;
            Thread.Context.Rip = 0x400000 + 0x100 * Index;
            Thread.Context.Rsp = 0x7000000 + 0x100000 * Index + 0x80;
            Thread.ThreadLocalBase = 0x9000000 + Index;
            Thread.StackStart = 0x7000000 + 0x100000 * Index;
            Thread.StackSize = 0x1000;
            Memory->Add(Thread.StackStart, Pattern(0x1000, uint8_t(Index)));
            Snapshot.Threads.push_back(Thread);
            Mapping Stack;
            Stack.Start = Thread.StackStart;
            Stack.End = Thread.StackStart + 0x1000;
            Stack.Readable = Stack.Writable = true;
            Snapshot.Mappings.push_back(Stack);
        }
        Mapping Code;
        Code.Start = 0x400000;
        Code.End = 0x401000;
        Code.Readable = Code.Executable = true;
        Code.Path = "/opt/tool/Corvisto";
        Snapshot.Mappings.insert(Snapshot.Mappings.begin(), Code);
        Memory->Add(Code.Start, Pattern(0x1000, 0x55));
        ModuleSnapshot Module;
        Module.Range = {0x400000, 0x1000, "/opt/tool/Corvisto\xC3\xA9"};
        Module.BuildId = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
        Snapshot.Modules.push_back(Module);
        Snapshot.Memory = Memory;
        return Snapshot;
    }
} // namespace

TEST(MinidumpWriter, ANormalDumpHasTheDocumentedStreams)
{
    const ProcessSnapshot Snapshot = MadeUpProcess();
    DumpRequest Request;
    DumpException Exception;
    Exception.ThreadId = 4322;
    Exception.Record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    Exception.Record.ExceptionAddress = reinterpret_cast<PVOID>(0x400100);
    Exception.Record.NumberParameters = 2;
    Exception.Record.ExceptionInformation[0] = ExceptionWriteFault;
    Exception.Record.ExceptionInformation[1] = 0x10;
    Exception.Context.Rip = 0x400100;
    Request.Exception = Exception;
    Request.UserStreams.push_back({0x10000, {1, 2, 3}});
    MemoryFile File;
    ASSERT_EQ(WriteMinidump(Snapshot, Request, File), 0u);

    const MinidumpReader Dump(File.Bytes);
    ASSERT_TRUE(Dump.Valid()) << "signature and directory";
    EXPECT_EQ(Dump.Header().Version & 0xFFFF, ULONG32(MINIDUMP_VERSION));
    EXPECT_EQ(Dump.StreamCount(), 7u);

    const auto Threads = Dump.List<MINIDUMP_THREAD>(ThreadListStream);
    ASSERT_EQ(Threads.size(), 2u);
    for (size_t Index = 0; Index < Threads.size(); ++Index)
    {
        EXPECT_EQ(Threads[Index].ThreadId, 4321 + Index);
        EXPECT_EQ(Threads[Index].Teb, 0x9000000 + Index);
        EXPECT_EQ(Dump.Context(Threads[Index].ThreadContext).Rip, 0x400000 + 0x100 * Index);
        EXPECT_EQ(Threads[Index].Stack.StartOfMemoryRange, 0x7000000 + 0x100000 * Index);
        EXPECT_EQ(Dump.Bytes(Threads[Index].Stack.Memory), Pattern(0x1000, uint8_t(Index))) << "the stack of thread " << Index;
    }

    const auto Modules = Dump.List<MINIDUMP_MODULE>(ModuleListStream);
    ASSERT_EQ(Modules.size(), 1u);
    EXPECT_EQ(Modules[0].BaseOfImage, 0x400000u);
    EXPECT_EQ(Modules[0].SizeOfImage, 0x1000u);
    EXPECT_EQ(Dump.String(Modules[0].ModuleNameRva), u"/opt/tool/Corvisto\u00E9");
    const std::vector<uint8_t> CodeView = Dump.Bytes(Modules[0].CvRecord);
    EXPECT_EQ(CodeView, (std::vector<uint8_t>{0x4C, 0x45, 0x70, 0x42, 0xDE, 0xAD, 0xBE, 0xEF, 0x01})) << "BpEL and the build id";

    const auto ExceptionInfo = Dump.Stream<MINIDUMP_EXCEPTION_STREAM>(ExceptionStream);
    ASSERT_TRUE(ExceptionInfo);
    EXPECT_EQ(ExceptionInfo->ThreadId, 4322u);
    EXPECT_EQ(ExceptionInfo->ExceptionRecord.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(ExceptionInfo->ExceptionRecord.ExceptionAddress, 0x400100u);
    EXPECT_EQ(ExceptionInfo->ExceptionRecord.NumberParameters, 2u);
    EXPECT_EQ(ExceptionInfo->ExceptionRecord.ExceptionInformation[1], 0x10u);
    EXPECT_EQ(Dump.Context(ExceptionInfo->ThreadContext).Rip, 0x400100u);

    const auto System = Dump.Stream<MINIDUMP_SYSTEM_INFO>(SystemInfoStream);
    ASSERT_TRUE(System);
    EXPECT_EQ(System->ProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(System->MajorVersion, 10u);
    EXPECT_EQ(System->MinorVersion, 0u);
    EXPECT_EQ(System->BuildNumber, 19041u);
    EXPECT_EQ(System->PlatformId, ULONG32(VER_PLATFORM_WIN32_NT));
    EXPECT_GE(System->NumberOfProcessors, 1);
    EXPECT_EQ(Dump.String(System->CSDVersionRva), u"");

    const auto Misc = Dump.Stream<MINIDUMP_MISC_INFO>(MiscInfoStream);
    ASSERT_TRUE(Misc);
    EXPECT_EQ(Misc->SizeOfInfo, sizeof(MINIDUMP_MISC_INFO));
    EXPECT_EQ(Misc->ProcessId, 4321u);
    EXPECT_EQ(Misc->Flags1, MiniDumpMisc1ProcessId | MiniDumpMisc1ProcessTimes);
    EXPECT_EQ(Misc->ProcessCreateTime, 1700000000u);

    // The memory list names the stacks, at the bytes the threads refer to.
    const auto Memory = Dump.List<MINIDUMP_MEMORY_DESCRIPTOR>(MemoryListStream);
    ASSERT_EQ(Memory.size(), 2u);
    for (size_t Index = 0; Index < Memory.size(); ++Index)
    {
        EXPECT_EQ(Memory[Index].StartOfMemoryRange, Threads[Index].Stack.StartOfMemoryRange);
        EXPECT_EQ(Memory[Index].Memory.Rva, Threads[Index].Stack.Memory.Rva);
    }
    EXPECT_FALSE(Dump.Has(Memory64ListStream));

    const auto User = Dump.Stream<std::array<uint8_t, 3>>(0x10000);
    ASSERT_TRUE(User);
    EXPECT_EQ(*User, (std::array<uint8_t, 3>{1, 2, 3}));
}

TEST(MinidumpWriter, AFullMemoryDumpHoldsEveryReadableMapping)
{
    ProcessSnapshot Snapshot = MadeUpProcess();
    Mapping Hole;
    Hole.Start = 0x500000;
    Hole.End = 0x501000;
    Hole.Readable = true; // listed readable, but nothing can be read there
    Snapshot.Mappings.push_back(Hole);
    Mapping Guard;
    Guard.Start = 0x600000;
    Guard.End = 0x601000;
    Snapshot.Mappings.push_back(Guard);
    DumpRequest Request;
    Request.Type = MiniDumpWithFullMemory;
    MemoryFile File;
    ASSERT_EQ(WriteMinidump(Snapshot, Request, File), 0u);

    const MinidumpReader Dump(File.Bytes);
    ASSERT_TRUE(Dump.Valid());
    EXPECT_FALSE(Dump.Has(MemoryListStream));
    const auto Ranges = Dump.Memory64();
    ASSERT_EQ(Ranges.size(), 3u) << "the code and the two stacks; the hole and the guard page are left out";
    std::map<uint64_t, std::vector<uint8_t>> Expected = {
        {0x400000, Pattern(0x1000, 0x55)}, {0x7000000, Pattern(0x1000, 0)}, {0x7100000, Pattern(0x1000, 1)}};
    for (const auto& [Range, Offset] : Ranges)
    {
        ASSERT_EQ(Expected.count(Range.StartOfMemoryRange), 1u) << std::hex << Range.StartOfMemoryRange;
        EXPECT_EQ(Dump.Bytes(Offset, Range.DataSize), Expected[Range.StartOfMemoryRange]) << std::hex << Range.StartOfMemoryRange;
    }
}

TEST(MinidumpWriter, AFailedWriteReportsItsErrorAndLeavesNoSignature)
{
    const ProcessSnapshot Snapshot = MadeUpProcess();
    for (const uint64_t Limit : {uint64_t(0), uint64_t(64), uint64_t(2000), uint64_t(9000)})
    {
        MemoryFile File(Limit);
        EXPECT_EQ(WriteMinidump(Snapshot, DumpRequest(), File), DWORD(ERROR_DISK_FULL)) << "room for " << Limit << " bytes";
        ULONG32 Signature = 0;
        if (File.Bytes.size() >= sizeof(Signature))
            std::memcpy(&Signature, File.Bytes.data(), sizeof(Signature));
        EXPECT_NE(Signature, ULONG32(MINIDUMP_SIGNATURE)) << "room for " << Limit << " bytes";
    }
}
