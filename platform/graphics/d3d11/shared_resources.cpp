/*
 * Turns shared handles back into texture storages, by two routes. Legacy handles are numbers
 * issued here and kept in a locked table of weak pointers; kernel handles refer to a
 * SharedTextureObject that owns its storage. Both lookups return null when they find nothing.
 */
#include "shared_resources.h"

#include <standin/kernel_object.h>

#include <map>
#include <mutex>

namespace Standin::D3D11
{
    namespace
    {
        // Legacy handle values: bit 1 set, so they are never a kernel handle (a multiple of 4).
        constexpr uintptr_t kLegacyHandleBase = 0x40000002;
        // Adding 4 leaves the low two bits alone: 0x40000002, 0x40000006, 0x4000000A.
        constexpr uintptr_t kLegacyHandleStep = 4;

        // Guards both the table and the next handle value.
        std::mutex g_LegacyLock;
        std::map<HANDLE, std::weak_ptr<TextureStorage>> g_LegacyHandles;
        uintptr_t g_NextLegacyHandle = kLegacyHandleBase;

        class SharedTextureObject final : public KernelObject
        {
        public:
            explicit SharedTextureObject(std::shared_ptr<TextureStorage> Storage) : m_Storage(std::move(Storage)) {}
            const std::shared_ptr<TextureStorage>& Storage() const { return m_Storage; }

        private:
            const std::shared_ptr<TextureStorage> m_Storage;
        };
    } // namespace

    HANDLE RegisterLegacyHandle(const std::shared_ptr<TextureStorage>& Storage)
    {
        std::lock_guard Guard(g_LegacyLock);
        HANDLE Handle = reinterpret_cast<HANDLE>(g_NextLegacyHandle);
        g_NextLegacyHandle += kLegacyHandleStep;
        g_LegacyHandles.emplace(Handle, Storage);
        return Handle;
    }

    void UnregisterLegacyHandle(HANDLE Handle)
    {
        std::lock_guard Guard(g_LegacyLock);
        g_LegacyHandles.erase(Handle);
    }

    // Taking a strong pointer under the lock keeps the storage alive for the caller; an entry
    // whose storage has gone yields null, like an unknown handle.
    std::shared_ptr<TextureStorage> FindLegacyHandle(HANDLE Handle)
    {
        std::lock_guard Guard(g_LegacyLock);
        auto Entry = g_LegacyHandles.find(Handle);
        return Entry == g_LegacyHandles.end() ? nullptr : Entry->second.lock();
    }

    HANDLE CreateKernelHandle(const std::shared_ptr<TextureStorage>& Storage, bool Inheritable)
    {
        // The object holds a strong pointer, so the storage lives at least as long as the object
        // does.
        return InsertHandle(std::make_shared<SharedTextureObject>(Storage), Inheritable);
    }

    std::shared_ptr<TextureStorage> FindKernelHandle(HANDLE Handle)
    {
        auto Object = ReferenceHandleAs<SharedTextureObject>(Handle);
        return Object ? Object->Storage() : nullptr;
    }
} // namespace Standin::D3D11
