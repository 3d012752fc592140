#include <standin/command_line.h>

namespace
{
    bool NeedsQuotes(const std::wstring& Argument)
    {
        return Argument.empty() || Argument.find_first_of(L" \t\"") != std::wstring::npos;
    }

    void AppendProgramName(std::wstring& Line, const std::wstring& Program)
    {
        std::wstring Name;
        for (const wchar_t Character : Program)
            if (Character != L'"')
                Name.push_back(Character);
        if (NeedsQuotes(Name))
            Line.append(L"\"").append(Name).append(L"\"");
        else
            Line.append(Name);
    }

    // Backslashes are doubled only where a quote follows them: before a literal quote
    // (which gets one more) and before the closing quote.
    void AppendArgument(std::wstring& Line, const std::wstring& Argument)
    {
        if (!NeedsQuotes(Argument))
        {
            Line.append(Argument);
            return;
        }
        Line.push_back(L'"');
        size_t Backslashes = 0;
        for (const wchar_t Character : Argument)
        {
            if (Character == L'\\')
            {
                ++Backslashes;
                continue;
            }
            if (Character == L'"')
            {
                Line.append(Backslashes * 2 + 1, L'\\');
                Line.push_back(L'"');
            }
            else
            {
                Line.append(Backslashes, L'\\');
                Line.push_back(Character);
            }
            Backslashes = 0;
        }
        Line.append(Backslashes * 2, L'\\');
        Line.push_back(L'"');
    }
} // namespace

namespace Standin
{
    std::wstring JoinCommandLine(const std::vector<std::wstring>& Arguments)
    {
        std::wstring Line;
        for (size_t Index = 0; Index < Arguments.size(); ++Index)
        {
            if (Index == 0)
                AppendProgramName(Line, Arguments[0]);
            else
            {
                Line.push_back(L' ');
                AppendArgument(Line, Arguments[Index]);
            }
        }
        return Line;
    }
} // namespace Standin
