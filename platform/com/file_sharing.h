// Windows' file sharing within the process: an open names the access it wants and the
// access it lets others have; an open that conflicts with one still open fails with a
// sharing violation. (Other processes are not bound by it.)
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace Standin
{
    enum FileAccess : unsigned
    {
        FileAccessRead = 1,
        FileAccessWrite = 2,
    };

    // An open registered in the table; leaving it ends the open's claim.
    class FileShareClaim
    {
    public:
        FileShareClaim() = default;
        FileShareClaim(FileShareClaim&& Other) noexcept;
        FileShareClaim& operator=(FileShareClaim&& Other) noexcept;
        ~FileShareClaim();

        // False when an open of the same file conflicts.
        bool Claim(dev_t Device, ino_t Inode, unsigned Access, unsigned Share);

    private:
        void Release();

        uint64_t m_Id = 0;
    };
} // namespace Standin
