// The compressor's output is read back with zlib, an independent decoder.
#include <imaging/deflate_encoder.h>
#include <imaging/huffman_code.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using Standin::Imaging::BuildCanonicalCodes;
using Standin::Imaging::BuildCodeLengths;
using Standin::Imaging::DeflateEncoder;

namespace
{
    // Inflates a raw deflate stream; Error says what went wrong, empty when the stream ended
    // exactly at its last byte.
    std::vector<uint8_t> Inflate(const std::vector<uint8_t>& Stream, size_t ExpectedSize, std::string& Error)
    {
        // The spare byte shows a stream that decodes too long: one byte extra ends up in the
        // result and fails the comparison, more than one makes inflate stop without reaching the
        // end. It also keeps the output pointer non-null when no bytes are expected, which zlib
        // insists on.
        std::vector<uint8_t> Out(ExpectedSize + 1);
        z_stream Z{};
        // Negative window bits select raw deflate with a 32 KB window: no zlib header and no
        // checksum, so the caller must compare the bytes itself.
        inflateInit2(&Z, -15);
        Z.next_in = const_cast<Bytef*>(Stream.data());
        Z.avail_in = static_cast<uInt>(Stream.size());
        Z.next_out = Out.data();
        Z.avail_out = static_cast<uInt>(Out.size());
        // All input and all the room are given in one call, so any answer but Z_STREAM_END is a
        // failure, a stream cut short included.
        int Result = inflate(&Z, Z_FINISH);
        if (Result != Z_STREAM_END)
            Error = "inflate answered " + std::to_string(Result) + (Z.msg ? std::string(": ") + Z.msg : std::string());
        else if (Z.avail_in != 0)
            Error = std::to_string(Z.avail_in) + " bytes follow the final block";
        // Shrunk to what was really written, after an error too, so the caller can report how far
        // decoding came.
        Out.resize(Z.total_out);
        inflateEnd(&Z);
        return Out;
    }

    std::vector<uint8_t> Noise(size_t Size, unsigned Seed)
    {
        // Seeded, so every run compresses the same bytes; the cast keeps the low eight bits of
        // each draw.
        std::vector<uint8_t> Bytes(Size);
        std::mt19937 Random(Seed);
        for (auto& Byte : Bytes)
            Byte = static_cast<uint8_t>(Random());
        return Bytes;
    }

    // A photograph's filtered rows: small differences of many values, where four-byte
    // matches are rare and short; a block of it is coded as literals after its first bytes.
    // Flat is a run of zeros after every Period bytes, which the literals must not hide.
    std::vector<uint8_t> Grain(size_t Size, unsigned Seed, size_t Period = 0)
    {
        std::vector<uint8_t> Bytes(Size);
        std::mt19937 Random(Seed);
        // A Period of 0 means no flat runs, and testing it first avoids a remainder by zero.
        // Otherwise the second half of each Period is zeros: with 100000, bytes 50000 to 99999.
        // The remainder less 20 wraps when cast, giving the 40 values 236 to 255 and 0 to 19.
        for (size_t Index = 0; Index < Size; ++Index)
            Bytes[Index] = Period && Index % Period >= Period / 2 ? 0 : static_cast<uint8_t>(Random() % 40 - 20);
        return Bytes;
    }

    // Text-like: words from a small vocabulary, so matches of every length and distance.
    std::vector<uint8_t> Words(size_t Size, unsigned Seed)
    {
        static const char* const Vocabulary[] = {"capture ", "frame ", "monitor ", "window ", "the ", "a ", "pixel\n", "0x00010001 "};
        std::vector<uint8_t> Bytes;
        std::mt19937 Random(Seed);
        while (Bytes.size() < Size)
        {
            const char* Word = Vocabulary[Random() % std::size(Vocabulary)];
            Bytes.insert(Bytes.end(), Word, Word + std::strlen(Word));
        }
        // The loop stops only after passing Size, so the last word may be cut here.
        Bytes.resize(Size);
        return Bytes;
    }

    // Filtered screen rows: runs of small differences, repeated rows, a noisy patch.
    std::vector<uint8_t> ScreenLike(size_t Size, unsigned Seed)
    {
        std::vector<uint8_t> Bytes(Size);
        std::mt19937 Random(Seed);
        // Every fifth stretch of 7681 bytes, beginning with the fourth, holds random values 0 to
        // 7; the rest repeats 1, 1, 1, 0 by absolute index.
        for (size_t Index = 0; Index < Size; ++Index)
            Bytes[Index] = (Index / 7681) % 5 == 3 ? static_cast<uint8_t>(Random() & 7) : static_cast<uint8_t>((Index % 4) == 3 ? 0 : 1);
        return Bytes;
    }

    // A window of text beside a photograph, row after row: matches, then grain that the
    // match finder passes over ever more sparsely, then matches again right after it.
    std::vector<uint8_t> TextBesideGrain(size_t Size, unsigned Seed)
    {
        // Both sources are made at full length and read at the same index: each 6000 bytes take
        // 2500 of text, then 3500 of grain.
        const std::vector<uint8_t> Text = Words(Size, Seed), Grainy = Grain(Size, Seed + 1);
        std::vector<uint8_t> Bytes(Size);
        for (size_t Index = 0; Index < Size; ++Index)
            Bytes[Index] = (Index % 6000) < 2500 ? Text[Index] : Grainy[Index];
        return Bytes;
    }

    // Data that ends in a long match, whose last positions cannot all be read as sequences.
    std::vector<uint8_t> EndsInAMatch()
    {
        std::vector<uint8_t> Bytes = Noise(5000, 16);
        Bytes.insert(Bytes.end(), Bytes.begin() + 100, Bytes.begin() + 400);
        return Bytes;
    }

    // Data whose only repetition is exactly the window's size back.
    std::vector<uint8_t> RepeatAtWindowSize()
    {
        // The first 1000 bytes come again after 32768 bytes of noise, so each repeated byte lies
        // 32768 back, the greatest distance deflate can express. An encoder that is off by one
        // here writes an invalid or wrong distance.
        std::vector<uint8_t> Bytes = Noise(32768, 5);
        std::vector<uint8_t> Again(Bytes.begin(), Bytes.begin() + 1000);
        Bytes.insert(Bytes.end(), Again.begin(), Again.end());
        return Bytes;
    }

    // Cuts are ascending offsets into Data, and N of them make N + 1 pieces; two equal cuts make
    // an empty piece. Only the last piece is marked final, and all append to one stream, so each
    // earlier piece has to end on a whole byte for the next, fresh encoder to continue from.
    std::vector<uint8_t> Compress(const std::vector<uint8_t>& Data, const std::vector<size_t>& Cuts)
    {
        std::vector<uint8_t> Stream;
        size_t Start = 0;
        for (size_t Piece = 0; Piece <= Cuts.size(); ++Piece)
        {
            const size_t End = Piece < Cuts.size() ? Cuts[Piece] : Data.size();
            DeflateEncoder Encoder; // pieces are compressed apart, as on different threads
            Encoder.Compress(Data.data() + Start, End - Start, Piece == Cuts.size(), Stream);
            Start = End;
        }
        return Stream;
    }
} // namespace

TEST(DeflateEncoder, PiecesCompressedApartInflateAsOneStream)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Data;
        std::vector<size_t> Cuts;
    };
    // Cuts {4, 4} in eight bytes give pieces of 4, 0 and 4. The cut at 999999 of 1000000 leaves
    // one byte for the final piece. With no data at all there is still one final piece, which must
    // yield a complete stream for inflate to reach its end.
    const Case Cases[] = {
        {"nothing", {}, {}},
        {"one byte", {42}, {}},
        {"three bytes, shorter than a match", {7, 7, 7}, {}},
        {"an empty piece between two", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 4}},
        {"a megabyte of zeros: longest matches", std::vector<uint8_t>(1 << 20, 0), {}},
        {"noise: stored blocks beyond 64 KB", Noise(300000, 1), {}},
        {"noise in pieces", Noise(300000, 2), {1, 65535, 65536, 200000}},
        {"words: short matches everywhere", Words(500000, 3), {}},
        {"words in pieces", Words(500000, 4), {123457, 250000}},
        {"screen-like rows, more tokens than one block holds", ScreenLike(2000000, 6), {}},
        {"screen-like rows in pieces", ScreenLike(1000000, 7), {131072, 262144, 393216, 999999}},
        {"a repeat exactly the window's size back", RepeatAtWindowSize(), {}},
        {"grain: literals after each block's first bytes", Grain(400000, 12), {}},
        {"grain in pieces", Grain(300000, 13), {4096, 70000, 131072}},
        {"grain with long flat runs", Grain(400000, 14, 100000), {}},
        {"text beside grain", TextBesideGrain(600000, 17), {}},
        {"text beside grain in pieces", TextBesideGrain(400000, 19), {131072, 262144}},
        {"a long match at the very end", EndsInAMatch(), {}},
        {"literals only, more than one block holds", Grain(200000, 20), {}},
    };
    for (const Case& Test : Cases)
    {
        const std::vector<uint8_t> Stream = Compress(Test.Data, Test.Cuts);
        std::string Error;
        const std::vector<uint8_t> Back = Inflate(Stream, Test.Data.size(), Error);
        // Checked apart from the bytes, since right bytes can come back from a stream that lacks
        // its end or has bytes after it.
        EXPECT_EQ(Error, "") << Test.Name;
        EXPECT_TRUE(Back == Test.Data) << Test.Name << ": " << Back.size() << " bytes back of " << Test.Data.size();
    }
}

TEST(DeflateEncoder, CompressesWhatRepeatsAndBarelyGrowsWhatDoesNot)
{
    const std::vector<uint8_t> Zeros(1 << 20, 0);
    // A match covers at most 258 bytes, so a megabyte needs about 4065 of them; the bound leaves
    // under 16 bits for each.
    EXPECT_LT(Compress(Zeros, {}).size(), 8000u) << "a run is a chain of longest matches";
    const std::vector<uint8_t> Text = Words(500000, 8);
    EXPECT_LT(Compress(Text, {}).size(), Text.size() / 3);
    const std::vector<uint8_t> Random = Noise(300000, 9);
    // A stored block holds at most 65535 bytes and costs up to 5 more for its header: 300000 bytes
    // need 5 blocks, so 25 bytes of growth are allowed.
    EXPECT_LE(Compress(Random, {}).size(), Random.size() + 5 * (Random.size() / 65535 + 1)) << "noise is stored, not coded";
    // 40 values: about 5.3 bits a byte when coded as literals.
    const std::vector<uint8_t> Grainy = Grain(400000, 15);
    // Whole-bit codes for 40 equally common values are 24 of 5 bits and 16 of 6, a mean of 5.4:
    // about 270000 bytes against a bound of 275000, the rest being room for block headers.
    EXPECT_LT(Compress(Grainy, {}).size(), Grainy.size() * 5.5 / 8) << "grain is coded in few bits a byte";
}

TEST(DeflateEncoder, AnEncoderUsedAgainGivesWhatANewOneGives)
{
    // Two different kinds of data, so that state left over from the first has a chance to change
    // the second's output.
    const std::vector<uint8_t> First = Words(200000, 10), Second = ScreenLike(200000, 11);
    DeflateEncoder Reused;
    std::vector<uint8_t> Ignored, Again, Fresh;
    Reused.Compress(First.data(), First.size(), true, Ignored);
    Reused.Compress(Second.data(), Second.size(), true, Again);
    DeflateEncoder().Compress(Second.data(), Second.size(), true, Fresh);
    EXPECT_TRUE(Again == Fresh) << "nothing of the earlier data may leak into a later stream";
}

TEST(HuffmanCode, LengthsAreLimitedAndTheCodeIsComplete)
{
    struct Case
    {
        const char* Name;
        std::vector<uint32_t> Frequencies;
        unsigned MaxLength;
    };
    std::vector<uint32_t> Fibonacci(30);
    // Each Fibonacci number nearly equals the sum of those before it, so merging the two rarest
    // adds one symbol at a time and the tree becomes a chain.
    Fibonacci[0] = Fibonacci[1] = 1;
    for (size_t Index = 2; Index < Fibonacci.size(); ++Index)
        Fibonacci[Index] = Fibonacci[Index - 1] + Fibonacci[Index - 2];
    std::vector<uint32_t> Skewed(286, 0);
    // Two of three symbols stay unused. The shift is at most 28, so each frequency, and their sum,
    // fits 32 bits.
    for (size_t Index = 0; Index < Skewed.size(); Index += 3)
        Skewed[Index] = 1u << (Index % 29);
    const Case Cases[] = {
        {"nothing used", std::vector<uint32_t>(30, 0), 15},
        {"one symbol used", {0, 0, 9, 0}, 15},
        {"two symbols", {5, 0, 0, 1}, 15},
        {"Fibonacci frequencies: a tree 29 deep unlimited", Fibonacci, 15},
        {"Fibonacci frequencies under the code-length code's limit", std::vector<uint32_t>(Fibonacci.begin(), Fibonacci.begin() + 19), 7},
        {"widely spread frequencies", Skewed, 15},
        {"all equal", std::vector<uint32_t>(286, 4), 15},
    };
    for (const Case& Test : Cases)
    {
        // 99 is above both limits, so an entry the function leaves unwritten fails the length
        // check.
        std::vector<uint8_t> Lengths(Test.Frequencies.size(), 99);
        BuildCodeLengths(Test.Frequencies.data(), Test.Frequencies.size(), Test.MaxLength, Lengths.data());
        uint64_t Kraft = 0; // in units of 2^-MaxLength
        size_t Coded = 0;
        for (size_t Symbol = 0; Symbol < Lengths.size(); ++Symbol)
        {
            EXPECT_LE(Lengths[Symbol], Test.MaxLength) << Test.Name << ", symbol " << Symbol;
            if (Test.Frequencies[Symbol])
            {
                EXPECT_GT(Lengths[Symbol], 0) << Test.Name << ": used symbol " << Symbol << " has no code";
            }
            // Lengths over the limit are kept out, since the subtraction below would wrap and the
            // shift would be undefined.
            if (Lengths[Symbol] && Lengths[Symbol] <= Test.MaxLength)
            {
                // A code of length L takes 2^-L of the code space: with a limit of 15, a 1-bit
                // code adds 16384, and two of them fill the 32768.
                Kraft += uint64_t{1} << (Test.MaxLength - Lengths[Symbol]);
                ++Coded;
            }
        }
        // A smaller sum means bit patterns no symbol owns, a larger one means codes that cannot
        // all be told apart.
        EXPECT_EQ(Kraft, uint64_t{1} << Test.MaxLength) << Test.Name << ": the code is not complete";
        // Holds even when no symbol or just one is used, so unused symbols must then be given
        // codes; that is why a length on an unused symbol is no failure above.
        EXPECT_GE(Coded, 2u) << Test.Name;
    }
}

TEST(HuffmanCode, CanonicalCodesAreTheFormatsOwn)
{
    // The example of the deflate format's description: lengths (3, 3, 3, 3, 3, 2, 4, 4) give
    // 010, 011, 100, 101, 110, 00, 1110, 1111; written first bit lowest.
    const uint8_t Lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
    // Codes are counted up by length, then by symbol, and stored with their bits reversed. Symbol
    // 5 has the only 2-bit code, 00; the 3-bit codes start at (0 + 1) * 2 = 010, so symbol 1 gets
    // 011, stored as 110. After 110 the 4-bit codes start at (6 + 1) * 2 = 1110, stored as 0111.
    const uint16_t Expected[] = {0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111};
    uint16_t Codes[8];
    BuildCanonicalCodes(Lengths, 8, Codes);
    for (size_t Symbol = 0; Symbol < 8; ++Symbol)
        EXPECT_EQ(Codes[Symbol], Expected[Symbol]) << "symbol " << Symbol;
}
