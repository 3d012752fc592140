#include "kernel/memory/page_block.h"

#include "kernel/common/immortal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Standin::Memory
{
    namespace
    {
        constexpr size_t kHugePage = size_t{2} << 20;
        // From this size on a block is mapped for huge pages and kept for reuse when freed.
        constexpr size_t kLargeBlock = kHugePage;
        // Room for what continuous capture frees every frame (a staging texture, a bitmap)
        // with some to spare, and no more: cached blocks stay in the process's memory.
        constexpr size_t kCachedBlocks = 4;
        constexpr size_t kCachedBytes = size_t{64} << 20;

        size_t AlignUp(size_t Value, size_t Alignment)
        {
            return (Value + Alignment - 1) / Alignment * Alignment;
        }

        size_t SmallPage()
        {
            static const size_t Size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            return Size;
        }

        // Whole huge pages when that wastes at most an eighth: a 1080p frame (7.9 MB) then
        // takes four huge pages rather than three and some five hundred small ones.
        size_t MappedLength(size_t Size)
        {
            const size_t Pages = AlignUp(Size, SmallPage());
            if (Size < kLargeBlock)
                return Pages;
            const size_t Huge = AlignUp(Size, kHugePage);
            return Huge - Size <= Size / 8 ? Huge : Pages;
        }

        unsigned char* MapPages(size_t Length)
        {
            const bool Large = Length >= kLargeBlock;
            // A large block is mapped one huge page longer, and what lies outside its aligned
            // start and length is given back.
            const size_t Reserved = Large ? Length + kHugePage : Length;
            void* const Memory = mmap(nullptr, Reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (Memory == MAP_FAILED)
                return nullptr;
            if (!Large)
                return static_cast<unsigned char*>(Memory);
            const uintptr_t Start = reinterpret_cast<uintptr_t>(Memory);
            const uintptr_t Aligned = AlignUp(Start, kHugePage);
            if (Aligned > Start)
                munmap(Memory, Aligned - Start);
            const uintptr_t End = Aligned + Length;
            if (Start + Reserved > End)
                munmap(reinterpret_cast<void*>(End), Start + Reserved - End);
            // Advice only: where the system has no transparent huge pages, small pages serve.
            madvise(reinterpret_cast<void*>(Aligned), Length, MADV_HUGEPAGE);
            return reinterpret_cast<unsigned char*>(Aligned);
        }

        struct FreeBlock
        {
            unsigned char* Data;
            size_t Mapped;
        };

        // Freed large blocks, oldest first. A block comes back out only for the same mapped
        // length, so every byte a new owner can reach is inside it.
        class BlockCache
        {
        public:
            unsigned char* Take(size_t Mapped)
            {
                std::lock_guard Guard(m_Lock);
                for (auto Block = m_Blocks.rbegin(); Block != m_Blocks.rend(); ++Block)
                {
                    if (Block->Mapped == Mapped)
                    {
                        unsigned char* const Data = Block->Data;
                        m_Bytes -= Mapped;
                        m_Blocks.erase(std::next(Block).base());
                        return Data;
                    }
                }
                return nullptr;
            }

            // Keeps the block, making room by unmapping the oldest ones; a block larger than
            // the whole cache is unmapped at once.
            void Keep(unsigned char* Data, size_t Mapped)
            {
                std::vector<FreeBlock> Evicted;
                {
                    std::lock_guard Guard(m_Lock);
                    if (Mapped > kCachedBytes)
                    {
                        Evicted.push_back({Data, Mapped});
                    }
                    else
                    {
                        while (!m_Blocks.empty() && (m_Blocks.size() >= kCachedBlocks || m_Bytes + Mapped > kCachedBytes))
                        {
                            Evicted.push_back(m_Blocks.front());
                            m_Bytes -= m_Blocks.front().Mapped;
                            m_Blocks.erase(m_Blocks.begin());
                        }
                        m_Blocks.push_back({Data, Mapped});
                        m_Bytes += Mapped;
                    }
                }
                for (const FreeBlock& Block : Evicted)
                    munmap(Block.Data, Block.Mapped);
            }

            size_t Count()
            {
                std::lock_guard Guard(m_Lock);
                return m_Blocks.size();
            }

            void Drop()
            {
                std::vector<FreeBlock> Dropped;
                {
                    std::lock_guard Guard(m_Lock);
                    Dropped.swap(m_Blocks);
                    m_Bytes = 0;
                }
                for (const FreeBlock& Block : Dropped)
                    munmap(Block.Data, Block.Mapped);
            }

        private:
            std::mutex m_Lock;
            std::vector<FreeBlock> m_Blocks;
            size_t m_Bytes = 0;
        };

        // Blocks are freed by threads that may outlive static destruction.
        BlockCache& Cache()
        {
            static Immortal<BlockCache> Instance;
            return Instance.Value;
        }
    } // namespace

    PageBlock::PageBlock(size_t Size, Fill Contents) : m_Size(Size), m_Mapped(MappedLength(Size ? Size : 1))
    {
        if (m_Mapped >= kLargeBlock)
        {
            m_Data = Cache().Take(m_Mapped);
            if (m_Data && Contents == Fill::Zero)
                std::memset(m_Data, 0, m_Size);
            m_Zero = m_Data && Contents == Fill::Zero;
        }
        if (!m_Data)
        {
            // Fresh anonymous pages are zero already.
            m_Data = MapPages(m_Mapped);
            m_Zero = true;
        }
        if (!m_Data)
            throw std::bad_alloc();
    }

    PageBlock::~PageBlock()
    {
        Release();
    }

    PageBlock::PageBlock(PageBlock&& Other) noexcept
        : m_Data(std::exchange(Other.m_Data, nullptr)), m_Size(std::exchange(Other.m_Size, 0)), m_Mapped(std::exchange(Other.m_Mapped, 0)),
          m_Zero(std::exchange(Other.m_Zero, false))
    {
    }

    PageBlock& PageBlock::operator=(PageBlock&& Other) noexcept
    {
        if (this != &Other)
        {
            Release();
            m_Data = std::exchange(Other.m_Data, nullptr);
            m_Size = std::exchange(Other.m_Size, 0);
            m_Mapped = std::exchange(Other.m_Mapped, 0);
            m_Zero = std::exchange(Other.m_Zero, false);
        }
        return *this;
    }

    void PageBlock::Release()
    {
        if (!m_Data)
            return;
        if (m_Mapped >= kLargeBlock)
            Cache().Keep(m_Data, m_Mapped);
        else
            munmap(m_Data, m_Mapped);
        m_Data = nullptr;
        m_Size = 0;
        m_Mapped = 0;
        m_Zero = false;
    }

    void PageBlock::PrefaultZeroes() const
    {
        PrefaultZeroes(0, m_Mapped);
    }

    bool PageBlock::PrefaultZeroes(size_t Offset, size_t Length) const
    {
        if (!m_Data || Offset >= m_Mapped)
            return false;
        // One write a page, each its own fault: faults take only the lock of their own
        // mapping, where MADV_POPULATE_WRITE would hold the process's mapping lock
        // throughout and stall every thread that maps memory meanwhile.
        volatile unsigned char* const Bytes = m_Data;
        const size_t End = Length < m_Mapped - Offset ? Offset + Length : m_Mapped;
        for (size_t Page = Offset / SmallPage() * SmallPage(); Page < End; Page += SmallPage())
            Bytes[Page] = 0;
        return true;
    }

    size_t CachedPageBlockCount()
    {
        return Cache().Count();
    }

    void DropCachedPageBlocks()
    {
        Cache().Drop();
    }
} // namespace Standin::Memory
