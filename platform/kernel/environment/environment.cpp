// Environment variables and the current directory, with Windows' return conventions: the
// length without the null when the value fits, the size needed (with the null) when not.
#include "kernel/private_values.h"
#include "kernel/text/utf8.h"

#include <windows.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    DWORD CopyOut(const std::wstring& Value, LPWSTR Buffer, DWORD Size)
    {
        if (Buffer && Value.size() < Size)
        {
            std::memcpy(Buffer, Value.c_str(), (Value.size() + 1) * sizeof(WCHAR));
            return static_cast<DWORD>(Value.size());
        }
        return static_cast<DWORD>(Value.size() + 1);
    }
} // namespace

EXTERN_C DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    if (!lpName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* const Value = std::getenv(Standin::Utf8::FromWide(lpName).c_str());
    if (!Value)
    {
        SetLastError(Standin::ErrorEnvironmentVariableNotFound);
        return 0;
    }
    // An empty value reads as 0 characters; the cleared last error tells it from a missing one.
    if (!*Value)
    {
        if (lpBuffer && nSize > 0)
            lpBuffer[0] = 0;
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    return CopyOut(Standin::Utf8::ToWide(Value), lpBuffer, nSize);
}

EXTERN_C DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::string Directory(256, '\0');
    while (!getcwd(Directory.data(), Directory.size()))
    {
        if (errno != ERANGE)
        {
            SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
            return 0;
        }
        Directory.resize(Directory.size() * 2);
    }
    Directory.resize(std::strlen(Directory.c_str()));
    return CopyOut(Standin::Utf8::ToWide(Directory), lpBuffer, nBufferLength);
}
