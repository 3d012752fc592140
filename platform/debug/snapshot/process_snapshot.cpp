#include "debug/snapshot/process_snapshot.h"

#include "debug/common/process_memory.h"
#include "debug/ptrace/registers.h"
#include "debug/ptrace/tracer.h"

#include <elf.h>
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace Standin::Debug
{
    namespace
    {
        constexpr uint64_t RedZoneBytes = 128;

        class ProcessMemory : public MemorySource
        {
        public:
            explicit ProcessMemory(pid_t ProcessId) : m_ProcessId(ProcessId) {}
            size_t Read(uint64_t Address, void* Buffer, size_t Size) const override
            {
                return ReadMemory(m_ProcessId, Address, Buffer, Size);
            }

        private:
            const pid_t m_ProcessId;
        };

        // Start time and processor times from /proc/PID/stat, in seconds.
        void ReadTimes(pid_t ProcessId, ProcessSnapshot& Snapshot)
        {
            std::ifstream Stat("/proc/" + std::to_string(ProcessId) + "/stat");
            std::string Text;
            std::getline(Stat, Text);
            const size_t Name = Text.rfind(')');
            if (Name == std::string::npos)
                return;
            // Fields after the name: state is field 3; utime 14, stime 15, starttime 22.
            std::istringstream Fields(Text.substr(Name + 2));
            std::vector<std::string> Values;
            for (std::string Each; Fields >> Each;)
                Values.push_back(Each);
            if (Values.size() < 20)
                return;
            const double Ticks = double(sysconf(_SC_CLK_TCK));
            Snapshot.UserTime = uint32_t(std::stoull(Values[11]) / Ticks);
            Snapshot.KernelTime = uint32_t(std::stoull(Values[12]) / Ticks);
            std::ifstream SystemStat("/proc/stat");
            for (std::string Line; std::getline(SystemStat, Line);)
                if (Line.rfind("btime ", 0) == 0)
                    Snapshot.CreateTime = uint32_t(std::stoull(Line.substr(6)) + uint64_t(std::stoull(Values[19]) / Ticks));
        }
    } // namespace

    void SetStackRange(ThreadSnapshot& Thread, const std::vector<Mapping>& Mappings)
    {
        const uint64_t StackPointer = Thread.Context.Rsp;
        const Mapping* Stack = MappingAt(Mappings, StackPointer);
        if (!Stack)
        {
            Thread.StackStart = Thread.StackSize = 0;
            return;
        }
        const uint64_t Below = StackPointer - Stack->Start >= RedZoneBytes ? StackPointer - RedZoneBytes : Stack->Start;
        Thread.StackStart = Below & ~uint64_t(15);
        if (Thread.StackStart < Stack->Start)
            Thread.StackStart = Stack->Start;
        Thread.StackSize = std::min(Stack->End - Thread.StackStart, MaximumStackBytes);
    }

    std::vector<uint8_t> ReadBuildId(const std::string& Path)
    {
        std::ifstream File(Path, std::ios::binary);
        Elf64_Ehdr Header = {};
        if (!File.read(reinterpret_cast<char*>(&Header), sizeof(Header)) || std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 ||
            Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_phentsize != sizeof(Elf64_Phdr))
            return {};
        for (unsigned Index = 0; Index < Header.e_phnum; ++Index)
        {
            Elf64_Phdr Program = {};
            File.seekg(std::streamoff(Header.e_phoff + Index * sizeof(Elf64_Phdr)));
            if (!File.read(reinterpret_cast<char*>(&Program), sizeof(Program)) || Program.p_type != PT_NOTE || Program.p_filesz > 65536)
                continue;
            std::vector<uint8_t> Notes(Program.p_filesz);
            File.seekg(std::streamoff(Program.p_offset));
            if (!File.read(reinterpret_cast<char*>(Notes.data()), std::streamsize(Notes.size())))
                continue;
            const auto Align4 = [](size_t Value) { return (Value + 3) & ~size_t(3); };
            for (size_t Offset = 0; Offset + sizeof(Elf64_Nhdr) <= Notes.size();)
            {
                Elf64_Nhdr Note;
                std::memcpy(&Note, Notes.data() + Offset, sizeof(Note));
                const size_t Name = Offset + sizeof(Note);
                const size_t Descriptor = Name + Align4(Note.n_namesz);
                if (Descriptor + Note.n_descsz > Notes.size())
                    break;
                if (Note.n_type == NT_GNU_BUILD_ID && Note.n_namesz == 4 && std::memcmp(Notes.data() + Name, "GNU", 4) == 0)
                    return std::vector<uint8_t>(Notes.begin() + long(Descriptor), Notes.begin() + long(Descriptor + Note.n_descsz));
                Offset = Descriptor + Align4(Note.n_descsz);
            }
        }
        return {};
    }

    bool CaptureSnapshot(Tracer& Trace, ProcessSnapshot& Snapshot)
    {
        const pid_t ProcessId = Trace.ProcessId();
        Snapshot = ProcessSnapshot();
        Snapshot.ProcessId = uint32_t(ProcessId);
        Snapshot.Mappings = ReadMappings(ProcessId);
        if (Snapshot.Mappings.empty())
            return false;
        ReadDumpFlags(ProcessId, Snapshot.Mappings);
        for (Module& Each : ModulesOf(Snapshot.Mappings))
        {
            ModuleSnapshot Loaded;
            Loaded.BuildId = ReadBuildId(Each.Path);
            Loaded.Range = std::move(Each);
            Snapshot.Modules.push_back(std::move(Loaded));
        }
        for (const pid_t ThreadId : Trace.Threads())
        {
            ThreadRegisters Registers;
            if (!Trace.ReadRegisters(ThreadId, Registers))
                continue; // a thread that is ending
            ThreadSnapshot Thread;
            Thread.ThreadId = uint32_t(ThreadId);
            ToContext(Registers, CONTEXT_ALL, Thread.Context);
            Thread.ThreadLocalBase = Registers.General.fs_base;
            SetStackRange(Thread, Snapshot.Mappings);
            Snapshot.Threads.push_back(Thread);
        }
        ReadTimes(ProcessId, Snapshot);
        Snapshot.Memory = std::make_shared<ProcessMemory>(ProcessId);
        return true;
    }
} // namespace Standin::Debug
