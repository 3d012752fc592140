#pragma once

#include <winnt.h>

// Splits a command line by Windows' rules; the array is one LocalAlloc block, freed
// with LocalFree.
EXTERN_C LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
