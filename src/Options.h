// Command-line options: option names and the syntax text.
#pragma once

#include <Common/CommandLine.h>

#include <string>

bool IsOptionName(const std::wstring& Name, const wchar_t* LongName, const wchar_t* ShortName = nullptr);

void PrintSyntax();
