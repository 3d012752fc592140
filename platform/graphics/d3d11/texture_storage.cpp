#include "texture_storage.h"

#include "shared_resources.h"

#include <algorithm>
#include <cstring>
#include <new>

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
        // New textures read as zero until written: fresh pages are, a reused block is cleared
        // when first used. Nothing is paid for pages a texture never touches, which matters
        // for the large textures of capture and staging.
        m_Memory = Memory::BlockLease(Memory::PageBlock(std::max<size_t>(Offset, kMemoryAlignment), Memory::PageBlock::Fill::Overwritten));
        m_NeedsClear = !m_Memory->IsZero();
    }

    TextureStorage::~TextureStorage()
    {
        if (m_LegacyHandle)
            UnregisterLegacyHandle(m_LegacyHandle);
    }

    void TextureStorage::ClearIfNeeded()
    {
        if (!m_NeedsClear)
            return;
        std::memset(m_Memory->Data(), 0, m_Memory->Size());
        m_NeedsClear = false;
    }

    const BYTE* TextureStorage::ReadData(UINT Subresource)
    {
        ClearIfNeeded();
        return m_Memory->Data() + m_Subresources[Subresource].Offset;
    }

    BYTE* TextureStorage::WriteData(UINT Subresource)
    {
        ClearIfNeeded();
        m_Pristine = false;
        // Others get the memory only under this lock: seen alone here, it stays alone until
        // the lock is let go. Those who let go of it need no lock of ours: the lease orders
        // their last reads before these writes.
        if (!m_Memory.Alone())
        {
            try
            {
                Memory::BlockLease Own(Memory::PageBlock(m_Memory->Size(), Memory::PageBlock::Fill::Overwritten));
                std::memcpy(Own->Data(), m_Memory->Data(), m_Memory->Size());
                m_Memory = std::move(Own);
            }
            catch (const std::bad_alloc&)
            {
                return nullptr;
            }
        }
        // Whoever writes changes the picture the memory held; a frame writer stamps it again.
        m_Memory->SetContent({});
        return m_Memory->Data() + m_Subresources[Subresource].Offset;
    }

    std::shared_ptr<const Memory::PageBlock> TextureStorage::SharedMemory()
    {
        // A map that may write holds a pointer into the memory without keeping it: the memory
        // must stay this storage's alone, so that no write moves it elsewhere.
        if (m_WriteMaps != 0)
            return nullptr;
        try
        {
            auto Lent = m_Memory.Lend();
            ClearIfNeeded();
            m_Pristine = false;
            return Lent;
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }

    bool TextureStorage::CanShareMemoryOf(const TextureStorage& Source) const
    {
        if (&Source == this || m_OpenMaps != 0 || Source.m_WriteMaps != 0 || m_Desc.Format != Source.m_Desc.Format ||
            m_Subresources.size() != Source.m_Subresources.size() || m_Memory->Size() != Source.m_Memory->Size())
            return false;
        for (size_t Index = 0; Index < m_Subresources.size(); ++Index)
        {
            const SubresourceLayout& Mine = m_Subresources[Index];
            const SubresourceLayout& Theirs = Source.m_Subresources[Index];
            if (Mine.Width != Theirs.Width || Mine.Height != Theirs.Height || Mine.RowPitch != Theirs.RowPitch ||
                Mine.Rows != Theirs.Rows || Mine.Offset != Theirs.Offset)
                return false;
        }
        return true;
    }

    bool TextureStorage::ShareMemoryOf(TextureStorage& Source)
    {
        try
        {
            m_Memory = Source.m_Memory.Share();
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        Source.ClearIfNeeded();
        Source.m_Pristine = false;
        m_NeedsClear = false;
        m_Pristine = false;
        return true;
    }

    bool TextureStorage::Prefault(size_t Offset, size_t Length)
    {
        // Only memory never written nor shared is known to be zero; a reused block is
        // cleared instead, which touches every page as well.
        if (!m_Pristine)
            return false;
        if (m_NeedsClear)
        {
            ClearIfNeeded();
            return false;
        }
        return m_Memory->PrefaultZeroes(Offset, Length);
    }

    void TextureStorage::OpenMap(bool Writes)
    {
        ++m_OpenMaps;
        if (Writes)
            ++m_WriteMaps;
    }

    void TextureStorage::CloseMap(bool Writes)
    {
        --m_OpenMaps;
        if (Writes)
            --m_WriteMaps;
    }
} // namespace Standin::D3D11
