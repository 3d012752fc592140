// How one command-line argument splits into an option name and value.
#pragma once

#include <string>

// An option is an argument that starts with '-': the name follows it, up to an optional
// ':' that introduces the value. Anything else is not an option.
bool ParseOption(const std::wstring& Argument, std::wstring& Name, std::wstring& Value);
