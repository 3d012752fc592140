#include <kernel/memory/page_block.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using Standin::Memory::CachedPageBlockCount;
using Standin::Memory::DropCachedPageBlocks;
using Standin::Memory::PageBlock;

namespace
{
    constexpr size_t kFrameBytes = 1920 * 1080 * 4;

    // The offset of the first byte that is not zero, or Size when all are.
    size_t FirstNonZero(const PageBlock& Block)
    {
        const unsigned char* const Begin = Block.Data();
        const unsigned char* const End = Begin + Block.Size();
        return static_cast<size_t>(std::find_if(Begin, End, [](unsigned char Byte) { return Byte != 0; }) - Begin);
    }

    class PageBlockTest : public ::testing::Test
    {
    protected:
        void SetUp() override { DropCachedPageBlocks(); }
        void TearDown() override { DropCachedPageBlocks(); }
    };
} // namespace

TEST_F(PageBlockTest, ABlockReadsAsZeroWhetherFreshOrMadeFromAFreedOne)
{
    const size_t Sizes[] = {1, 3 * 4096 + 5, kFrameBytes, 3 << 20};
    for (const size_t Size : Sizes)
    {
        SCOPED_TRACE("block of " + std::to_string(Size) + " bytes");
        {
            PageBlock Fresh(Size);
            ASSERT_EQ(Fresh.Size(), Size);
            EXPECT_EQ(FirstNonZero(Fresh), Size) << "a fresh block has a byte that is not zero";
            std::memset(Fresh.Data(), 0xA5, Size);
        }
        PageBlock Next(Size);
        EXPECT_EQ(FirstNonZero(Next), Size) << "a block made after a written one was freed has a byte that is not zero";
    }
}

TEST_F(PageBlockTest, AFreedLargeBlockIsReusedOnlyForTheSameLength)
{
    unsigned char* Freed = nullptr;
    {
        PageBlock Frame(kFrameBytes);
        Freed = Frame.Data();
    }
    EXPECT_EQ(CachedPageBlockCount(), 1u) << "a freed frame-sized block is kept for reuse";
    {
        PageBlock Other(kFrameBytes / 2);
        EXPECT_NE(Other.Data(), Freed) << "a block of another length must not be handed out";
        EXPECT_EQ(CachedPageBlockCount(), 1u);
    }
    PageBlock Again(kFrameBytes - 4096, PageBlock::Fill::Overwritten);
    EXPECT_EQ(Again.Data(), Freed) << "a block of the same mapped length comes from the cache";
    EXPECT_EQ(CachedPageBlockCount(), 1u) << "only the half-sized block is left in the cache";
}

TEST_F(PageBlockTest, TheCacheHoldsFewBlocks)
{
    {
        std::vector<PageBlock> Blocks;
        for (int Index = 0; Index < 8; ++Index)
            Blocks.emplace_back(kFrameBytes);
    }
    EXPECT_LE(CachedPageBlockCount(), 4u) << "eight freed frames are not all kept";
    EXPECT_GE(CachedPageBlockCount(), 1u);
    {
        PageBlock Huge(size_t{96} << 20);
    }
    EXPECT_LE(CachedPageBlockCount(), 4u);
    DropCachedPageBlocks();
    EXPECT_EQ(CachedPageBlockCount(), 0u);
}

TEST_F(PageBlockTest, LargeBlocksStartOnAHugePageBoundary)
{
    for (const size_t Size : {kFrameBytes, size_t{2} << 20, size_t{5} << 20})
    {
        PageBlock Block(Size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Block.Data()) % (size_t{2} << 20), 0u) << Size << " bytes";
    }
}

TEST_F(PageBlockTest, OnlyBlocksKnownToBeZeroSaySo)
{
    {
        PageBlock Fresh(kFrameBytes, PageBlock::Fill::Overwritten);
        EXPECT_TRUE(Fresh.IsZero()) << "fresh pages are zero";
        Fresh.PrefaultZeroes();
        EXPECT_EQ(FirstNonZero(Fresh), kFrameBytes) << "prefaulting left a byte that is not zero";
        std::memset(Fresh.Data(), 0x5A, kFrameBytes);
    }
    {
        PageBlock Reused(kFrameBytes, PageBlock::Fill::Overwritten);
        EXPECT_FALSE(Reused.IsZero()) << "a reused block that was not cleared claims to be zero";
    }
    PageBlock Cleared(kFrameBytes, PageBlock::Fill::Zero);
    EXPECT_TRUE(Cleared.IsZero()) << "a reused block cleared on request is not known to be zero";
    EXPECT_EQ(FirstNonZero(Cleared), kFrameBytes);
}

TEST_F(PageBlockTest, AMovedBlockHasOneOwner)
{
    PageBlock First(kFrameBytes);
    unsigned char* const Data = First.Data();
    PageBlock Second(std::move(First));
    EXPECT_EQ(First.Data(), nullptr);
    EXPECT_EQ(First.Size(), 0u);
    EXPECT_EQ(Second.Data(), Data);
    PageBlock Third;
    Third = std::move(Second);
    EXPECT_EQ(Third.Data(), Data);
    EXPECT_EQ(Second.Data(), nullptr);
    EXPECT_EQ(CachedPageBlockCount(), 0u) << "moving frees nothing";
}
