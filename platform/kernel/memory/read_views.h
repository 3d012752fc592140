// Page blocks lent for reading. A texture mapped for reading publishes the bytes it shows
// and the block that holds them, so that what would copy those bytes (a memory bitmap made
// from the mapped texture) can keep the block instead. The owner never changes a block
// that someone else holds: it writes into a copy of it.
#pragma once

#include "kernel/memory/page_block.h"

#include <cstdint>
#include <memory>

namespace Standin::Memory
{
    // Publishes Data..Data+Size, which lies in Block; the result withdraws it.
    uint64_t PublishReadView(const unsigned char* Data, size_t Size, std::shared_ptr<const PageBlock> Block);
    void WithdrawReadView(uint64_t View);

    // The block that holds Data..Data+Size, when one published view holds all of it; else null.
    std::shared_ptr<const PageBlock> FindReadView(const unsigned char* Data, size_t Size);
} // namespace Standin::Memory
