// The Windows C runtime's secure and wide-character functions. Formatting follows the
// Windows runtime's directives: %p is 16 upper-case hexadecimal digits without prefix,
// %I64d and %I64u are 64-bit, %hs is narrow text and %ls wide text in either width,
// %s and %c take the format's own width, %zu a size; narrow text is UTF-8, and text of
// the other width is converted. A precision on text counts the argument's own units.
// Where the Windows runtime would call its invalid-parameter handler (a text too long for
// its buffer, a refused directive such as %n, a bad argument), these functions return -1
// or the errno value and leave the destination empty instead of ending the process.
#pragma once

#include <minwindef.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

typedef int errno_t;
typedef size_t rsize_t;

// Count argument of the _sn*printf_s functions: format what fits and return -1.
#define _TRUNCATE ((size_t)-1)

EXTERN_C int swprintf_s(wchar_t* Buffer, size_t BufferCount, const wchar_t* Format, ...);
EXTERN_C int vswprintf_s(wchar_t* Buffer, size_t BufferCount, const wchar_t* Format, va_list ArgList);
EXTERN_C int _snwprintf_s(wchar_t* Buffer, size_t BufferCount, size_t MaxCount, const wchar_t* Format, ...);
EXTERN_C int _vsnwprintf_s(wchar_t* Buffer, size_t BufferCount, size_t MaxCount, const wchar_t* Format, va_list ArgList);
EXTERN_C int _scwprintf(const wchar_t* Format, ...);
EXTERN_C int _vscwprintf(const wchar_t* Format, va_list ArgList);
EXTERN_C int sprintf_s(char* Buffer, size_t BufferCount, const char* Format, ...);
EXTERN_C int vsprintf_s(char* Buffer, size_t BufferCount, const char* Format, va_list ArgList);
EXTERN_C int _snprintf_s(char* Buffer, size_t BufferCount, size_t MaxCount, const char* Format, ...);
EXTERN_C int _vsnprintf_s(char* Buffer, size_t BufferCount, size_t MaxCount, const char* Format, va_list ArgList);
EXTERN_C int _scprintf(const char* Format, ...);
EXTERN_C int _vscprintf(const char* Format, va_list ArgList);

EXTERN_C errno_t wcscpy_s(wchar_t* Destination, rsize_t SizeInWords, const wchar_t* Source);
EXTERN_C errno_t wcscat_s(wchar_t* Destination, rsize_t SizeInWords, const wchar_t* Source);
EXTERN_C errno_t wcsncpy_s(wchar_t* Destination, rsize_t SizeInWords, const wchar_t* Source, rsize_t Count);
EXTERN_C errno_t strcpy_s(char* Destination, rsize_t SizeInBytes, const char* Source);
EXTERN_C errno_t strcat_s(char* Destination, rsize_t SizeInBytes, const char* Source);
EXTERN_C errno_t memcpy_s(void* Destination, rsize_t DestinationSize, const void* Source, rsize_t Count);
EXTERN_C int _wcsicmp(const wchar_t* String1, const wchar_t* String2);
EXTERN_C int _wcsnicmp(const wchar_t* String1, const wchar_t* String2, size_t Count);
EXTERN_C int _stricmp(const char* String1, const char* String2);
EXTERN_C int _wtoi(const wchar_t* String);
EXTERN_C long _wtol(const wchar_t* String);
EXTERN_C long long _wtoi64(const wchar_t* String);
