#include "kernel/files/file_object.h"

#include "kernel/private_values.h"

#include <unistd.h>

#include <cerrno>

namespace Standin
{
    FileObject::~FileObject()
    {
        if (m_Owned)
            close(m_FileDescriptor);
    }

    DWORD FileErrorOf(int Error)
    {
        switch (Error)
        {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EEXIST: return ErrorFileExists;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE: return ErrorTooManyOpenFiles;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EPIPE: return ErrorBrokenPipe;
        default: return ERROR_ACCESS_DENIED; // EACCES, EPERM, EROFS, EISDIR, EBADF (not open for that), ...
        }
    }
} // namespace Standin
