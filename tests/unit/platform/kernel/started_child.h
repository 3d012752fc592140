// Tests that start a copy of this test program with CreateProcessW: the copy recognises
// its role from its first argument and runs the role's body instead of the tests.
#pragma once

#include "kernel/process_start/inherited_handles.h"
#include "kernel/text/utf8.h"

#include <windows.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace StartedChild
{
    inline std::vector<std::string> OwnArguments()
    {
        std::ifstream File("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> Result;
        for (std::string Each; std::getline(File, Each, '\0');)
            Result.push_back(Each);
        return Result;
    }

    // Before main: a copy started for Role runs Body (with its arguments after the role)
    // and ends with its result. Use as the initialiser of a namespace-scope constant.
    template <typename Function>
    bool RunAs(const char* Role, Function&& Body)
    {
        const std::vector<std::string> Arguments = OwnArguments();
        if (Arguments.size() < 2 || Arguments[1] != Role)
            return false;
        // The handles the parent passed, whatever initialiser runs first.
        Standin::AdoptInheritedHandles();
        _exit(Body(std::vector<std::string>(Arguments.begin() + 2, Arguments.end())));
    }

    inline std::wstring ExecutablePath()
    {
        return Standin::Utf8::ToWide(std::filesystem::read_symlink("/proc/self/exe").string());
    }

    inline HANDLE HandleArgument(const std::string& Text)
    {
        return reinterpret_cast<HANDLE>(uintptr_t(std::stoull(Text)));
    }

    // Starts this program with the command line, its standard output going to Output, and
    // handle inheritance as asked.
    inline BOOL StartCopy(const std::wstring& CommandLine, bool Inherit, HANDLE Output, PROCESS_INFORMATION& Information)
    {
        STARTUPINFOW Startup = {};
        Startup.cb = sizeof(Startup);
        Startup.dwFlags = STARTF_USESTDHANDLES;
        Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        Startup.hStdOutput = Output;
        Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring Line = CommandLine;
        const std::wstring Executable = ExecutablePath();
        return CreateProcessW(Executable.c_str(), Line.data(), nullptr, nullptr, Inherit ? TRUE : FALSE, 0, nullptr, nullptr, &Startup,
                              &Information);
    }

    inline void WriteLine(const std::string& Text)
    {
        const std::string Line = Text + "\n";
        DWORD Written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Line.data(), DWORD(Line.size()), &Written, nullptr);
    }
} // namespace StartedChild
