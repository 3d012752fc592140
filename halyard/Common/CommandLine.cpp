#include "CommandLine.h"

bool ParseOption(const std::wstring& Argument, std::wstring& Name, std::wstring& Value)
{
    if (Argument.empty() || Argument[0] != L'-')
        return false;
    Name = Argument.substr(1);
    Value.clear();
    if (const size_t Separator = Name.find(L':'); Separator != std::wstring::npos)
    {
        Value = Name.substr(Separator + 1);
        Name.resize(Separator);
    }
    return true;
}
