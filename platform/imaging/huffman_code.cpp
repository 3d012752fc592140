#include "huffman_code.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace Standin::Imaging
{
    namespace
    {
        constexpr size_t kMaxSymbols = 320;
        constexpr unsigned kMaxCodeLength = 15;
    } // namespace

    void BuildCodeLengths(const uint32_t* Frequencies, size_t Count, unsigned MaxLength, uint8_t* Lengths)
    {
        assert(Count <= kMaxSymbols && MaxLength <= kMaxCodeLength && (size_t{1} << MaxLength) >= Count);
        std::array<uint16_t, kMaxSymbols> Leaves; // used symbols, by frequency, then by symbol
        size_t Used = 0;
        for (size_t Symbol = 0; Symbol < Count; ++Symbol)
        {
            Lengths[Symbol] = 0;
            if (Frequencies[Symbol])
                Leaves[Used++] = static_cast<uint16_t>(Symbol);
        }
        // One symbol alone still needs a one-bit code, and a second one to make it complete.
        for (size_t Symbol = 0; Used < 2 && Symbol < Count; ++Symbol)
        {
            if (!Frequencies[Symbol] && (Used == 0 || Leaves[0] != Symbol))
                Leaves[Used++] = static_cast<uint16_t>(Symbol);
        }
        if (Used == 2)
        {
            Lengths[Leaves[0]] = Lengths[Leaves[1]] = 1;
            return;
        }
        std::sort(Leaves.begin(), Leaves.begin() + Used, [&](uint16_t A, uint16_t B) {
            return Frequencies[A] != Frequencies[B] ? Frequencies[A] < Frequencies[B] : A < B;
        });

        // Huffman's construction with two queues: the sorted leaves, and the merged nodes,
        // which come out in order of weight. Node N < Used is leaf N, others are merged.
        std::array<uint64_t, 2 * kMaxSymbols> Weight;
        std::array<uint16_t, 2 * kMaxSymbols> Parent;
        for (size_t Leaf = 0; Leaf < Used; ++Leaf)
            Weight[Leaf] = Frequencies[Leaves[Leaf]];
        size_t NextLeaf = 0, NextMerged = Used, Nodes = Used;
        auto TakeLightest = [&]() {
            if (NextLeaf < Used && (NextMerged == Nodes || Weight[NextLeaf] <= Weight[NextMerged]))
                return NextLeaf++;
            return NextMerged++;
        };
        while (Nodes < 2 * Used - 1)
        {
            size_t First = TakeLightest();
            size_t Second = TakeLightest();
            Weight[Nodes] = Weight[First] + Weight[Second];
            Parent[First] = Parent[Second] = static_cast<uint16_t>(Nodes);
            ++Nodes;
        }
        // Depths from the root (the last node) down; merged nodes follow their children.
        std::array<uint8_t, 2 * kMaxSymbols> Depth;
        Depth[Nodes - 1] = 0;
        for (size_t Node = Nodes - 1; Node-- > 0;)
            Depth[Node] = static_cast<uint8_t>(std::min<unsigned>(Depth[Parent[Node]] + 1, 255));

        // Too deep leaves are lifted to the limit; the code is then over-full by Excess units
        // of 2^-MaxLength, and each step below makes a leaf at the deepest level under the limit
        // an inner node whose two children are that leaf and one from the limit: one unit less.
        std::array<uint32_t, kMaxCodeLength + 2> LeavesAt{};
        for (size_t Leaf = 0; Leaf < Used; ++Leaf)
            ++LeavesAt[std::min<unsigned>(Depth[Leaf], MaxLength)];
        int64_t Excess = -(int64_t{1} << MaxLength);
        for (unsigned Length = 1; Length <= MaxLength; ++Length)
            Excess += static_cast<int64_t>(LeavesAt[Length]) << (MaxLength - Length);
        while (Excess > 0)
        {
            unsigned Length = MaxLength - 1;
            while (LeavesAt[Length] == 0)
                --Length;
            --LeavesAt[Length];
            LeavesAt[Length + 1] += 2;
            --LeavesAt[MaxLength];
            --Excess;
        }
        // The rarest symbols get the longest codes.
        size_t Leaf = 0;
        for (unsigned Length = MaxLength; Length >= 1; --Length)
            for (uint32_t Index = 0; Index < LeavesAt[Length]; ++Index)
                Lengths[Leaves[Leaf++]] = static_cast<uint8_t>(Length);
    }

    void BuildCanonicalCodes(const uint8_t* Lengths, size_t Count, uint16_t* Codes)
    {
        std::array<uint16_t, kMaxCodeLength + 1> CodesOfLength{};
        for (size_t Symbol = 0; Symbol < Count; ++Symbol)
            ++CodesOfLength[Lengths[Symbol]];
        CodesOfLength[0] = 0;
        std::array<uint16_t, kMaxCodeLength + 1> Next{};
        uint32_t Code = 0;
        for (unsigned Length = 1; Length <= kMaxCodeLength; ++Length)
        {
            Code = (Code + CodesOfLength[Length - 1]) << 1;
            Next[Length] = static_cast<uint16_t>(Code);
        }
        for (size_t Symbol = 0; Symbol < Count; ++Symbol)
        {
            const unsigned Length = Lengths[Symbol];
            if (Length == 0)
            {
                Codes[Symbol] = 0;
                continue;
            }
            uint32_t Value = Next[Length]++;
            uint32_t Reversed = 0;
            for (unsigned Bit = 0; Bit < Length; ++Bit, Value >>= 1)
                Reversed = (Reversed << 1) | (Value & 1);
            Codes[Symbol] = static_cast<uint16_t>(Reversed);
        }
    }
} // namespace Standin::Imaging
