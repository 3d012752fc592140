#include "kernel/modules/executable_path.h"

#include <standin/command_line.h>
#include <windows.h>
#include <shellapi.h>

#include <cstring>

namespace
{
    bool IsBlank(wchar_t Character)
    {
        return Character == L' ' || Character == L'\t';
    }
} // namespace

namespace Standin
{
    std::vector<std::wstring> SplitCommandLine(std::wstring_view Line)
    {
        std::vector<std::wstring> Arguments;
        size_t Index = 0;

        std::wstring Program;
        for (bool Quoted = false; Index < Line.size() && (Quoted || !IsBlank(Line[Index])); ++Index)
        {
            if (Line[Index] == L'"')
                Quoted = !Quoted;
            else
                Program.push_back(Line[Index]);
        }
        Arguments.push_back(std::move(Program));

        for (;;)
        {
            while (Index < Line.size() && IsBlank(Line[Index]))
                ++Index;
            if (Index >= Line.size())
                break;
            std::wstring Argument;
            bool Quoted = false;
            while (Index < Line.size() && (Quoted || !IsBlank(Line[Index])))
            {
                const wchar_t Character = Line[Index];
                if (Character == L'\\')
                {
                    const size_t End = Line.find_first_not_of(L'\\', Index);
                    const size_t Count = (End == std::wstring_view::npos ? Line.size() : End) - Index;
                    Index += Count;
                    if (Index < Line.size() && Line[Index] == L'"')
                    {
                        Argument.append(Count / 2, L'\\');
                        if (Count % 2)
                        {
                            Argument.push_back(L'"');
                            ++Index;
                        }
                        // With an even count the quote is read on the next round.
                    }
                    else
                        Argument.append(Count, L'\\');
                }
                else if (Character == L'"')
                {
                    if (Quoted && Index + 1 < Line.size() && Line[Index + 1] == L'"')
                    {
                        Argument.push_back(L'"');
                        Index += 2;
                    }
                    else
                    {
                        Quoted = !Quoted;
                        ++Index;
                    }
                }
                else
                {
                    Argument.push_back(Character);
                    ++Index;
                }
            }
            Arguments.push_back(std::move(Argument));
        }
        return Arguments;
    }
} // namespace Standin

// The array and its strings are one LocalAlloc block; the array ends with a null pointer.
EXTERN_C LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs)
{
    if (!pNumArgs)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty command line stands for the running program.
    const std::vector<std::wstring> Arguments = lpCmdLine && *lpCmdLine ? Standin::SplitCommandLine(lpCmdLine)
                                                                        : std::vector<std::wstring>{Standin::ExecutablePath()};
    size_t Characters = 0;
    for (const std::wstring& Argument : Arguments)
        Characters += Argument.size() + 1;
    const size_t PointerBytes = (Arguments.size() + 1) * sizeof(LPWSTR);
    auto* const Block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, PointerBytes + Characters * sizeof(WCHAR)));
    if (!Block)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* Text = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(Block) + PointerBytes);
    for (size_t Index = 0; Index < Arguments.size(); ++Index)
    {
        Block[Index] = Text;
        std::memcpy(Text, Arguments[Index].c_str(), (Arguments[Index].size() + 1) * sizeof(WCHAR));
        Text += Arguments[Index].size() + 1;
    }
    Block[Arguments.size()] = nullptr;
    *pNumArgs = static_cast<int>(Arguments.size());
    return Block;
}
