// The build's identity, read from the executable's version resource.
#pragma once

#include <string>

struct VersionInformation
{
    std::wstring FileName;
    std::wstring GitLog;
    std::wstring GitDescribe;
    std::wstring Configuration;

    static VersionInformation Read(const wchar_t* Path);
};

void PrintBanner();
