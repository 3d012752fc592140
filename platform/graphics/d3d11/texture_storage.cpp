#include "texture_storage.h"

#include "shared_resources.h"

#include <algorithm>

namespace Standin::D3D11
{
    namespace
    {
        // Rows start on this boundary, as a graphics driver lays out linear textures; so a
        // row pitch is usually more than the row's pixels.
        constexpr size_t kRowAlignment = 256;
        constexpr size_t kMemoryAlignment = 64;

        size_t AlignUp(size_t Value, size_t Alignment)
        {
            return (Value + Alignment - 1) / Alignment * Alignment;
        }
    } // namespace

    TextureStorage::TextureStorage(const D3D11_TEXTURE2D_DESC& Desc, const LUID& AdapterLuid) : m_Desc(Desc), m_AdapterLuid(AdapterLuid)
    {
        DescribeFormat(Desc.Format, &m_Format);
        size_t Offset = 0;
        for (UINT Slice = 0; Slice < Desc.ArraySize; ++Slice)
        {
            for (UINT Mip = 0; Mip < Desc.MipLevels; ++Mip)
            {
                SubresourceLayout Layout;
                Layout.Width = std::max(1u, Desc.Width >> Mip);
                Layout.Height = std::max(1u, Desc.Height >> Mip);
                Layout.RowBytes = RowBytes(m_Format, Layout.Width);
                Layout.RowPitch = static_cast<UINT>(AlignUp(Layout.RowBytes, kRowAlignment));
                Layout.Rows = TotalRows(m_Format, Layout.Height);
                Layout.Offset = Offset;
                Layout.Size = static_cast<size_t>(Layout.RowPitch) * Layout.Rows;
                Offset = AlignUp(Offset + Layout.Size, kMemoryAlignment);
                m_Subresources.push_back(Layout);
            }
        }
        // New textures read as zero until written: fresh pages are, a reused block is cleared.
        // Nothing is paid for pages a texture never touches, which matters for the large
        // textures of capture and staging.
        m_Memory = Memory::PageBlock(std::max<size_t>(Offset, kMemoryAlignment), Memory::PageBlock::Fill::Zero);
    }

    TextureStorage::~TextureStorage()
    {
        if (m_LegacyHandle)
            UnregisterLegacyHandle(m_LegacyHandle);
    }
} // namespace Standin::D3D11
