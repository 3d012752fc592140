// The memory of a texture: every subresource, row after row at a padded pitch, in one
// block. Textures opened from a shared handle on another device use the same storage.
// Callers hold the content lock for everything that touches the pixels.
#pragma once

#include "format.h"

#include "kernel/memory/block_lease.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Standin::D3D11
{
    struct SubresourceLayout
    {
        UINT Width = 0;
        UINT Height = 0;
        UINT RowBytes = 0; // bytes of pixels in a row
        UINT RowPitch = 0; // bytes from one row to the next
        UINT Rows = 0;     // rows of every plane
        size_t Offset = 0;
        size_t Size = 0;   // RowPitch * Rows
    };

    class TextureStorage
    {
    public:
        // Desc has been validated and its MipLevels resolved. Throws std::bad_alloc.
        TextureStorage(const D3D11_TEXTURE2D_DESC& Desc, const LUID& AdapterLuid);
        ~TextureStorage();
        TextureStorage(const TextureStorage&) = delete;
        TextureStorage& operator=(const TextureStorage&) = delete;

        const D3D11_TEXTURE2D_DESC& Desc() const { return m_Desc; }
        const FormatLayout& Format() const { return m_Format; }
        const LUID& AdapterLuid() const { return m_AdapterLuid; }
        UINT SubresourceCount() const { return static_cast<UINT>(m_Subresources.size()); }
        const SubresourceLayout& Layout(UINT Subresource) const { return m_Subresources[Subresource]; }

        // Held while pixels are read or written by a copy, so that a copy on one thread and
        // a map or copy on another see whole results. What follows is called with it held.
        std::mutex& ContentLock() { return m_ContentLock; }

        // The pixels. A copy of a whole texture may share the source's memory rather than
        // copy it (ShareMemoryOf); a write first gives the texture memory of its own, so no
        // texture sees another's later writes. WriteData is null when no memory is left for
        // that copy.
        const BYTE* ReadData(UINT Subresource);
        BYTE* WriteData(UINT Subresource);
        // The version of a picture the memory holds (kernel/memory/content_history.h): what a
        // writer that knows what it changes set after its write through WriteData, which
        // forgets it.
        Memory::ContentStamp Content() const { return m_Memory->Content(); }
        void SetContent(Memory::ContentStamp Stamp) { m_Memory->SetContent(std::move(Stamp)); }

        // The memory itself, for a reader that keeps it (a map, and what a map lends it to);
        // null while a map that may write is open, or when there is no memory to lend it.
        std::shared_ptr<const Memory::PageBlock> SharedMemory();

        // Whether this storage can take Source's memory as the result of copying all of it:
        // the same layout, no map of this one open and none of Source's that may write.
        // Sharing fails only when there is no memory for it.
        bool CanShareMemoryOf(const TextureStorage& Source) const;
        bool ShareMemoryOf(TextureStorage& Source);

        // The page faults of a first write taken now, for a texture about to be written: of
        // the bytes [Offset, Offset + Length), so that a caller can hold the content lock
        // for a part at a time. False once there is nothing more to do (the memory is past
        // Offset, or no longer known to be zero: it was written meanwhile).
        bool Prefault(size_t Offset, size_t Length);
        // Written or shared since it was made: it holds pixels of a frame.
        bool HoldsContent() const { return !m_Pristine; }

        // Maps of the storage's textures, counted while open.
        void OpenMap(bool Writes);
        void CloseMap(bool Writes);

        // The legacy shared handle, for textures shared without a kernel handle; else null.
        HANDLE LegacyHandle() const { return m_LegacyHandle; }
        void SetLegacyHandle(HANDLE Handle) { m_LegacyHandle = Handle; }

    private:
        // A reused block is cleared when first used, unless it is replaced before.
        void ClearIfNeeded();

        const D3D11_TEXTURE2D_DESC m_Desc;
        FormatLayout m_Format;
        const LUID m_AdapterLuid;
        std::vector<SubresourceLayout> m_Subresources;
        std::mutex m_ContentLock;
        Memory::BlockLease m_Memory;
        bool m_NeedsClear = false;
        bool m_Pristine = true; // neither written nor shared since it was made
        UINT m_OpenMaps = 0;
        UINT m_WriteMaps = 0;
        HANDLE m_LegacyHandle = nullptr;
    };
} // namespace Standin::D3D11
