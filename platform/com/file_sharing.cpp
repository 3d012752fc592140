#include "file_sharing.h"

#include <map>
#include <mutex>
#include <utility>

namespace Standin
{
    namespace
    {
        struct OpenFile
        {
            dev_t Device;
            ino_t Inode;
            unsigned Access;
            unsigned Share;
        };

        std::mutex g_Lock;
        std::map<uint64_t, OpenFile> g_Opens;
        uint64_t g_NextId = 1;
    } // namespace

    FileShareClaim::FileShareClaim(FileShareClaim&& Other) noexcept : m_Id(std::exchange(Other.m_Id, 0)) {}

    FileShareClaim& FileShareClaim::operator=(FileShareClaim&& Other) noexcept
    {
        if (this != &Other)
        {
            Release();
            m_Id = std::exchange(Other.m_Id, 0);
        }
        return *this;
    }

    FileShareClaim::~FileShareClaim()
    {
        Release();
    }

    bool FileShareClaim::Claim(dev_t Device, ino_t Inode, unsigned Access, unsigned Share)
    {
        Release();
        std::lock_guard Guard(g_Lock);
        for (const auto& [Id, Open] : g_Opens)
        {
            if (Open.Device != Device || Open.Inode != Inode)
                continue;
            if ((Access & ~Open.Share) != 0 || (Open.Access & ~Share) != 0)
                return false;
        }
        m_Id = g_NextId++;
        g_Opens.emplace(m_Id, OpenFile{Device, Inode, Access, Share});
        return true;
    }

    void FileShareClaim::Release()
    {
        if (m_Id == 0)
            return;
        std::lock_guard Guard(g_Lock);
        g_Opens.erase(std::exchange(m_Id, 0));
    }
} // namespace Standin
