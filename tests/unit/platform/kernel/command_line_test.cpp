// Windows' command-line splitting, the quoting that inverts it, and the process's own
// command line.
#include "kernel/text/utf8.h"

#include <windows.h>
#include <shellapi.h>
#include <standin/command_line.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    using Arguments = std::vector<std::wstring>;

    // CommandLineToArgvW's result as strings; the block is freed as callers free it.
    Arguments Split(const wchar_t* CommandLine)
    {
        // It starts at -1 so that a call which leaves the count unset does not look like an empty
        // result.
        int Count = -1;
        LPWSTR* const Block = CommandLineToArgvW(CommandLine, &Count);
        EXPECT_NE(Block, nullptr);
        if (!Block)
            return {};
        // The pointers and the text they point to share one block, so the strings are copied out
        // before the single LocalFree.
        Arguments Result(Block, Block + Count);
        EXPECT_EQ(Block[Count], nullptr) << "the array ends with a null pointer";
        EXPECT_EQ(LocalFree(Block), nullptr);
        return Result;
    }

    std::wstring Show(const Arguments& List)
    {
        // Brackets show where each argument ends: one argument "a b" gives [a b], while two give
        // [a][b].
        std::wstring Text;
        for (const std::wstring& Argument : List)
            Text += L"[" + Argument + L"]";
        return Text;
    }
} // namespace

TEST(CommandLineSplit, ArgumentsFollowTheDocumentedWindowsExamples)
{
    struct Case
    {
        const wchar_t* Line;
        Arguments Expected;
    };
    // Backslashes matter only in front of a quote. An even number is halved and the quote opens or
    // closes quoting; an odd number is halved, rounding down, and the quote is text. So three
    // before a quote give one backslash and a quote, and four give two backslashes and start a
    // quoted part. A doubled quote inside quotes gives one quote and leaves quoting on, which is
    // why the blanks in the sixth case do not split.
    const Case Cases[] = {
        {LR"(prog "a b c" d e)", {L"prog", L"a b c", L"d", L"e"}},
        {LR"(prog "ab\"c" "\\" d)", {L"prog", L"ab\"c", L"\\", L"d"}},
        {LR"(prog a\\\b d"e f"g h)", {L"prog", LR"(a\\\b)", L"de fg", L"h"}},
        {LR"(prog a\\\"b c d)", {L"prog", LR"(a\"b)", L"c", L"d"}},
        {LR"(prog a\\\\"b c" d e)", {L"prog", LR"(a\\b c)", L"d", L"e"}},
        {LR"(prog a"b"" c d)", {L"prog", L"ab\" c d"}},
        {L"prog \"\" x \"\"", {L"prog", L"", L"x", L""}},
        {L"prog \t a\t\tb  ", {L"prog", L"a", L"b"}},
        {LR"(prog trailing\)", {L"prog", L"trailing\\"}},
        {LR"(prog "unterminated quote)", {L"prog", L"unterminated quote"}},
    };
    for (const Case& Case : Cases)
        EXPECT_EQ(Show(Split(Case.Line)), Show(Case.Expected)) << "command line: " << Case.Line;
}

TEST(CommandLineSplit, TheProgramNameKnowsNoBackslashEscapes)
{
    struct Case
    {
        const wchar_t* Line;
        Arguments Expected;
    };
    const Case Cases[] = {
        {LR"("C:\Program Files\tool.exe" -a)", {LR"(C:\Program Files\tool.exe)", L"-a"}},
        {LR"("C:\dir\" next)", {LR"(C:\dir\)", L"next"}},
        {LR"(C:\a\\"b c"d e)", {LR"(C:\a\\b cd)", L"e"}},
        {L" leading blank", {L"", L"leading", L"blank"}},
        {L"/usr/bin/tool", {L"/usr/bin/tool"}},
    };
    for (const Case& Case : Cases)
        EXPECT_EQ(Show(Split(Case.Line)), Show(Case.Expected)) << "command line: " << Case.Line;
}

TEST(CommandLineSplit, AnEmptyCommandLineNamesTheExecutable)
{
    wchar_t Path[4096];
    ASSERT_GT(GetModuleFileNameW(nullptr, Path, ARRAYSIZE(Path)), 0u);
    // An empty line and a null one both give a single argument, the path of the executable.
    EXPECT_EQ(Show(Split(L"")), Show({Path}));
    EXPECT_EQ(Show(Split(nullptr)), Show({Path}));
    SetLastError(0);
    EXPECT_EQ(CommandLineToArgvW(L"a b", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CommandLineJoin, EveryArgumentComesBackUnchanged)
{
    // The lists hold what quoting could damage: empty arguments, blanks, tabs, lone quotes, and
    // backslashes at the end or before a quote. The second and third lists exercise the program
    // name, which is split by its own rules.
    const Arguments Lists[] = {
        {L"/usr/bin/prog", L"plain", L"", L"two words", L"tab\there", L"quote\"inside", L"\"", L"\\", L"trailing\\",
         L"trailing\\\\", L"back\\\\\"quote", L"\\\\server\\share", L"-Process:\u00FC\u20AC\U0001F600", L"a\"\"b"},
        {L"/path with blank/prog", L"--"},
        {L"", L"after an empty program name"},
    };
    for (const Arguments& List : Lists)
    {
        const std::wstring Line = Standin::JoinCommandLine(List);
        EXPECT_EQ(Show(Split(Line.c_str())), Show(List)) << "command line: " << Line;
    }
    EXPECT_EQ(Standin::JoinCommandLine({L"prog", L"a", L"b c", L"d\"e"}), LR"(prog a "b c" "d\"e")")
        << "only arguments that need it are quoted";
    // The last argument is quoted for its blank. Its final backslash is doubled because a single
    // one would turn the closing quote into text.
    EXPECT_EQ(Standin::JoinCommandLine({L"prog", LR"(x\y)", LR"(x y\)"}), LR"(prog x\y "x y\\")")
        << "backslashes are doubled only before a quote";
}

TEST(ProcessCommandLine, SplitsIntoTheArgumentsTheProcessWasStartedWith)
{
    // Linux gives the process's arguments here, each followed by a null byte.
    std::ifstream File("/proc/self/cmdline", std::ios::binary);
    const std::string Contents{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
    Arguments Expected;
    for (size_t Start = 0; Start < Contents.size();)
    {
        // Two nulls in a row give an empty argument, which is kept. For "a", null, "b", null the
        // starts are 0 and 2, and the loop ends at 4.
        const size_t End = Contents.find('\0', Start);
        Expected.push_back(Standin::Utf8::ToWide(Contents.substr(Start, End - Start)));
        Start = End + 1;
    }
    ASSERT_FALSE(Expected.empty());
    EXPECT_EQ(Show(Split(GetCommandLineW())), Show(Expected));
    // This compares the pointers, not the text, so a fresh copy for each call would fail.
    EXPECT_EQ(GetCommandLineW(), GetCommandLineW()) << "the text is made once and kept";
    EXPECT_EQ(std::string(GetCommandLineA()), Standin::Utf8::FromWide(GetCommandLineW()));
}

TEST(LocalMemory, ZeroInitialisedBlocksAreZero)
{
    auto* const Block = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(Block, nullptr);
    for (int Index = 0; Index < 64; ++Index)
        ASSERT_EQ(Block[Index], 0) << "byte " << Index;
    // LocalFree returns null on success, and freeing null counts as success.
    EXPECT_EQ(LocalFree(Block), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}
