// DeleteFileW and MoveFileExW: removing and renaming files by name.
#include "kernel/files/file_object.h"

#include "kernel/text/utf8.h"

#include <windows.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace Standin;

namespace
{
    BOOL Fail(DWORD Error)
    {
        SetLastError(Error);
        return FALSE;
    }

    bool IsDirectory(const std::string& Path)
    {
        struct stat Status;
        return stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
    }

    // What Windows would not replace with a file: a read-only file, and what is no file at
    // all (a FIFO, a socket, a device). A symbolic link is replaced itself, as there.
    bool RefusesReplacement(const std::string& Path)
    {
        struct stat Status;
        if (lstat(Path.c_str(), &Status) != 0 || S_ISLNK(Status.st_mode) || S_ISDIR(Status.st_mode))
            return false;
        return !S_ISREG(Status.st_mode) || (Status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }
} // namespace

EXTERN_C BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
    if (!lpFileName || !*lpFileName)
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string Path = Utf8::FromWide(lpFileName);
    // A directory is not a file: Windows refuses it as access denied.
    if (IsDirectory(Path))
        return Fail(ERROR_ACCESS_DENIED);
    if (unlink(Path.c_str()) != 0)
        return Fail(FileErrorOf(errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

EXTERN_C BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    // Only renames within the file system, now, are offered.
    if (!lpExistingFileName || !lpNewFileName || (dwFlags & ~DWORD(MOVEFILE_REPLACE_EXISTING)))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string From = Utf8::FromWide(lpExistingFileName);
    const std::string To = Utf8::FromWide(lpNewFileName);
    if (dwFlags & MOVEFILE_REPLACE_EXISTING)
    {
        // An existing directory is never replaced by a file.
        if ((IsDirectory(To) && !IsDirectory(From)) || RefusesReplacement(To))
            return Fail(ERROR_ACCESS_DENIED);
        if (rename(From.c_str(), To.c_str()) != 0)
            return Fail(FileErrorOf(errno));
    }
    else if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) != 0)
        return Fail(errno == EEXIST ? DWORD(ERROR_ALREADY_EXISTS) : FileErrorOf(errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
