// A program with a wmain of its own, started by the tests of the stand-in's process
// entry. The first argument picks what it does:
//   exit NUMBER    returns NUMBER (decimal, or hexadecimal after 0x) from wmain;
//   arguments ...  prints, one per line in hexadecimal UTF-8, every wmain argument, then
//                  "--", then every element CommandLineToArgvW makes of GetCommandLineW;
//   console        writes narrow and wide text to the console, as the tool does, around
//                  std::wcout.imbue(std::locale(".UTF8"));
//   control        prints "waiting" once its main thread and a second one wait for an
//                  event, which its console control handler sets after printing
//                  "handled TYPE"; then returns 0;
//   start PROGRAM  starts PROGRAM (a command line, found on the search path) with
//                  CreateProcessW and returns its exit code.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <iostream>
#include <locale>
#include <string>

namespace
{
    void PrintHex(const wchar_t* Text)
    {
        char Bytes[4096];
        const int Length = WideCharToMultiByte(CP_UTF8, 0, Text, -1, Bytes, sizeof(Bytes), nullptr, nullptr);
        for (int Index = 0; Index + 1 < Length; ++Index)
            std::printf("%02x", static_cast<unsigned char>(Bytes[Index]));
        std::printf("\n");
    }

    int PrintArguments(int Count, wchar_t** Arguments)
    {
        for (int Index = 0; Index < Count; ++Index)
            PrintHex(Arguments[Index]);
        std::printf("--\n");
        int SplitCount = 0;
        LPWSTR* const Split = CommandLineToArgvW(GetCommandLineW(), &SplitCount);
        if (!Split)
            return 2;
        for (int Index = 0; Index < SplitCount; ++Index)
            PrintHex(Split[Index]);
        LocalFree(Split);
        return 0;
    }

    int WriteToConsole()
    {
        // Before the imbue wide text converts as in the "C" locale: ASCII passes, the euro
        // sign turns the stream bad.
        std::wcout << L"plain before imbue\n";
        std::wcout << L"\u20AC";
        const bool FailedBeforeImbue = std::wcout.bad();
        std::wcout.clear();
        std::cout << (FailedBeforeImbue ? "C locale refused the euro sign\n" : "C locale wrote the euro sign\n");

        std::wcout.imbue(std::locale(".UTF8"));
        std::cout << "Warning, narrow \xC3\xA9\n";
        std::wcout << L"wide \u00E9\u20AC\U0001F600\n";
        std::cout << "n1 ";
        std::wcout << L"w1 ";
        std::cout << "n2 ";
        std::wcout << L"w2 \u00FC" << std::endl;
        std::wcout << L"last line, no end of line";
        return 0;
    }
    HANDLE g_Handled = nullptr;

    BOOL WINAPI PrintAndSet(DWORD Type)
    {
        std::printf("handled %lu\n", static_cast<unsigned long>(Type));
        std::fflush(stdout);
        SetEvent(g_Handled);
        return TRUE;
    }

    DWORD WINAPI WaitForHandled(LPVOID)
    {
        WaitForSingleObject(g_Handled, INFINITE);
        return 0;
    }

    // Every thread waits, as a capturing tool's do, while a signal arrives.
    int WaitForControl()
    {
        g_Handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!g_Handled || !SetConsoleCtrlHandler(PrintAndSet, TRUE))
            return 2;
        HANDLE Waiter = CreateThread(nullptr, 0, WaitForHandled, nullptr, 0, nullptr);
        if (!Waiter)
            return 2;
        std::printf("waiting\n");
        std::fflush(stdout);
        WaitForSingleObject(g_Handled, INFINITE);
        WaitForSingleObject(Waiter, INFINITE);
        CloseHandle(Waiter);
        return 0;
    }

    int Start(const wchar_t* CommandLine)
    {
        std::fflush(stdout);
        std::wstring Line = CommandLine;
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        PROCESS_INFORMATION Started{};
        if (!CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Started))
            return 2;
        WaitForSingleObject(Started.hProcess, INFINITE);
        DWORD Code = 2;
        GetExitCodeProcess(Started.hProcess, &Code);
        CloseHandle(Started.hThread);
        CloseHandle(Started.hProcess);
        return static_cast<int>(Code);
    }
} // namespace

extern "C" int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 0;
    const std::wstring Mode = argv[1];
    if (Mode == L"exit" && argc > 2)
    {
        LONGLONG Value = 0;
        StrToInt64ExW(argv[2], STIF_SUPPORT_HEX, &Value);
        return static_cast<int>(Value);
    }
    if (Mode == L"arguments")
        return PrintArguments(argc, argv);
    if (Mode == L"console")
        return WriteToConsole();
    if (Mode == L"control")
        return WaitForControl();
    if (Mode == L"start" && argc > 2)
        return Start(argv[2]);
    return 3;
}
