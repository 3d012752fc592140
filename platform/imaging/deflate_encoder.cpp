// Built optimised in every configuration: this runs over every byte of every frame.
#include "deflate_encoder.h"

#include "huffman_code.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Standin::Imaging
{
    namespace
    {
        constexpr size_t kWindowSize = 32768;
        constexpr size_t kMinMatch = 4; // the shortest match looked for
        constexpr size_t kMaxMatch = 258;
        // 32 KB of table, which stays in the first-level cache: on screen content a larger one
        // finds hardly more.
        constexpr unsigned kHashBits = 13;
        // Literals and matches of one block: enough to let codes fit the data, few enough to
        // stay in cache; a block of literals only is then one stored block.
        constexpr size_t kBlockTokens = 65535;
        // After each few misses in a row, data is sampled one byte more sparsely, up to a
        // step of kMaxSkip, until a match. Soon: on screen content a match is found within a
        // few bytes or not for a while (a photograph in a window, where the few short matches
        // cost about what their literals do), and the bytes passed over are literals, written
        // from the data itself.
        constexpr size_t kMissesBeforeSkipping = 4;
        constexpr size_t kMaxSkip = 64;
        // Each block's first bytes are matched as usual; when matches cover less than a
        // quarter of them, the rest of the block is coded as literals only. On grainy content
        // (photographs) the short matches found there cost more bits than the literals they
        // replace, and looking for them is most of the time spent: literals alone are smaller
        // and twice as fast. Screen content, full of long matches, never takes this path.
        constexpr size_t kProbeBytes = 4096;
        constexpr size_t kProbeShare = 4;

        constexpr unsigned kLiteralLengthSymbols = 286;
        constexpr unsigned kFixedLiteralLengthSymbols = 288;
        constexpr unsigned kDistanceSymbols = 30;
        constexpr unsigned kCodeLengthSymbols = 19;
        constexpr unsigned kEndOfBlock = 256;
        constexpr unsigned kFirstLengthSymbol = 257;
        constexpr unsigned kMaxCodeBits = 15;
        constexpr unsigned kMaxCodeLengthBits = 7;
        constexpr size_t kMaxStoredBlock = 65535;

        enum BlockType : unsigned
        {
            Stored = 0,
            FixedCodes = 1,
            DynamicCodes = 2,
        };

        // The format's length and distance codes: base values and extra bits.
        constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        // The order in which a block header lists the code-length code's lengths.
        constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        constexpr unsigned kRepeatPrevious = 16, kRepeatZeroShort = 17, kRepeatZeroLong = 18;

        constexpr std::array<uint8_t, kMaxMatch + 1> kLengthCode = [] {
            std::array<uint8_t, kMaxMatch + 1> Table{};
            for (unsigned Code = 0; Code < 28; ++Code)
                for (unsigned Length = kLengthBase[Code]; Length < kLengthBase[Code + 1]; ++Length)
                    Table[Length] = static_cast<uint8_t>(Code);
            Table[kMaxMatch] = 28; // 258 has a code of its own
            return Table;
        }();

        inline unsigned DistanceCode(unsigned Distance)
        {
            if (Distance <= 4)
                return Distance - 1;
            const unsigned Offset = Distance - 1;
            const unsigned Bits = 31 - static_cast<unsigned>(__builtin_clz(Offset));
            return 2 * Bits + ((Offset >> (Bits - 1)) & 1);
        }

        inline uint32_t Load32(const uint8_t* Bytes)
        {
            uint32_t Value;
            std::memcpy(&Value, Bytes, sizeof Value);
            return Value;
        }

        inline uint64_t Load64(const uint8_t* Bytes)
        {
            uint64_t Value;
            std::memcpy(&Value, Bytes, sizeof Value);
            return Value;
        }

        // The table is of five-byte sequences (read as eight bytes): on screen content the
        // key longer than a pixel leads to fewer and longer matches, so smaller files, found
        // faster.
        constexpr size_t kHashedBytes = 5;
        constexpr size_t kHashRead = 8;

        inline uint32_t HashAt(const uint8_t* Bytes)
        {
            return static_cast<uint32_t>(((Load64(Bytes) << (64 - 8 * kHashedBytes)) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
        }

        // Length of the match at A for B, known to share their first kMinMatch bytes; sixteen
        // bytes at a time where vectors allow (flat screen content is mostly longest matches).
        inline size_t MatchLength(const uint8_t* A, const uint8_t* B, size_t Limit)
        {
            size_t Length = kMinMatch;
#if defined(__SSE2__)
            while (Length + 16 <= Limit)
            {
                const __m128i Equal = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(A + Length)),
                                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + Length)));
                const unsigned Differing = ~static_cast<unsigned>(_mm_movemask_epi8(Equal)) & 0xFFFFu;
                if (Differing)
                    return Length + static_cast<size_t>(__builtin_ctz(Differing));
                Length += 16;
            }
#endif
            while (Length + 8 <= Limit)
            {
                const uint64_t Difference = Load64(A + Length) ^ Load64(B + Length);
                if (Difference)
                    return Length + static_cast<size_t>(__builtin_ctzll(Difference)) / 8;
                Length += 8;
            }
            while (Length < Limit && A[Length] == B[Length])
                ++Length;
            return Length;
        }

        // Bits into a byte vector, first bit lowest. Every Put stores eight bytes at the
        // write position and keeps fewer than eight bits pending, so room must be ensured.
        class BitWriter
        {
        public:
            explicit BitWriter(std::vector<uint8_t>& Out) : m_Out(Out), m_Size(Out.size()) {}

            void Ensure(size_t Bytes)
            {
                if (m_Out.size() < m_Size + Bytes + 8)
                    m_Out.resize(m_Size + Bytes + 8);
            }

            // At most 56 bits at once.
            void Put(uint64_t Bits, unsigned Count)
            {
                m_Bits |= Bits << m_Count;
                m_Count += Count;
                std::memcpy(m_Out.data() + m_Size, &m_Bits, sizeof m_Bits);
                const unsigned Bytes = m_Count >> 3;
                m_Size += Bytes;
                m_Bits >>= Bytes * 8;
                m_Count &= 7;
            }

            void AlignToByte()
            {
                if (m_Count)
                {
                    ++m_Size; // the partial byte is stored already, padded with zeros
                    m_Bits = 0;
                    m_Count = 0;
                }
            }

            void PutBytes(const uint8_t* Bytes, size_t Count)
            {
                assert(m_Count == 0);
                std::memcpy(m_Out.data() + m_Size, Bytes, Count);
                m_Size += Count;
            }

            unsigned PendingBits() const { return m_Count; }

            // The writer's state in locals, for a loop of many writes after one Ensure: the
            // compiler keeps them in registers, where stores through the byte pointer would
            // otherwise make it reload the members after each one.
            struct Cursor
            {
                uint8_t* Next;
                uint64_t Bits;
                unsigned Count;

                // At most 56 bits at once, as Put.
                [[gnu::always_inline]] void Put(uint64_t More, unsigned MoreCount)
                {
                    Bits |= More << Count;
                    Count += MoreCount;
                    std::memcpy(Next, &Bits, sizeof Bits);
                    Next += Count >> 3;
                    Bits >>= Count & ~7u;
                    Count &= 7;
                }
            };
            Cursor Take() { return Cursor{m_Out.data() + m_Size, m_Bits, m_Count}; }
            void Give(const Cursor& Done)
            {
                m_Size = static_cast<size_t>(Done.Next - m_Out.data());
                m_Bits = Done.Bits;
                m_Count = Done.Count;
            }

            void Finish()
            {
                AlignToByte();
                m_Out.resize(m_Size);
            }

        private:
            std::vector<uint8_t>& m_Out;
            size_t m_Size;
            uint64_t m_Bits = 0;
            unsigned m_Count = 0;
        };

        struct Code
        {
            std::array<uint8_t, kFixedLiteralLengthSymbols> LiteralLengthBits{};
            std::array<uint16_t, kFixedLiteralLengthSymbols> LiteralLength{};
            std::array<uint8_t, kDistanceSymbols> DistanceBits{};
            std::array<uint16_t, kDistanceSymbols> Distance{};
        };

        const Code& FixedCode()
        {
            static const Code Fixed = [] {
                Code Result;
                for (unsigned Symbol = 0; Symbol < kFixedLiteralLengthSymbols; ++Symbol)
                    Result.LiteralLengthBits[Symbol] = Symbol < 144 ? 8 : Symbol < 256 ? 9 : Symbol < 280 ? 7 : 8;
                Result.DistanceBits.fill(5);
                BuildCanonicalCodes(Result.LiteralLengthBits.data(), kFixedLiteralLengthSymbols, Result.LiteralLength.data());
                BuildCanonicalCodes(Result.DistanceBits.data(), kDistanceSymbols, Result.Distance.data());
                return Result;
            }();
            return Fixed;
        }

        // The lengths of both codes in the run-length form a block header carries them in.
        struct CodeLengthCode
        {
            std::array<uint16_t, kLiteralLengthSymbols + kDistanceSymbols> Items{}; // symbol, extra bits << 5
            size_t ItemCount = 0;
            std::array<uint32_t, kCodeLengthSymbols> Frequencies{};
            std::array<uint8_t, kCodeLengthSymbols> Bits{};
            std::array<uint16_t, kCodeLengthSymbols> Codes{};
            unsigned ListedLengths = 0; // HCLEN + 4

            void Add(unsigned Symbol, unsigned Extra = 0)
            {
                Items[ItemCount++] = static_cast<uint16_t>(Symbol | (Extra << 5));
                ++Frequencies[Symbol];
            }

            void Build(const uint8_t* Lengths, size_t Count)
            {
                for (size_t Index = 0; Index < Count;)
                {
                    const uint8_t Value = Lengths[Index];
                    size_t Run = 1;
                    while (Index + Run < Count && Lengths[Index + Run] == Value)
                        ++Run;
                    Index += Run;
                    if (Value == 0)
                    {
                        for (; Run >= 11; Run -= std::min<size_t>(Run, 138))
                            Add(kRepeatZeroLong, static_cast<unsigned>(std::min<size_t>(Run, 138) - 11));
                        if (Run >= 3)
                        {
                            Add(kRepeatZeroShort, static_cast<unsigned>(Run - 3));
                            Run = 0;
                        }
                    }
                    else
                    {
                        Add(Value);
                        --Run;
                        for (; Run >= 3; Run -= std::min<size_t>(Run, 6))
                            Add(kRepeatPrevious, static_cast<unsigned>(std::min<size_t>(Run, 6) - 3));
                    }
                    for (; Run > 0; --Run)
                        Add(Value);
                }
                BuildCodeLengths(Frequencies.data(), kCodeLengthSymbols, kMaxCodeLengthBits, Bits.data());
                BuildCanonicalCodes(Bits.data(), kCodeLengthSymbols, Codes.data());
                ListedLengths = kCodeLengthSymbols;
                while (ListedLengths > 4 && Bits[kCodeLengthOrder[ListedLengths - 1]] == 0)
                    --ListedLengths;
            }

            uint64_t HeaderBits() const
            {
                uint64_t Total = 5 + 5 + 4 + 3 * ListedLengths;
                for (unsigned Symbol = 0; Symbol < kCodeLengthSymbols; ++Symbol)
                    Total += static_cast<uint64_t>(Frequencies[Symbol]) * Bits[Symbol];
                return Total + 2 * Frequencies[kRepeatPrevious] + 3 * Frequencies[kRepeatZeroShort] + 7 * Frequencies[kRepeatZeroLong];
            }
        };
    } // namespace

    namespace
    {
        // An array from calloc: large ones are fresh zero pages, not written until used.
        template <typename T> class ZeroedArray
        {
        public:
            explicit ZeroedArray(size_t Count) : m_Items(static_cast<T*>(std::calloc(Count, sizeof(T))))
            {
                if (!m_Items)
                    throw std::bad_alloc();
            }
            T* data() { return m_Items.get(); }
            const T* data() const { return m_Items.get(); }
            T& operator[](size_t Index) { return m_Items[Index]; }
            const T& operator[](size_t Index) const { return m_Items[Index]; }

        private:
            struct Free
            {
                void operator()(T* Items) const { std::free(Items); }
            };
            std::unique_ptr<T[], Free> m_Items;
        };
    } // namespace

    namespace
    {
        // A run of literals and the match that follows it; a Length of 0 is no match (the
        // block's last literals). The literals' bytes are read from the data when the block
        // is written.
        // The match's codes are kept from when it was counted.
        struct Sequence
        {
            uint16_t Literals; // a block has at most kBlockTokens
            uint16_t Length;
            uint16_t Distance;
            uint8_t LengthCode;
            uint8_t DistanceCode;
        };
        static_assert(kBlockTokens <= UINT16_MAX);

        // Adds bytes to a histogram of literals. A long run is counted in four histograms,
        // so that a repeated byte does not make each count wait for the one before.
        inline void CountLiterals(const uint8_t* Bytes, size_t Count, uint32_t* Frequencies)
        {
            size_t Index = 0;
            if (Count >= 1024)
            {
                uint32_t Partial[3][256] = {};
                for (; Index + 4 <= Count; Index += 4)
                {
                    ++Frequencies[Bytes[Index]];
                    ++Partial[0][Bytes[Index + 1]];
                    ++Partial[1][Bytes[Index + 2]];
                    ++Partial[2][Bytes[Index + 3]];
                }
                for (unsigned Byte = 0; Byte < 256; ++Byte)
                    Frequencies[Byte] += Partial[0][Byte] + Partial[1][Byte] + Partial[2][Byte];
            }
            for (; Index < Count; ++Index)
                ++Frequencies[Bytes[Index]];
        }
    } // namespace

    struct DeflateEncoder::State
    {
        // Where each hashed sequence was last seen: Base + position + 1. Entries of earlier
        // calls are at most Base, so the table needs no clearing between pieces. Both tables
        // come zeroed or unset from the allocator: pages are paid for as they are used, which
        // matters for a short run with an encoder on every processor.
        ZeroedArray<uint32_t> Head{size_t{1} << kHashBits};
        uint32_t Base = 0;
        // The block's literals and matches, at most kBlockTokens of them together.
        ZeroedArray<Sequence> Sequences{kBlockTokens + 1};
        size_t SequenceCount = 0;
        std::array<uint32_t, kLiteralLengthSymbols> LiteralLengthFrequencies;
        std::array<uint32_t, kDistanceSymbols> DistanceFrequencies;

        size_t FindMatches(const uint8_t* Data, size_t Size, size_t Position);
        void WriteBlock(BitWriter& Writer, const uint8_t* Data, size_t Size, bool Final);
        void WriteTokens(BitWriter& Writer, const Code& Codes, const uint8_t* Data) const;
    };

    size_t DeflateEncoder::State::FindMatches(const uint8_t* Data, size_t Size, size_t Position)
    {
        Sequence* const Out = Sequences.data();
        uint32_t* const Table = Head.data();
        size_t Count = 0;  // sequences
        size_t Tokens = 0; // literals and matches
        // Counted in locals, which the stores into the tables cannot alias.
        std::array<uint32_t, kLiteralLengthSymbols> Literals{};
        std::array<uint32_t, kDistanceSymbols> Distances{};
        const uint32_t Offset = Base + 1; // a table entry less the position it is of
        // Positions from which a whole hashed sequence can be read.
        const size_t LastSequence = Size >= kHashRead ? Size - kHashRead + 1 : 0;
        size_t Misses = 0;
        const size_t BlockStart = Position;
        const size_t ProbeEnd = Position + kProbeBytes;
        size_t LiteralStart = Position;
        size_t Matched = 0;
        bool Probed = false;
        while (Position < LastSequence && Tokens < kBlockTokens)
        {
            if (!Probed && Position >= ProbeEnd)
            {
                Probed = true;
                if (Matched * kProbeShare < Position - BlockStart)
                {
                    const size_t End = std::min(Size, Position + (kBlockTokens - Tokens));
                    Tokens += End - Position;
                    Position = End;
                    break;
                }
            }
            const uint32_t Sequence = Load32(Data + Position);
            uint32_t& Slot = Table[HashAt(Data + Position)];
            const uint32_t Seen = Slot;
            Slot = static_cast<uint32_t>(Offset + Position);
            const size_t Candidate = Seen - Offset; // meaningful only when Seen > Base
            if (Seen > Base && Position - Candidate <= kWindowSize && Load32(Data + Candidate) == Sequence)
            {
                const size_t Length = MatchLength(Data + Candidate, Data + Position, std::min(kMaxMatch, Size - Position));
                const unsigned Distance = static_cast<unsigned>(Position - Candidate);
                CountLiterals(Data + LiteralStart, Position - LiteralStart, Literals.data());
                const uint8_t LengthCode = kLengthCode[Length];
                const uint8_t DistanceSymbol = static_cast<uint8_t>(DistanceCode(Distance));
                Out[Count++] = {static_cast<uint16_t>(Position - LiteralStart), static_cast<uint16_t>(Length), static_cast<uint16_t>(Distance),
                                LengthCode, DistanceSymbol};
                ++Literals[kFirstLengthSymbol + LengthCode];
                ++Distances[DistanceSymbol];
                const size_t End = Position + Length;
                // The match's first and last few positions go into the table, in straight
                // code: what repeats of it is found from either end.
                if (End <= LastSequence)
                {
                    for (size_t Inside : {Position + 1, Position + 2, Position + 3, End - 3, End - 2, End - 1})
                        Table[HashAt(Data + Inside)] = static_cast<uint32_t>(Offset + Inside);
                }
                else
                {
                    for (size_t Inside = Position + 1; Inside < LastSequence; ++Inside)
                        Table[HashAt(Data + Inside)] = static_cast<uint32_t>(Offset + Inside);
                }
                Position = LiteralStart = End;
                ++Tokens;
                Matched += Length;
                Misses = 0;
                continue;
            }
            const size_t Step = std::min({1 + std::min(kMaxSkip - 1, Misses++ / kMissesBeforeSkipping), LastSequence - Position, kBlockTokens - Tokens});
            Position += Step;
            Tokens += Step;
        }
        // The last bytes, too few for a match.
        if (Position >= LastSequence)
        {
            const size_t End = std::min(Size, Position + (kBlockTokens - Tokens));
            Tokens += End - Position;
            Position = End;
        }
        if (Position > LiteralStart)
        {
            CountLiterals(Data + LiteralStart, Position - LiteralStart, Literals.data());
            Out[Count++] = {static_cast<uint16_t>(Position - LiteralStart), 0, 0, 0, 0};
        }
        SequenceCount = Count;
        Literals[kEndOfBlock] = 1;
        LiteralLengthFrequencies = Literals;
        DistanceFrequencies = Distances;
        return Position;
    }

    void DeflateEncoder::State::WriteTokens(BitWriter& Writer, const Code& Codes, const uint8_t* Data) const
    {
        BitWriter::Cursor Out = Writer.Take();
        const uint16_t* const LiteralCode = Codes.LiteralLength.data();
        const uint8_t* const LiteralBits = Codes.LiteralLengthBits.data();
        // Literals go out four at a time when four codes fit the bit buffer, else three.
        const bool FourFit = *std::max_element(LiteralBits, LiteralBits + 256) <= 14;
        for (size_t Index = 0; Index < SequenceCount; ++Index)
        {
            const Sequence Each = Sequences[Index];
            const uint8_t* const LiteralEnd = Data + Each.Literals;
            if (FourFit)
            {
                for (; LiteralEnd - Data >= 4; Data += 4)
                {
                    uint64_t Bits = LiteralCode[Data[0]];
                    unsigned Count = LiteralBits[Data[0]];
                    Bits |= static_cast<uint64_t>(LiteralCode[Data[1]]) << Count;
                    Count += LiteralBits[Data[1]];
                    Bits |= static_cast<uint64_t>(LiteralCode[Data[2]]) << Count;
                    Count += LiteralBits[Data[2]];
                    Bits |= static_cast<uint64_t>(LiteralCode[Data[3]]) << Count;
                    Count += LiteralBits[Data[3]];
                    Out.Put(Bits, Count);
                }
            }
            for (; LiteralEnd - Data >= 3; Data += 3)
            {
                uint64_t Bits = LiteralCode[Data[0]];
                unsigned Count = LiteralBits[Data[0]];
                Bits |= static_cast<uint64_t>(LiteralCode[Data[1]]) << Count;
                Count += LiteralBits[Data[1]];
                Bits |= static_cast<uint64_t>(LiteralCode[Data[2]]) << Count;
                Count += LiteralBits[Data[2]];
                Out.Put(Bits, Count);
            }
            for (; Data < LiteralEnd; ++Data)
                Out.Put(LiteralCode[*Data], LiteralBits[*Data]);
            if (Each.Length == 0)
                continue;
            const unsigned Length = Each.Length;
            const unsigned Distance = Each.Distance;
            const unsigned LengthCode = Each.LengthCode;
            const unsigned Symbol = kFirstLengthSymbol + LengthCode;
            uint64_t Bits = LiteralCode[Symbol];
            unsigned Count = LiteralBits[Symbol];
            Bits |= static_cast<uint64_t>(Length - kLengthBase[LengthCode]) << Count;
            Count += kLengthExtra[LengthCode];
            const unsigned DistanceSymbol = Each.DistanceCode;
            Bits |= static_cast<uint64_t>(Codes.Distance[DistanceSymbol]) << Count;
            Count += Codes.DistanceBits[DistanceSymbol];
            Bits |= static_cast<uint64_t>(Distance - kDistanceBase[DistanceSymbol]) << Count;
            Count += kDistanceExtra[DistanceSymbol];
            Out.Put(Bits, Count);
            Data += Length;
        }
        Out.Put(LiteralCode[kEndOfBlock], LiteralBits[kEndOfBlock]);
        Writer.Give(Out);
    }

    void DeflateEncoder::State::WriteBlock(BitWriter& Writer, const uint8_t* Data, size_t Size, bool Final)
    {
        Code Dynamic;
        BuildCodeLengths(LiteralLengthFrequencies.data(), kLiteralLengthSymbols, kMaxCodeBits, Dynamic.LiteralLengthBits.data());
        BuildCodeLengths(DistanceFrequencies.data(), kDistanceSymbols, kMaxCodeBits, Dynamic.DistanceBits.data());
        unsigned LiteralLengthCount = kLiteralLengthSymbols;
        while (LiteralLengthCount > kFirstLengthSymbol && Dynamic.LiteralLengthBits[LiteralLengthCount - 1] == 0)
            --LiteralLengthCount;
        unsigned DistanceCount = kDistanceSymbols;
        while (DistanceCount > 1 && Dynamic.DistanceBits[DistanceCount - 1] == 0)
            --DistanceCount;
        std::array<uint8_t, kLiteralLengthSymbols + kDistanceSymbols> Lengths;
        std::copy_n(Dynamic.LiteralLengthBits.begin(), LiteralLengthCount, Lengths.begin());
        std::copy_n(Dynamic.DistanceBits.begin(), DistanceCount, Lengths.begin() + LiteralLengthCount);
        CodeLengthCode Header;
        Header.Build(Lengths.data(), LiteralLengthCount + DistanceCount);

        // Each kind's size in bits, so that the block is written in the smallest.
        const Code& Fixed = FixedCode();
        uint64_t ExtraBits = 0, DynamicBits = 3 + Header.HeaderBits(), FixedBits = 3;
        for (unsigned Symbol = 0; Symbol < kLiteralLengthSymbols; ++Symbol)
        {
            DynamicBits += static_cast<uint64_t>(LiteralLengthFrequencies[Symbol]) * Dynamic.LiteralLengthBits[Symbol];
            FixedBits += static_cast<uint64_t>(LiteralLengthFrequencies[Symbol]) * Fixed.LiteralLengthBits[Symbol];
        }
        for (unsigned Code = 0; Code < 29; ++Code)
            ExtraBits += static_cast<uint64_t>(LiteralLengthFrequencies[kFirstLengthSymbol + Code]) * kLengthExtra[Code];
        for (unsigned Symbol = 0; Symbol < kDistanceSymbols; ++Symbol)
        {
            DynamicBits += static_cast<uint64_t>(DistanceFrequencies[Symbol]) * Dynamic.DistanceBits[Symbol];
            FixedBits += static_cast<uint64_t>(DistanceFrequencies[Symbol]) * Fixed.DistanceBits[Symbol];
            ExtraBits += static_cast<uint64_t>(DistanceFrequencies[Symbol]) * kDistanceExtra[Symbol];
        }
        DynamicBits += ExtraBits;
        FixedBits += ExtraBits;
        const size_t StoredBlocks = std::max<size_t>(1, (Size + kMaxStoredBlock - 1) / kMaxStoredBlock);
        const uint64_t StoredBits = 8 * static_cast<uint64_t>(Size) + StoredBlocks * (3 + 32) + (8 - (Writer.PendingBits() + 3) % 8) % 8 +
                                    (StoredBlocks - 1) * 5;

        if (StoredBits <= DynamicBits && StoredBits <= FixedBits)
        {
            for (size_t Offset = 0, Part = 0; Part < StoredBlocks; ++Part)
            {
                const size_t Length = std::min(kMaxStoredBlock, Size - Offset);
                Writer.Ensure(8 + Length);
                Writer.Put((Final && Part + 1 == StoredBlocks) ? 1 : 0, 1);
                Writer.Put(Stored, 2);
                Writer.AlignToByte();
                const uint8_t Header[4] = {static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(~Length),
                                           static_cast<uint8_t>(~Length >> 8)};
                Writer.PutBytes(Header, sizeof Header);
                Writer.PutBytes(Data + Offset, Length);
                Offset += Length;
            }
            return;
        }
        Writer.Ensure(std::min(DynamicBits, FixedBits) / 8 + 16);
        Writer.Put(Final ? 1 : 0, 1);
        if (FixedBits < DynamicBits)
        {
            Writer.Put(FixedCodes, 2);
            WriteTokens(Writer, Fixed, Data);
            return;
        }
        BuildCanonicalCodes(Dynamic.LiteralLengthBits.data(), kLiteralLengthSymbols, Dynamic.LiteralLength.data());
        BuildCanonicalCodes(Dynamic.DistanceBits.data(), kDistanceSymbols, Dynamic.Distance.data());
        Writer.Put(DynamicCodes, 2);
        Writer.Put(LiteralLengthCount - kFirstLengthSymbol, 5);
        Writer.Put(DistanceCount - 1, 5);
        Writer.Put(Header.ListedLengths - 4, 4);
        for (unsigned Index = 0; Index < Header.ListedLengths; ++Index)
            Writer.Put(Header.Bits[kCodeLengthOrder[Index]], 3);
        for (size_t Index = 0; Index < Header.ItemCount; ++Index)
        {
            const unsigned Symbol = Header.Items[Index] & 31;
            const unsigned Extra = Header.Items[Index] >> 5;
            Writer.Put(Header.Codes[Symbol], Header.Bits[Symbol]);
            if (Symbol == kRepeatPrevious)
                Writer.Put(Extra, 2);
            else if (Symbol == kRepeatZeroShort)
                Writer.Put(Extra, 3);
            else if (Symbol == kRepeatZeroLong)
                Writer.Put(Extra, 7);
        }
        WriteTokens(Writer, Dynamic, Data);
    }

    DeflateEncoder::DeflateEncoder() : m_State(std::make_unique<State>()) {}

    DeflateEncoder::~DeflateEncoder() = default;

    void DeflateEncoder::Compress(const uint8_t* Data, size_t Size, bool Last, std::vector<uint8_t>& Out)
    {
        State& Work = *m_State;
        if (uint64_t{Work.Base} + Size + 1 > UINT32_MAX)
        {
            std::memset(Work.Head.data(), 0, sizeof(uint32_t) << kHashBits);
            Work.Base = 0;
        }
        BitWriter Writer(Out);
        size_t Position = 0;
        do
        {
            const size_t Start = Position;
            Position = Work.FindMatches(Data, Size, Position);
            Work.WriteBlock(Writer, Data + Start, Position - Start, Last && Position == Size);
        } while (Position < Size);
        if (!Last)
        {
            // An empty stored block ends the piece on a byte boundary.
            static constexpr uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
            Writer.Ensure(8 + sizeof kEmptyStored);
            Writer.Put(0, 1);
            Writer.Put(Stored, 2);
            Writer.AlignToByte();
            Writer.PutBytes(kEmptyStored, sizeof kEmptyStored);
        }
        Writer.Finish();
        Work.Base += static_cast<uint32_t>(Size + 1);
    }
} // namespace Standin::Imaging
