#include "kernel/modules/deferred_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace Standin
{
    namespace
    {
        // The dynamic loader's status for a program whose libraries cannot be loaded.
        constexpr int LoaderFailureStatus = 127;

        [[noreturn]] void EndForMissing(const std::string& What)
        {
            std::fprintf(stderr, "error while loading shared libraries: %s\n", What.c_str());
            std::fflush(stderr);
            _exit(LoaderFailureStatus);
        }
    } // namespace

    bool DeferredLibrary::Load(std::string& Why)
    {
        std::call_once(m_Once, [this] {
            // Bound now, so that a missing function shows here rather than mid-call; its
            // symbols stay out of the global scope, which the program's own names rule.
            m_Handle = dlopen(m_SoName, RTLD_NOW | RTLD_LOCAL);
            if (m_Handle == nullptr)
            {
                const char* Error = dlerror();
                m_Error = Error != nullptr ? Error : std::string(m_SoName) + ": cannot be loaded";
            }
        });
        if (m_Handle == nullptr)
        {
            Why = m_Error;
            return false;
        }
        return true;
    }

    void* DeferredLibrary::Function(const char* Name)
    {
        std::string Why;
        if (!Load(Why))
        {
            EndForMissing(Why);
        }
        // Through the handle: the library's own definition, never the program's forwarder.
        void* Address = dlsym(m_Handle, Name);
        if (Address == nullptr)
        {
            EndForMissing(std::string(m_SoName) + ": undefined symbol: " + Name);
        }
        return Address;
    }
} // namespace Standin
