// A page block held by several holders at once: textures sharing pixels after a copy, a
// map showing them, a bitmap keeping what a map showed. Each holds a lease of the block.
// A holder changes the bytes in place only while its lease is the only one; otherwise it
// writes into a block of its own.
//
// The leases are counted apart from shared_ptr's use count on purpose: use_count() is a
// relaxed read, so a writer that sees it fall to one is not ordered after the last reads
// of the holder that let go (a texture released or unmapped on another thread, without
// the writer's lock), and may overwrite bytes still being read by the memory model's
// rules. Here a lease ends with a release and Alone() reads with an acquire.
#pragma once

#include "kernel/memory/page_block.h"

#include <atomic>
#include <memory>

namespace Standin::Memory
{
    class BlockLease
    {
    public:
        BlockLease() = default;
        // The first lease of a new block. Throws std::bad_alloc.
        explicit BlockLease(PageBlock&& Block);
        BlockLease(BlockLease&&) noexcept = default;
        BlockLease& operator=(BlockLease&&) noexcept = default;
        BlockLease(const BlockLease&) = delete;
        BlockLease& operator=(const BlockLease&) = delete;

        explicit operator bool() const { return m_Hold != nullptr; }
        PageBlock& operator*() const { return *m_Hold; }
        PageBlock* operator->() const { return m_Hold.get(); }

        // Another lease of the same block, for another holder. Throws std::bad_alloc.
        BlockLease Share() const;
        // A lease for holders that only read: its copies hold it together, and it ends when
        // the last of them is dropped, on whatever thread. Throws std::bad_alloc.
        std::shared_ptr<const PageBlock> Lend() const;
        // No other lease of the block is held, so its holder may write in place: what every
        // other holder did with the block before letting go happens before what follows.
        // It stays so while the caller does not share or lend it.
        bool Alone() const;

    private:
        struct Leased
        {
            explicit Leased(PageBlock&& Block) : Block(std::move(Block)) {}
            PageBlock Block;
            std::atomic<size_t> Leases{0};
        };

        explicit BlockLease(std::shared_ptr<Leased> Shared);
        static std::shared_ptr<PageBlock> NewHold(const std::shared_ptr<Leased>& Shared);

        std::shared_ptr<Leased> m_Shared;
        std::shared_ptr<PageBlock> m_Hold; // ends this lease when it is dropped
    };
} // namespace Standin::Memory
