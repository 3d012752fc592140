// The parts of a path: file name, extension, directory. There are no drive letters on
// this host, so ':' is an ordinary character.
#include "path_separators.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

using Standin::IsPathSeparator;

// The last component; a trailing separator belongs to the component before it ("a/b/"
// gives "b/").
EXTERN_C LPWSTR WINAPI PathFindFileNameW(LPCWSTR pszPath)
{
    if (!pszPath)
        return nullptr;
    LPCWSTR FileName = pszPath;
    for (LPCWSTR Next = pszPath; *Next; ++Next)
        if (IsPathSeparator(Next[0]) && Next[1] && !IsPathSeparator(Next[1]))
            FileName = Next + 1;
    return const_cast<LPWSTR>(FileName);
}

// The last dot of the last component, or the terminating null. An extension holds no
// blank, so a blank after the dot means there is none.
EXTERN_C LPWSTR WINAPI PathFindExtensionW(LPCWSTR pszPath)
{
    if (!pszPath)
        return nullptr;
    LPCWSTR Dot = nullptr;
    LPCWSTR Next = pszPath;
    for (; *Next; ++Next)
    {
        if (IsPathSeparator(*Next) || *Next == L' ')
            Dot = nullptr;
        else if (*Next == L'.')
            Dot = Next;
    }
    return const_cast<LPWSTR>(Dot ? Dot : Next);
}

// Replaces the extension, or appends one; the result must fit MAX_PATH characters.
EXTERN_C BOOL WINAPI PathRenameExtensionW(LPWSTR pszPath, LPCWSTR pszExt)
{
    if (!pszPath || !pszExt)
        return FALSE;
    LPWSTR const Extension = PathFindExtensionW(pszPath);
    if (static_cast<size_t>(Extension - pszPath) + std::wcslen(pszExt) >= MAX_PATH)
        return FALSE;
    std::wcscpy(Extension, pszExt);
    return TRUE;
}

// Removes the last component and its separator; the root separator stays ("/a" gives
// "/"). Returns whether anything was removed.
EXTERN_C BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath)
{
    if (!pszPath || !*pszPath)
        return FALSE;
    LPWSTR LastSeparator = nullptr;
    for (LPWSTR Next = pszPath; *Next; ++Next)
        if (IsPathSeparator(*Next))
            LastSeparator = Next;
    if (!LastSeparator)
    {
        pszPath[0] = 0;
        return TRUE;
    }
    if (LastSeparator == pszPath)
    {
        if (!pszPath[1])
            return FALSE;
        pszPath[1] = 0;
        return TRUE;
    }
    *LastSeparator = 0;
    return TRUE;
}
