// GetCommandLineW and GetCommandLineA: the process's own arguments joined into one
// Windows command line, built once and kept for the life of the process.
#include "kernel/text/utf8.h"

#include <standin/command_line.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace
{
    struct CommandLineText
    {
        std::mutex Lock;
        bool Ready = false;
        std::wstring Wide;
        std::string Narrow;
    };

    CommandLineText& Text()
    {
        static CommandLineText Instance;
        return Instance;
    }

    // Under Lock.
    void Record(CommandLineText& Store, const std::vector<std::wstring>& Arguments)
    {
        Store.Wide = Standin::JoinCommandLine(Arguments);
        Store.Narrow = Standin::Utf8::FromWide(Store.Wide);
        Store.Ready = true;
    }

    // The arguments the host started the process with, null-separated.
    std::vector<std::wstring> HostArguments()
    {
        std::ifstream File("/proc/self/cmdline", std::ios::binary);
        const std::string Contents{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
        std::vector<std::wstring> Arguments;
        for (size_t Start = 0; Start < Contents.size();)
        {
            size_t End = Contents.find('\0', Start);
            if (End == std::string::npos)
                End = Contents.size();
            Arguments.push_back(Standin::Utf8::ToWide(std::string_view(Contents).substr(Start, End - Start)));
            Start = End + 1;
        }
        return Arguments;
    }

    CommandLineText& ReadyText()
    {
        CommandLineText& Store = Text();
        std::lock_guard<std::mutex> Guard(Store.Lock);
        if (!Store.Ready)
            Record(Store, HostArguments());
        return Store;
    }
} // namespace

namespace Standin
{
    void SetProcessArguments(int ArgumentCount, const char* const* Arguments)
    {
        std::vector<std::wstring> WideArguments;
        for (int Index = 0; Index < ArgumentCount; ++Index)
            WideArguments.push_back(Utf8::ToWide(Arguments[Index] ? Arguments[Index] : ""));
        CommandLineText& Store = Text();
        std::lock_guard<std::mutex> Guard(Store.Lock);
        Record(Store, WideArguments);
    }
} // namespace Standin

EXTERN_C LPWSTR WINAPI GetCommandLineW()
{
    return ReadyText().Wide.data();
}

EXTERN_C LPSTR WINAPI GetCommandLineA()
{
    return ReadyText().Narrow.data();
}
