#include "kernel/memory/block_lease.h"

namespace Standin::Memory
{
    std::shared_ptr<PageBlock> BlockLease::NewHold(const std::shared_ptr<Leased>& Shared)
    {
        // Besides the first, a lease is made only by a holder of one: the count never rises
        // from zero again, so the rise needs no order of its own.
        Shared->Leases.fetch_add(1, std::memory_order_relaxed);
        // Should the hold itself find no memory, shared_ptr calls the deleter, which undoes
        // the count.
        return std::shared_ptr<PageBlock>(&Shared->Block, [Keep = Shared](PageBlock*) {
            // Everything this lease's holders did with the block comes before its end.
            Keep->Leases.fetch_sub(1, std::memory_order_release);
        });
    }

    BlockLease::BlockLease(std::shared_ptr<Leased> Shared) : m_Shared(std::move(Shared)), m_Hold(NewHold(m_Shared))
    {
    }

    BlockLease::BlockLease(PageBlock&& Block) : BlockLease(std::make_shared<Leased>(std::move(Block)))
    {
    }

    BlockLease BlockLease::Share() const
    {
        return BlockLease(m_Shared);
    }

    std::shared_ptr<const PageBlock> BlockLease::Lend() const
    {
        return NewHold(m_Shared);
    }

    bool BlockLease::Alone() const
    {
        return m_Shared->Leases.load(std::memory_order_acquire) == 1;
    }
} // namespace Standin::Memory
