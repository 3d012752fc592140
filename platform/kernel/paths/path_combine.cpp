// PathCombineW: the directory and the file joined, then "." and ".." resolved as Windows
// resolves them: ".." removes the component before it but never the root, and a path
// that resolves to nothing becomes the root separator.
#include "path_separators.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Standin::IsPathSeparator;

namespace
{
    // Separators already in the path are kept; doubled ones collapse to one.
    std::wstring Canonicalize(const std::wstring& Path)
    {
        const bool Rooted = !Path.empty() && IsPathSeparator(Path[0]);
        std::vector<std::pair<wchar_t, std::wstring_view>> Components; // separator before, name
        bool EndsWithName = false;
        for (size_t Start = Rooted ? 1 : 0; Start < Path.size();)
        {
            size_t End = Start;
            while (End < Path.size() && !IsPathSeparator(Path[End]))
                ++End;
            const std::wstring_view Name(Path.data() + Start, End - Start);
            if (Name == L"..")
            {
                if (!Components.empty())
                    Components.pop_back();
                EndsWithName = false;
            }
            else if (Name == L".")
                EndsWithName = false;
            else if (!Name.empty())
            {
                Components.emplace_back(Start > 0 ? Path[Start - 1] : L'/', Name);
                EndsWithName = true;
            }
            Start = End + 1;
        }

        std::wstring Result;
        if (Rooted)
            Result.push_back(Path[0]);
        for (size_t Index = 0; Index < Components.size(); ++Index)
        {
            if (Index > 0)
                Result.push_back(Components[Index].first);
            Result.append(Components[Index].second);
        }
        if (EndsWithName && IsPathSeparator(Path.back()))
            Result.push_back(Path.back());
        if (Result.empty())
            Result = L"/";
        return Result;
    }
} // namespace

// A file name that starts at the root stands alone; otherwise it is joined to the
// directory with one separator. The result must fit MAX_PATH characters with its null.
EXTERN_C LPWSTR WINAPI PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile)
{
    if (!pszDest)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!pszDir && !pszFile)
    {
        pszDest[0] = 0;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring Joined;
    if (!pszDir || !*pszDir || (pszFile && IsPathSeparator(pszFile[0])))
        Joined = pszFile ? pszFile : L"";
    else
    {
        Joined = pszDir;
        if (pszFile && *pszFile)
        {
            if (!IsPathSeparator(Joined.back()))
                Joined.push_back(L'/');
            Joined.append(pszFile);
        }
    }
    const std::wstring Result = Canonicalize(Joined);
    if (Result.size() >= MAX_PATH)
    {
        pszDest[0] = 0;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    std::memcpy(pszDest, Result.c_str(), (Result.size() + 1) * sizeof(WCHAR));
    return pszDest;
}
