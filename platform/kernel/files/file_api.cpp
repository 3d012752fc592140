// CreateFileW, ReadFile and WriteFile over POSIX files.
#include "kernel/files/file_object.h"

#include "kernel/text/utf8.h"

#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace Standin;

namespace
{
    HANDLE FailOpen(DWORD Error)
    {
        SetLastError(Error);
        return INVALID_HANDLE_VALUE;
    }

    BOOL Fail(DWORD Error)
    {
        SetLastError(Error);
        return FALSE;
    }

    // A missing file, or a missing directory on the way to it.
    DWORD MissingError(const std::string& Path)
    {
        const size_t Slash = Path.rfind('/');
        if (Slash == std::string::npos || Slash == 0)
            return ERROR_FILE_NOT_FOUND;
        struct stat Directory;
        return stat(Path.substr(0, Slash).c_str(), &Directory) == 0 ? DWORD(ERROR_FILE_NOT_FOUND) : DWORD(ERROR_PATH_NOT_FOUND);
    }

    int FileOf(HANDLE Handle)
    {
        const auto Object = ReferenceHandle(Handle);
        return Object ? Object->FileDescriptor() : -1;
    }
} // namespace

EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    if (!lpFileName || !*lpFileName)
        return FailOpen(ERROR_PATH_NOT_FOUND);
    const bool Reads = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
    const bool Writes = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    int Flags = O_CLOEXEC | (Reads && Writes ? O_RDWR : Writes ? O_WRONLY : O_RDONLY);
    switch (dwCreationDisposition)
    {
    case CREATE_NEW: Flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: Flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: Flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!Writes)
            return FailOpen(ERROR_INVALID_PARAMETER);
        Flags |= O_TRUNC;
        break;
    default: return FailOpen(ERROR_INVALID_PARAMETER);
    }
    const std::string Path = Utf8::FromWide(lpFileName);
    // CREATE_ALWAYS and OPEN_ALWAYS tell whether the file was there already.
    struct stat Before;
    const bool Existed = stat(Path.c_str(), &Before) == 0;
    const int File = open(Path.c_str(), Flags, 0666);
    if (File < 0)
        return FailOpen(errno == ENOENT ? MissingError(Path) : FileErrorOf(errno));
    const bool Inheritable = lpSecurityAttributes && lpSecurityAttributes->bInheritHandle;
    const HANDLE Handle = InsertHandle(std::make_shared<FileObject>(File, true), Inheritable);
    const bool ReportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    SetLastError(ReportsExisting && Existed ? DWORD(ERROR_ALREADY_EXISTS) : DWORD(ERROR_SUCCESS));
    return Handle;
}

EXTERN_C BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                               LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    const int File = FileOf(hFile);
    if (File < 0)
        return Fail(ERROR_INVALID_HANDLE);
    DWORD Done = 0;
    while (Done < nNumberOfBytesToWrite)
    {
        const ssize_t Count = write(File, static_cast<const char*>(lpBuffer) + Done, nNumberOfBytesToWrite - Done);
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count <= 0)
        {
            if (lpNumberOfBytesWritten)
                *lpNumberOfBytesWritten = Done;
            return Fail(FileErrorOf(Count < 0 ? errno : ENOSPC));
        }
        Done += DWORD(Count);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = Done;
    return TRUE;
}

EXTERN_C BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                              LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    const int File = FileOf(hFile);
    if (File < 0)
        return Fail(ERROR_INVALID_HANDLE);
    ssize_t Count;
    do
        Count = read(File, lpBuffer, nNumberOfBytesToRead);
    while (Count < 0 && errno == EINTR);
    if (Count < 0)
        return Fail(FileErrorOf(errno));
    // The end of the file is a successful read of nothing.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = DWORD(Count);
    return TRUE;
}
