// The memory of a texture: every subresource, row after row at a padded pitch, in one
// block. Textures opened from a shared handle on another device use the same storage.
#pragma once

#include "format.h"

#include "kernel/memory/page_block.h"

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
        // Desc has been validated and its MipLevels resolved.
        TextureStorage(const D3D11_TEXTURE2D_DESC& Desc, const LUID& AdapterLuid);
        ~TextureStorage();
        TextureStorage(const TextureStorage&) = delete;
        TextureStorage& operator=(const TextureStorage&) = delete;

        const D3D11_TEXTURE2D_DESC& Desc() const { return m_Desc; }
        const FormatLayout& Format() const { return m_Format; }
        const LUID& AdapterLuid() const { return m_AdapterLuid; }
        UINT SubresourceCount() const { return static_cast<UINT>(m_Subresources.size()); }
        const SubresourceLayout& Layout(UINT Subresource) const { return m_Subresources[Subresource]; }
        BYTE* Data(UINT Subresource) { return m_Memory.Data() + m_Subresources[Subresource].Offset; }

        // Held while pixels are read or written by a copy, so that a copy on one thread and
        // a map or copy on another see whole results.
        std::mutex& ContentLock() { return m_ContentLock; }

        // The legacy shared handle, for textures shared without a kernel handle; else null.
        HANDLE LegacyHandle() const { return m_LegacyHandle; }
        void SetLegacyHandle(HANDLE Handle) { m_LegacyHandle = Handle; }

    private:
        const D3D11_TEXTURE2D_DESC m_Desc;
        FormatLayout m_Format;
        const LUID m_AdapterLuid;
        std::vector<SubresourceLayout> m_Subresources;
        Memory::PageBlock m_Memory;
        std::mutex m_ContentLock;
        HANDLE m_LegacyHandle = nullptr;
    };
} // namespace Standin::D3D11
