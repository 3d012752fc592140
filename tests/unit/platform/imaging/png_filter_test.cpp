// The row filter's two builds (256-bit vectors where the processor has them, and the plain
// code) write the same bytes, and either's rows reconstruct to the source pixels with the
// format's own unfiltering, written here apart from the encoder.
#include <imaging/png_filter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using Standin::Imaging::RowFilter;

namespace
{
    constexpr size_t kPixel = 4;

    // The format's reconstruction of one filtered row (type byte first) into RGBA bytes.
    std::vector<uint8_t> Unfilter(const uint8_t* Filtered, const std::vector<uint8_t>* Above, size_t RowBytes)
    {
        std::vector<uint8_t> Row(RowBytes);
        const uint8_t Type = Filtered[0];
        for (size_t I = 0; I < RowBytes; ++I)
        {
            const int Left = I >= kPixel ? Row[I - kPixel] : 0;
            const int Up = Above ? (*Above)[I] : 0;
            const int UpLeft = Above && I >= kPixel ? (*Above)[I - kPixel] : 0;
            int Predictor = 0;
            switch (Type)
            {
            case 1:
                Predictor = Left;
                break;
            case 2:
                Predictor = Up;
                break;
            case 3:
                Predictor = (Left + Up) / 2;
                break;
            case 4:
            {
                const int Estimate = Left + Up - UpLeft;
                const int ToLeft = std::abs(Estimate - Left), ToUp = std::abs(Estimate - Up), ToUpLeft = std::abs(Estimate - UpLeft);
                Predictor = ToLeft <= ToUp && ToLeft <= ToUpLeft ? Left : ToUp <= ToUpLeft ? Up : UpLeft;
                break;
            }
            default:
                break;
            }
            Row[I] = static_cast<uint8_t>(Filtered[1 + I] + Predictor);
        }
        return Row;
    }

    std::vector<uint8_t> ToRgba(const std::vector<uint8_t>& Bgra)
    {
        std::vector<uint8_t> Rgba(Bgra);
        for (size_t I = 0; I < Rgba.size(); I += kPixel)
            std::swap(Rgba[I], Rgba[I + 2]);
        return Rgba;
    }

    // Rows of a kind, each a little different from the one above.
    std::vector<std::vector<uint8_t>> Rows(const std::string& Kind, size_t Width, size_t Count, unsigned Seed)
    {
        std::mt19937 Random(Seed);
        std::vector<std::vector<uint8_t>> Result(Count, std::vector<uint8_t>(Width * kPixel));
        for (size_t Y = 0; Y < Count; ++Y)
            for (size_t I = 0; I < Width * kPixel; ++I)
            {
                const size_t X = I / kPixel;
                uint8_t& Byte = Result[Y][I];
                if (Kind == "noise")
                    Byte = static_cast<uint8_t>(Random());
                else if (Kind == "extremes") // 0 and 255 side by side: Paeth's distances at their largest
                    Byte = (Random() & 1) ? 255 : 0;
                else if (Kind == "gradient")
                    Byte = static_cast<uint8_t>(X * (I % kPixel + 1) + Y * 3);
                else if (Kind == "photo")
                    Byte = static_cast<uint8_t>(110 + 60 * ((X / 40 + Y / 30) % 3) + Random() % 16);
                else if (Kind == "screen") // flat areas, a repeated row, text-like specks
                    Byte = Y % 3 == 1 ? Result[Y - 1][I] : (X % 9 == 4 && Random() % 3 == 0) ? 0x20 : 0xF3;
                else
                    ADD_FAILURE() << "no kind " << Kind;
            }
        return Result;
    }
} // namespace

TEST(RowFilter, BothBuildsWriteTheSameRowsAndTheyReconstructThePixels)
{
    // Widths around the one from which rows are sampled (256 pixels), and screen widths.
    const size_t Widths[] = {1, 3, 255, 256, 257, 263, 1920, 3840};
    const char* const Kinds[] = {"noise", "extremes", "gradient", "photo", "screen"};
    for (size_t Width : Widths)
        for (const char* Kind : Kinds)
        {
            const auto Source = Rows(Kind, Width, 6, static_cast<unsigned>(Width));
            RowFilter Chosen(Width * kPixel), Plain(Width * kPixel, true);
            std::vector<uint8_t> FromChosen(Width * kPixel + 1), FromPlain(Width * kPixel + 1);
            std::vector<uint8_t> Above;
            for (size_t Y = 0; Y < Source.size(); ++Y)
            {
                const uint8_t* Previous = Y ? Source[Y - 1].data() : nullptr;
                Chosen.Filter(Source[Y].data(), Previous, FromChosen.data());
                Plain.Filter(Source[Y].data(), Previous, FromPlain.data());
                const std::string Where = std::string(Kind) + ", " + std::to_string(Width) + " pixels, row " + std::to_string(Y);
                EXPECT_EQ(FromChosen, FromPlain) << Where;
                EXPECT_LE(FromChosen[0], 4) << Where;
                const std::vector<uint8_t> Back = Unfilter(FromChosen.data(), Y ? &Above : nullptr, Width * kPixel);
                EXPECT_EQ(Back, ToRgba(Source[Y])) << Where << ", filter " << int{FromChosen[0]};
                Above = Back;
            }
        }
}

TEST(RowFilter, EachKindOfRowGetsTheFilterThatSuitsIt)
{
    struct Case
    {
        const char* Kind;
        size_t Row;
        uint8_t Filter;
    };
    // A row equal to the one above is all zeros under Up; a gradient along the row is
    // constant under Sub; the first row has no row above to use.
    const Case Cases[] = {{"screen", 1, 2}, {"screen", 0, 1}, {"gradient", 0, 1}};
    for (const Case& Each : Cases)
        for (bool Plain : {false, true})
        {
            const size_t Width = 1920;
            const auto Source = Rows(Each.Kind, Width, Each.Row + 1, 5);
            RowFilter Filter(Width * kPixel, Plain);
            std::vector<uint8_t> Out(Width * kPixel + 1);
            Filter.Filter(Source[Each.Row].data(), Each.Row ? Source[Each.Row - 1].data() : nullptr, Out.data());
            EXPECT_EQ(Out[0], Each.Filter) << Each.Kind << ", row " << Each.Row << (Plain ? ", plain" : "");
        }
}
