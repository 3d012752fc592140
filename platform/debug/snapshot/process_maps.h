// The address space of a process as /proc/PID/maps describes it, and the modules in it:
// each file mapped with an executable part is one module, from its lowest to its highest
// mapping.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Standin::Debug
{
    struct Mapping
    {
        uint64_t Start = 0;
        uint64_t End = 0;
        bool Readable = false;
        bool Writable = false;
        bool Executable = false;
        bool Shared = false;
        uint64_t Offset = 0;
        uint64_t Device = 0;
        uint64_t Inode = 0;
        std::string Path; // file path, "[stack]", "[heap]", ... or empty
        // Left out of dumps, as the kernel leaves it out of core files: marked
        // MADV_DONTDUMP (a sanitizer's shadow memory), or device memory. Set by ReadDumpFlags.
        bool DontDump = false;
    };

    struct Module
    {
        uint64_t Base = 0;
        uint64_t Size = 0;
        std::string Path;
    };

    // The mappings of the process in address order; empty when its maps are not readable.
    std::vector<Mapping> ReadMappings(pid_t ProcessId);
    // Marks the mappings that /proc/PID/smaps flags "dd", "io" or "pf".
    void ReadDumpFlags(pid_t ProcessId, std::vector<Mapping>& Mappings);
    // One line of /proc/PID/maps; nothing when it does not parse.
    std::optional<Mapping> ParseMapping(const std::string& Line);

    // The file-backed modules with executable code, in address order.
    std::vector<Module> ModulesOf(const std::vector<Mapping>& Mappings);
    // The module whose range contains Address.
    std::optional<Module> ModuleAt(const std::vector<Module>& Modules, uint64_t Address);
    // The mapping that contains Address.
    const Mapping* MappingAt(const std::vector<Mapping>& Mappings, uint64_t Address);
} // namespace Standin::Debug
