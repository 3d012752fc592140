#include "executable_path.h"

#include "kernel/text/utf8.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace
{
    std::string ReadLink(const char* Path)
    {
        std::string Target(256, '\0');
        for (;;)
        {
            const ssize_t Length = readlink(Path, Target.data(), Target.size());
            if (Length < 0)
                return {};
            if (static_cast<size_t>(Length) < Target.size())
            {
                Target.resize(static_cast<size_t>(Length));
                return Target;
            }
            Target.resize(Target.size() * 2);
        }
    }

    // The first object dl_iterate_phdr reports is the executable; its image starts at its
    // lowest loadable segment.
    int FindImageStart(dl_phdr_info* Info, size_t, void* Data)
    {
        ElfW(Addr) Lowest = ~ElfW(Addr)(0);
        for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; ++Index)
            if (Info->dlpi_phdr[Index].p_type == PT_LOAD && Info->dlpi_phdr[Index].p_vaddr < Lowest)
                Lowest = Info->dlpi_phdr[Index].p_vaddr;
        *static_cast<uintptr_t*>(Data) = Info->dlpi_addr + Lowest;
        return 1;
    }
} // namespace

namespace Standin
{
    const std::wstring& ExecutablePath()
    {
        static const std::wstring Path = Utf8::ToWide(ReadLink("/proc/self/exe"));
        return Path;
    }

    HMODULE ExecutableModule()
    {
        static const HMODULE Module = [] {
            uintptr_t Start = 0;
            dl_iterate_phdr(FindImageStart, &Start);
            return reinterpret_cast<HMODULE>(Start);
        }();
        return Module;
    }

    std::wstring StandinLibraryPath()
    {
        Dl_info Info{};
        if (!dladdr(reinterpret_cast<void*>(&StandinLibraryPath), &Info) || !Info.dli_fname ||
            Info.dli_fbase == reinterpret_cast<void*>(ExecutableModule()))
            return ExecutablePath();
        const std::unique_ptr<char, decltype(&std::free)> Resolved(realpath(Info.dli_fname, nullptr), &std::free);
        return Utf8::ToWide(Resolved ? Resolved.get() : Info.dli_fname);
    }
} // namespace Standin
