// A fast deflate (RFC 1951) compressor for data compressed in independent pieces, one piece
// a thread: matches never reach back before the piece, and a piece that is not the stream's
// last ends byte-aligned with an empty stored block (what a sync flush writes), so pieces
// compressed apart concatenate into one valid stream.
//
// Greedy matching over one hash table of five-byte sequences, blocks of dynamic Huffman
// codes, or fixed codes, or stored bytes, whichever is smallest for that block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Standin::Imaging
{
    class DeflateEncoder
    {
    public:
        DeflateEncoder();
        ~DeflateEncoder();
        DeflateEncoder(const DeflateEncoder&) = delete;
        DeflateEncoder& operator=(const DeflateEncoder&) = delete;

        // Appends the compressed form of Data (less than 4 GB) to Out. Last marks the
        // stream's final piece.
        void Compress(const uint8_t* Data, size_t Size, bool Last, std::vector<uint8_t>& Out);

    private:
        struct State;
        std::unique_ptr<State> m_State;
    };
} // namespace Standin::Imaging
