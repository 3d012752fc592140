// The built tool run with the command lines a user types: what it prints and how it exits.
#include "RunCorvisto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

namespace
{
    // Lines after the banner (which ends with its "--" line).
    std::vector<std::string> AfterBanner(const CorvistoRun& Run)
    {
        const std::vector<std::string> Lines = Run.Lines();
        const auto Separator = std::find(Lines.begin(), Lines.end(), "--");
        if (Separator == Lines.end())
            return {"<no banner in output>"};
        return std::vector<std::string>(Separator + 1, Lines.end());
    }

    std::vector<std::string> Concatenate(std::vector<std::string> First, const std::vector<std::string>& Second)
    {
        First.insert(First.end(), Second.begin(), Second.end());
        return First;
    }

    constexpr int InvalidArgumentStatus = 0x57;   // E_INVALIDARG 0x80070057
    constexpr int NotImplementedStatus = 0x01;    // E_NOTIMPL 0x80004001
    constexpr int AssertionFailureStatus = 0x9C;  // 0x8007029C
} // namespace

TEST(CommandLine, BannerNamesTheBuildAndComesFirst)
{
    const CorvistoRun Run = RunCorvisto({"-?"});
    const std::vector<std::string> Lines = Run.Lines();
    ASSERT_GE(Lines.size(), 3u) << Run.Output;
    EXPECT_TRUE(std::regex_match(Lines[0], std::regex(R"(Corvisto \S+ \((Release|Debug|RelWithDebInfo|MinSizeRel)\))"))) << Lines[0];
    EXPECT_TRUE(std::regex_match(Lines[1], std::regex("[0-9a-f]{40}"))) << "first GitLog line is the commit: " << Lines[1];
    const auto Separator = std::find(Lines.begin(), Lines.end(), "--");
    ASSERT_NE(Separator, Lines.end()) << Run.Output;
    EXPECT_EQ(Separator - Lines.begin(), 4) << "GitLog holds commit, references and date";
}

TEST(CommandLine, EarlySyntaxCommandPrintsSyntaxOnly)
{
    for (const char* Argument : {"-?", "-Syntax", "-SYNTAX", "-syntax:anything", "-?:x"})
    {
        const CorvistoRun Run = RunCorvisto({Argument});
        EXPECT_EQ(Run.ExitStatus, 0) << Argument;
        EXPECT_EQ(AfterBanner(Run), SyntaxLines()) << Argument;
    }
}

TEST(CommandLine, NoTargetRunsAndPrintsSyntax)
{
    struct Case
    {
        std::vector<std::string> Arguments;
        std::vector<std::string> Warnings;
    };
    const Case Cases[] = {
        {{}, {}},
        {{"-Debug:Full", "-DisableDebugOutput", "-dl", "-c", "-v"}, {}},
        {{"/?"}, {"Warning, command line argument not recognized: /?"}},
        {{"--", "-Syntax"},
         {"Warning, command line option argument not recognized: -", "Warning, command line option argument not recognized: Syntax"}},
        {{"-x", "value"},
         {"Warning, command line option argument not recognized: x", "Warning, command line argument not recognized: value"}},
        {{"-x:1"}, {"Warning, command line option argument not recognized: x"}},
    };
    for (const Case& Case : Cases)
    {
        const CorvistoRun Run = RunCorvisto(Case.Arguments);
        const std::string Label = ::testing::PrintToString(Case.Arguments);
        EXPECT_EQ(Run.ExitStatus, 0) << Label;
        EXPECT_EQ(AfterBanner(Run), Concatenate(Case.Warnings, SyntaxLines())) << Label;
    }
}

TEST(CommandLine, EarlyCommandsFirstMatchDecides)
{
    const CorvistoRun Syntax = RunCorvisto({"-Syntax", "-ea"});
    EXPECT_EQ(AfterBanner(Syntax), SyntaxLines());

    for (const std::vector<std::string>& Arguments :
         {std::vector<std::string>{"-ea", "-Syntax"}, {"-ea", "-Monitor", "0"}, {"-Process", "-ea"}, {"-EnumerateAdapters"}})
    {
        const CorvistoRun Run = RunCorvisto(Arguments);
        const std::string Label = ::testing::PrintToString(Arguments);
        EXPECT_EQ(Run.ExitStatus, 0) << Label << Run.Output;
        const std::vector<std::string> Lines = AfterBanner(Run);
        ASSERT_FALSE(Lines.empty()) << Label;
        for (size_t Index = 0; Index < Lines.size(); ++Index)
            EXPECT_EQ(Lines[Index].rfind("Adapter " + std::to_string(Index) + ": ", 0), 0u) << Label << ": " << Lines[Index];
        EXPECT_NE(Lines.back().find("Flags DXGI_ADAPTER_FLAG3_SOFTWARE"), std::string::npos)
            << "the software adapter comes last: " << Lines.back();
    }
}

TEST(CommandLine, OptionErrorsBecomeTheExitStatus)
{
    struct Case
    {
        std::vector<std::string> Arguments;
        int ExitStatus;
    };
    const Case Cases[] = {
        {{"-Monitor"}, InvalidArgumentStatus},
        {{"-m", "-1"}, InvalidArgumentStatus},
        {{"-m", "2"}, InvalidArgumentStatus},
        {{"-m", "0x7FFFFFFFFFFFFFFF"}, InvalidArgumentStatus},
        {{"-Window", "zzz"}, AssertionFailureStatus},
        {{"-m", "zzz"}, AssertionFailureStatus},
        {{"-ofs", "1280"}, InvalidArgumentStatus},
        {{"-ofs", "1280", "-720"}, InvalidArgumentStatus},
        {{"-ofs", "wide", "720"}, InvalidArgumentStatus},
        {{"-Process"}, InvalidArgumentStatus},
        {{"-p", "-1"}, InvalidArgumentStatus},
    };
    for (const Case& Case : Cases)
    {
        const CorvistoRun Run = RunCorvisto(Case.Arguments);
        EXPECT_EQ(Run.ExitStatus, Case.ExitStatus) << ::testing::PrintToString(Case.Arguments) << "\n" << Run.Output;
        EXPECT_EQ(AfterBanner(Run), std::vector<std::string>{}) << "a failure prints nothing of its own";
    }
}

TEST(CommandLine, FailureExitWritesTheFullResultToTheDebugOutput)
{
#ifndef DEBUG_VIEWER_EXECUTABLE
    GTEST_SKIP() << "no debug-output viewer in this build";
#else
    const std::string Lines = ::testing::TempDir() + "corvisto-exit-trace.txt";
    CorvistoOptions Options;
    Options.Executable = DEBUG_VIEWER_EXECUTABLE;
    const CorvistoRun Run = RunCorvisto({"--raw", "--output", Lines, "--", CORVISTO_EXECUTABLE, "-Monitor"}, Options);
    EXPECT_EQ(Run.ExitStatus, InvalidArgumentStatus) << "the viewer exits with the program's status";
    std::ifstream File(Lines);
    const std::string Trace((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_search(Trace, std::regex(R"(main\.cpp\(\d+\): main: Exit, 0x80070057)"))) << Trace;
    std::remove(Lines.c_str());
#endif
}
