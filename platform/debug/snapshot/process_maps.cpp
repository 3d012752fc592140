#include "debug/snapshot/process_maps.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace Standin::Debug
{
    std::optional<Mapping> ParseMapping(const std::string& Line)
    {
        Mapping Result;
        char Permissions[5] = {};
        unsigned Major = 0;
        unsigned Minor = 0;
        int PathStart = 0;
        if (std::sscanf(Line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s %" SCNx64 " %x:%x %" SCNu64 " %n", &Result.Start, &Result.End,
                        Permissions, &Result.Offset, &Major, &Minor, &Result.Inode, &PathStart) < 7)
            return std::nullopt;
        Result.Readable = Permissions[0] == 'r';
        Result.Writable = Permissions[1] == 'w';
        Result.Executable = Permissions[2] == 'x';
        Result.Shared = Permissions[3] == 's';
        Result.Device = (uint64_t(Major) << 32) | Minor;
        if (PathStart > 0 && size_t(PathStart) <= Line.size())
            Result.Path = Line.substr(size_t(PathStart));
        return Result;
    }

    std::vector<Mapping> ReadMappings(pid_t ProcessId)
    {
        std::vector<Mapping> Result;
        std::ifstream Maps("/proc/" + std::to_string(ProcessId) + "/maps");
        std::string Line;
        while (std::getline(Maps, Line))
            if (auto Parsed = ParseMapping(Line))
                Result.push_back(std::move(*Parsed));
        return Result;
    }

    void ReadDumpFlags(pid_t ProcessId, std::vector<Mapping>& Mappings)
    {
        // smaps repeats each maps line, followed by its fields; VmFlags is the last of them.
        std::ifstream Smaps("/proc/" + std::to_string(ProcessId) + "/smaps");
        std::string Line;
        uint64_t Start = 0;
        while (std::getline(Smaps, Line))
        {
            if (Line.rfind("VmFlags:", 0) != 0)
            {
                if (const auto Header = ParseMapping(Line))
                    Start = Header->Start;
                continue;
            }
            std::istringstream Flags(Line.substr(8));
            bool Excluded = false;
            for (std::string Flag; Flags >> Flag;)
                Excluded = Excluded || Flag == "dd" || Flag == "io" || Flag == "pf";
            if (!Excluded)
                continue;
            for (Mapping& Each : Mappings)
                if (Each.Start == Start)
                    Each.DontDump = true;
        }
    }

    std::vector<Module> ModulesOf(const std::vector<Mapping>& Mappings)
    {
        // A file mapped more than once (by two loads) gives one module per load; a load
        // starts at the mapping of the file's offset 0.
        struct Load
        {
            Module Range;
            bool HasCode = false;
        };
        std::vector<Load> Loads;
        std::map<std::pair<uint64_t, uint64_t>, size_t> OpenLoad; // (device, inode) -> index
        for (const Mapping& Each : Mappings)
        {
            if (Each.Inode == 0 || Each.Path.empty() || Each.Path[0] != '/')
                continue;
            const auto Key = std::make_pair(Each.Device, Each.Inode);
            auto Found = OpenLoad.find(Key);
            if (Each.Offset == 0 || Found == OpenLoad.end())
            {
                Loads.push_back({{Each.Start, Each.End - Each.Start, Each.Path}, Each.Executable});
                OpenLoad[Key] = Loads.size() - 1;
                continue;
            }
            Load& Current = Loads[Found->second];
            Current.Range.Size = Each.End - Current.Range.Base;
            Current.HasCode = Current.HasCode || Each.Executable;
        }
        std::vector<Module> Result;
        for (Load& Each : Loads)
            if (Each.HasCode)
                Result.push_back(std::move(Each.Range));
        return Result;
    }

    std::optional<Module> ModuleAt(const std::vector<Module>& Modules, uint64_t Address)
    {
        for (const Module& Each : Modules)
            if (Address >= Each.Base && Address - Each.Base < Each.Size)
                return Each;
        return std::nullopt;
    }

    const Mapping* MappingAt(const std::vector<Mapping>& Mappings, uint64_t Address)
    {
        for (const Mapping& Each : Mappings)
            if (Address >= Each.Start && Address < Each.End)
                return &Each;
        return nullptr;
    }
} // namespace Standin::Debug
