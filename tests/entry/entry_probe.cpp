// A program with a wmain of its own, started by the tests of the stand-in's process
// entry. The first argument picks what it does:
//   exit NUMBER    returns NUMBER (decimal, or hexadecimal after 0x) from wmain;
//   arguments ...  prints, one per line in hexadecimal UTF-8, every wmain argument, then
//                  "--", then every element CommandLineToArgvW makes of GetCommandLineW;
//   console        writes narrow and wide text to the console, as the tool does, around
//                  std::wcout.imbue(std::locale(".UTF8")).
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
    return 3;
}
