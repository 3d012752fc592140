// Prefix codes as deflate stores them: lengths limited to a maximum, canonical codes
// derived from the lengths alone, so that a block header needs to carry only lengths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Standin::Imaging
{
    // Code lengths for Count symbols (at most 320) from their frequencies, none longer than
    // MaxLength; unused symbols get 0. The code is always complete, as decoders require: with
    // fewer than two used symbols, the first unused ones get a code as well.
    void BuildCodeLengths(const uint32_t* Frequencies, size_t Count, unsigned MaxLength, uint8_t* Lengths);

    // The canonical codes of those lengths, bit-reversed, as deflate writes them (first bit
    // lowest).
    void BuildCanonicalCodes(const uint8_t* Lengths, size_t Count, uint16_t* Codes);
} // namespace Standin::Imaging
