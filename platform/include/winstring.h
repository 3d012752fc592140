#pragma once

#include <winnt.h>
#include <unknwn.h>

typedef struct HSTRING__* HSTRING;
typedef struct HSTRING_HEADER
{
    union
    {
        PVOID Reserved1;
        char Reserved2[24];
    } Reserved;
} HSTRING_HEADER;

EXTERN_C HRESULT WINAPI WindowsCreateString(PCWSTR sourceString, UINT32 length, HSTRING* string);
EXTERN_C HRESULT WINAPI WindowsCreateStringReference(PCWSTR sourceString, UINT32 length, HSTRING_HEADER* hstringHeader, HSTRING* string);
EXTERN_C HRESULT WINAPI WindowsDeleteString(HSTRING string);
EXTERN_C HRESULT WINAPI WindowsDuplicateString(HSTRING string, HSTRING* newString);
EXTERN_C PCWSTR WINAPI WindowsGetStringRawBuffer(HSTRING string, UINT32* length);
EXTERN_C UINT32 WINAPI WindowsGetStringLen(HSTRING string);
