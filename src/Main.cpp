// The console program's entry: the command line, the early commands, and the application
// run whose result becomes the exit code.
#include "AdapterListing.h"
#include "Application.h"
#include "DebuggerConfiguration.h"
#include "Options.h"
#include "VersionInformation.h"

#include <Common/Trace.h>
#include <Diagnostics/SelfDebugging.h>

#include <shellapi.h>
#include <wil/result.h>

#include <iostream>
#include <locale>
#include <string>
#include <vector>

namespace
{
    std::vector<std::wstring> ReadArguments()
    {
        std::vector<std::wstring> Arguments;
        int Count = 0;
        LPWSTR* Vector = CommandLineToArgvW(GetCommandLineW(), &Count);
        if (Vector)
        {
            Arguments.assign(Vector, Vector + Count);
            LocalFree(Vector);
        }
        return Arguments;
    }

    enum class EarlyCommand
    {
        None,
        Syntax,
        EnumerateAdapters,
    };

    // The first early command in the arguments decides; "--" ends the scan.
    EarlyCommand FindEarlyCommand(const std::vector<std::wstring>& Arguments)
    {
        bool Separator = false;
        for (const std::wstring& Argument : Arguments)
        {
            if (Separator)
                continue;
            if (Argument == L"--")
            {
                Separator = true;
                continue;
            }
            std::wstring Name, Value;
            if (!ParseOption(Argument, Name, Value))
                continue;
            if (IsOptionName(Name, L"Syntax", L"?"))
                return EarlyCommand::Syntax;
            if (IsOptionName(Name, L"EnumerateAdapters", L"ea"))
                return EarlyCommand::EnumerateAdapters;
        }
        return EarlyCommand::None;
    }

    int32_t RunApplication(Application& Application)
    {
        auto Operation = Application.Run();
        if (Operation.Status() == winrt::Windows::Foundation::AsyncStatus::Started)
        {
            wil::unique_event Completed(wil::EventOptions::ManualReset);
            Operation.Completed([&Completed](auto&&, auto&&) { Completed.SetEvent(); });
            Completed.wait();
        }
        return Operation.GetResults();
    }
} // namespace

int wmain(int, wchar_t**)
{
    const std::vector<std::wstring> Arguments = ReadArguments();
    // The debugger copy does its work here and ends; a launcher may start one.
    try
    {
        if (RunIfRequested(Arguments, ConfigureDebugger))
            return 0;
        HandleDebugOption(Arguments);
    }
    catch (...)
    {
        return wil::ResultFromCaughtException();
    }
    try
    {
        std::wcout.imbue(std::locale(".UTF8"));
        PrintBanner();
        switch (FindEarlyCommand(Arguments))
        {
        case EarlyCommand::Syntax:
            PrintSyntax();
            return 0;
        case EarlyCommand::EnumerateAdapters:
            ListAdapters();
            return 0;
        case EarlyCommand::None:
            break;
        }
        THROW_IF_FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        Application Application(Arguments);
        return RunApplication(Application);
    }
    catch (...)
    {
        return wil::ResultFromCaughtException();
    }
}
