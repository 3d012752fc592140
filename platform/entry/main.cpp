// The process entry of the stand-in's programs. It records the arguments for
// GetCommandLineW, makes the console streams behave as on Windows, calls the program's
// wmain with the arguments as wide text and turns its result into an exit status.
#include <windows.h>
#include <standin/entry.h>
#include <standin/process_entry.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{
    std::wstring ToWide(const char* Text)
    {
        const int Length = MultiByteToWideChar(CP_UTF8, 0, Text, -1, nullptr, 0);
        std::wstring Result(static_cast<size_t>(Length > 0 ? Length : 1), L'\0');
        if (Length > 0)
            MultiByteToWideChar(CP_UTF8, 0, Text, -1, Result.data(), Length);
        Result.pop_back(); // the converted null
        return Result;
    }

    // One trace line on the debug output, in the form "file(line): function: message".
    void Trace(int Line, const char* Function, const wchar_t* Message)
    {
        const char* const File = std::strrchr(__FILE__, '/') ? std::strrchr(__FILE__, '/') + 1 : __FILE__;
        wchar_t Text[512];
        if (swprintf_s(Text, ARRAYSIZE(Text), L"%hs(%d): %hs: %ls", File, Line, Function, Message) > 0)
            OutputDebugStringW(Text);
    }
} // namespace

// glibc keeps its copy of LOCPATH's directory list with each locale it loads from there, for
// the life of the process; the leak checker of sanitized builds is told so.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}

int main(int argc, char** argv)
{
    // A write to a closed pipe fails with an error, as it does on Windows, instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    // Refused only by another allocator (a sanitizer's), which keeps its own rules.
    Standin::ReturnLargeBlocksAtFree();
    // Control signals wait for the console control's own thread, whatever the others do.
    if (!Standin::StartConsoleControl())
        Trace(__LINE__, __func__, L"The console control cannot be started\n");
    Standin::SetProcessArguments(argc, argv);
    if (!Standin::ProvideUtf8LocaleName())
        Trace(__LINE__, __func__, L"The locale name .UTF8 cannot be provided\n");
    Standin::InstallConsoleStreams();

    std::vector<std::wstring> Arguments;
    Arguments.reserve(static_cast<size_t>(argc));
    for (int Index = 0; Index < argc; ++Index)
        Arguments.push_back(ToWide(argv[Index]));
    std::vector<wchar_t*> ArgumentPointers;
    for (std::wstring& Argument : Arguments)
        ArgumentPointers.push_back(Argument.data());
    ArgumentPointers.push_back(nullptr);

    const int Result = wmain(argc, ArgumentPointers.data());

    std::wcout.flush();
    std::cout.flush();
    // The exit status keeps only the low byte of a failure; the trace keeps all of it.
    if (FAILED(Result))
    {
        wchar_t Message[32];
        swprintf_s(Message, ARRAYSIZE(Message), L"Exit, 0x%08X\n", Result);
        Trace(__LINE__, __func__, Message);
    }
    return Standin::ExitStatusFromResult(Result);
}
