// Settings of the debugger copy of the program: where its lines go and which exceptions
// are of interest.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ParentProcessDebug
{
    // What the exception filter learns about one exception of the debuggee.
    struct ExceptionData
    {
        std::wstring ModulePath; // module holding the thrown object's type information
        std::string TypeName;    // decorated type name of the thrown object
        const BYTE* Data = nullptr; // copy of the thrown object, valid during the filter call
        size_t DataSize = 0;
        uint32_t Value = 0; // the HRESULT a recognised object carries, else the exception code
    };

    bool DisableDebugOutput = false;
    std::function<void(const std::wstring& Text)> OutputWriter;
    std::function<bool(const ExceptionData& Data)> ExceptionFilter;
    std::function<void(uint32_t ProcessId, uint32_t ExitCode)> ProcessExitHook;
};

// Texts of the debugger are formatted into buffers of this many characters.
constexpr size_t DebuggerTextBufferSize = 4096;
std::wstring FormatDebuggerText(const wchar_t* Format, ...);
