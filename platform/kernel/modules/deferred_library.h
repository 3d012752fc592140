// A shared library loaded when the process first calls one of its functions, not when it
// starts, as a Windows program's delay-loaded DLLs are. FFmpeg's libraries and libpulse
// bring in over a hundred libraries more, whose loading and symbol binding were most of
// the start of a process that uses none of them (a snapshot).
//
// The stand-in defines each function it calls from such a library under the function's own
// name (the library's header declares it, so the compiler checks the signature); the
// definition forwards to the library's function, found on the first call.
#pragma once

#include <mutex>
#include <string>

namespace Standin
{
    class DeferredLibrary
    {
    public:
        // SoName: the library's soname, the one the build linked against.
        explicit DeferredLibrary(const char* SoName) : m_SoName(SoName) {}
        DeferredLibrary(const DeferredLibrary&) = delete;
        DeferredLibrary& operator=(const DeferredLibrary&) = delete;

        // Loads it if it is not loaded yet; false, with the loader's reason, when it cannot be.
        bool Load(std::string& Why);
        // The address of the library's function Name. A library or function that cannot be
        // had ends the process with the loader's message and status, as a library missing at
        // the start would have.
        void* Function(const char* Name);

    private:
        const char* const m_SoName;
        std::once_flag m_Once;
        void* m_Handle = nullptr; // never closed: its functions may be in use until the end
        std::string m_Error;
    };
} // namespace Standin

// Defines the function Name of Library's header, with its Parameters, as a forwarder to the
// library's own, which it calls with Arguments.
#define STANDIN_DEFERRED_FUNCTION(Library, Return, Name, Parameters, Arguments)                                    \
    extern "C" Return Name Parameters                                                                              \
    {                                                                                                              \
        static const auto Target = reinterpret_cast<decltype(&::Name)>((Library).Function(#Name));                 \
        return Target Arguments;                                                                                   \
    }
