/*
 * Checks how holders of a page block are counted, and that the count can be relied on between
 * threads. Share gives another lease and Lend gives a shared pointer to const; either one stops
 * Alone from being true until it is gone. The later tests hand a lent pointer to a second thread,
 * first to outlive the owner and then to let the owner write in place once Alone reports true.
 */
#include <kernel/memory/block_lease.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using Standin::Memory::BlockLease;
using Standin::Memory::PageBlock;

TEST(BlockLease, AHolderIsAloneOnlyWhenEveryOtherLeaseAndEveryCopyOfALentOneIsGone)
{
    BlockLease Owner(PageBlock(4096));
    EXPECT_TRUE(Owner.Alone()) << "a new block has one holder";

    BlockLease Other = Owner.Share();
    EXPECT_EQ(&*Other, &*Owner) << "a shared lease holds the same block";
    EXPECT_FALSE(Owner.Alone());
    EXPECT_FALSE(Other.Alone());
    BlockLease Moved = std::move(Other);
    EXPECT_FALSE(Owner.Alone()) << "a lease moved to another holder is still held";
    // Assigning an empty lease drops the one that Moved held.
    Moved = BlockLease();
    EXPECT_TRUE(Owner.Alone());

    std::shared_ptr<const PageBlock> Lent = Owner.Lend();
    std::shared_ptr<const PageBlock> Copy = Lent;
    EXPECT_EQ(Copy.get(), &*Owner);
    Lent.reset();
    EXPECT_FALSE(Owner.Alone()) << "a copy of a lent lease holds it";
    Copy.reset();
    EXPECT_TRUE(Owner.Alone());
}

TEST(BlockLease, ABlockLentToAnotherThreadOutlivesItsFirstHolder)
{
    std::shared_ptr<const PageBlock> Lent;
    {
        BlockLease Owner(PageBlock(4096));
        std::memset(Owner->Data(), 0x5A, Owner->Size());
        Lent = Owner.Lend();
    }
    unsigned char Seen = 0;
    // The thread drops the last hold on the block after reading its final byte. The join makes
    // Seen ready to read.
    std::thread([&] { Seen = Lent->Data()[4095]; Lent.reset(); }).join();
    EXPECT_EQ(Seen, 0x5A);
}

TEST(BlockLease, AReaderThatLetsGoIsDoneReadingBeforeTheOwnerWritesInPlace)
{
    // The reader takes no lock of the owner's and tells it nothing else: only the lease
    // orders its reads before the owner's writes. (Under ThreadSanitizer a count read
    // relaxed, as shared_ptr's use_count is, is reported here as a race.)
    for (int Round = 0; Round < 50; ++Round)
    {
        BlockLease Owner(PageBlock(4096));
        std::memset(Owner->Data(), Round, Owner->Size());
        std::shared_ptr<const PageBlock> Lent = Owner.Lend();
        std::atomic<int> Seen{-1};
        // The pointer is moved into the thread, not copied. A copy left in this thread would keep
        // Alone false and the loop below would never end.
        std::thread Reader([&Seen, Held = std::move(Lent)]() mutable {
            // The store is relaxed so that Seen adds no ordering that could hide a missing one in
            // the lease.
            Seen.store(Held->Data()[0], std::memory_order_relaxed);
            Held.reset();
        });
        while (!Owner.Alone())
            std::this_thread::yield();
        std::memset(Owner->Data(), 0xFF, Owner->Size());
        Reader.join();
        // Rounds stop at 49 and the owner writes 0xFF, which is 255, so a late read cannot pass
        // for the right value. The check follows the join because returning with a joinable thread
        // would terminate the process.
        ASSERT_EQ(Seen.load(), Round) << "the reader saw the owner's later write";
    }
}
