// SHCreateStreamOnFileEx: opens or creates a file as CreateFile would and hands out a
// stream over it.
#include "errno_result.h"
#include "file_stream.h"
#include "missing_values.h"

#include <kernel/text/utf8.h>

#include <shlwapi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace Standin
{
    namespace
    {
        constexpr DWORD kAccessMask = STGM_READ | STGM_WRITE | STGM_READWRITE;
        constexpr DWORD kShareMask = STGM_SHARE_EXCLUSIVE | STGM_SHARE_DENY_WRITE | STGM_SHARE_DENY_READ | STGM_SHARE_DENY_NONE;

        unsigned AccessOf(DWORD Mode)
        {
            switch (Mode & kAccessMask)
            {
            case STGM_WRITE: return FileAccessWrite;
            case STGM_READWRITE: return FileAccessRead | FileAccessWrite;
            default: return FileAccessRead;
            }
        }

        // What the open lets other opens of the file do.
        unsigned ShareOf(DWORD Mode)
        {
            switch (Mode & kShareMask)
            {
            case STGM_SHARE_EXCLUSIVE: return 0;
            case STGM_SHARE_DENY_WRITE: return FileAccessRead;
            case STGM_SHARE_DENY_READ: return FileAccessWrite;
            default: return FileAccessRead | FileAccessWrite;
            }
        }

        // Windows tells a missing directory from a missing file.
        HRESULT OpenError(const std::string& Path, int Error)
        {
            if (Error == ENOENT)
            {
                std::string::size_type Slash = Path.find_last_of('/');
                std::string Directory = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
                struct stat Info;
                if (stat(Directory.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode))
                    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            }
            return HresultFromErrno(Error);
        }
    } // namespace
} // namespace Standin

EXTERN_C HRESULT WINAPI SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate, IStream* pstmTemplate,
                                               IStream** ppstm)
{
    using namespace Standin;
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    if (!pszFile || pstmTemplate)
        return E_INVALIDARG;
    // Transactions, conversion, deletion on release and the like are not for file streams.
    if ((grfMode & ~(kAccessMask | kShareMask | STGM_CREATE)) != 0 || (grfMode & kAccessMask) == kAccessMask)
        return E_INVALIDARG;

    const bool Recreate = (grfMode & STGM_CREATE) != 0;
    unsigned Access = AccessOf(grfMode);
    // Emptying an existing file needs write access to it, as on Windows.
    int Flags = O_CLOEXEC;
    if (Access == (FileAccessRead | FileAccessWrite) || (Recreate && Access == FileAccessRead))
        Flags |= O_RDWR;
    else
        Flags |= Access == FileAccessWrite ? O_WRONLY : O_RDONLY;
    if (Recreate)
        Flags |= O_CREAT;
    else if (fCreate)
        Flags |= O_CREAT | O_EXCL;

    // Paths are UTF-8 on this host.
    std::string Path = Utf8::FromWide(pszFile);
    int Descriptor = open(Path.c_str(), Flags, 0666);
    if (Descriptor < 0)
        return OpenError(Path, errno);
    struct stat Info;
    if (fstat(Descriptor, &Info) != 0)
    {
        int Error = errno;
        close(Descriptor);
        return HresultFromErrno(Error);
    }
    if (S_ISDIR(Info.st_mode))
    {
        close(Descriptor);
        return HresultFromErrno(EISDIR);
    }

    // Sharing is checked before the old contents go, so a refused open leaves them.
    FileShareClaim Claim;
    if (!Claim.Claim(Info.st_dev, Info.st_ino, Access, ShareOf(grfMode)))
    {
        close(Descriptor);
        return HRESULT_FROM_WIN32(ErrorSharingViolation);
    }
    if (Recreate && S_ISREG(Info.st_mode) && ftruncate(Descriptor, 0) != 0)
    {
        int Error = errno;
        close(Descriptor);
        return HresultFromErrno(Error);
    }
    *ppstm = FileStream::Create(Descriptor, grfMode, pszFile, std::move(Claim)).Detach();
    return S_OK;
}
