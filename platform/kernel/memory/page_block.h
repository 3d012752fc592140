// Blocks of anonymous pages for large pixel buffers (textures, bitmaps). A fresh page costs
// a fault when first touched, which for a 1080p frame in 4 KB pages is most of the time of
// writing it; so large blocks start on a 2 MB boundary and ask for transparent huge pages,
// and a few freed blocks are kept for the next block of the same size.
#pragma once

#include <cstddef>

namespace Standin::Memory
{
    class PageBlock
    {
    public:
        enum class Fill
        {
            Zero,        // every byte reads as zero
            Overwritten, // the caller writes every byte of Size before it reads any
        };

        PageBlock() = default;
        // Throws std::bad_alloc when the system has no memory for it.
        explicit PageBlock(size_t Size, Fill Contents = Fill::Zero);
        ~PageBlock();
        PageBlock(PageBlock&& Other) noexcept;
        PageBlock& operator=(PageBlock&& Other) noexcept;
        PageBlock(const PageBlock&) = delete;
        PageBlock& operator=(const PageBlock&) = delete;

        unsigned char* Data() const { return m_Data; }
        size_t Size() const { return m_Size; }
        // Every byte is known to be zero: fresh pages, or a reused block asked for as Zero.
        bool IsZero() const { return m_Zero; }
        // Takes the page faults of a first write now by writing a zero into every page: for a
        // block whose bytes are all still zero, which another thread is about to write.
        void PrefaultZeroes() const;
        // The same for the pages of [Offset, Offset + Length) of the mapping; false once
        // Offset is past its end.
        bool PrefaultZeroes(size_t Offset, size_t Length) const;

    private:
        void Release();

        unsigned char* m_Data = nullptr;
        size_t m_Size = 0;
        size_t m_Mapped = 0; // the length of the mapping, Size rounded up
        bool m_Zero = false;
    };

    // Test controls: how many freed blocks are held for reuse, and dropping them.
    size_t CachedPageBlockCount();
    void DropCachedPageBlocks();
} // namespace Standin::Memory
