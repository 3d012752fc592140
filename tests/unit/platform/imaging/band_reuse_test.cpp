// The encoder's reuse of the bands of the last image of a size: the file of an image after a
// change is byte for byte the file a fresh encode of it writes, whichever rows changed.
#include "imaging_fixture.h"

#include "imaging/band_memory.h"

#include <functional>
#include <memory>

using namespace ImagingTest;
using Standin::Imaging::BandMemory;

namespace
{
    // 640 pixels a row: 2561 filtered bytes, 51 rows a band of 128 KB; 300 rows make 6 bands.
    constexpr UINT kWidth = 640;
    constexpr UINT kHeight = 300;
    constexpr UINT kRowsPerBand = 51;
    constexpr size_t kBands = 6;

    class BandReuse : public testing::Test
    {
    protected:
        void SetUp() override { BandMemory::Forget(); }
        void TearDown() override { BandMemory::Forget(); }

        std::vector<uint8_t> Encode(const TestImage& Image)
        {
            ComRef<CapturingStream> Stream = CapturingStream::Create();
            EXPECT_EQ(EncodeToStream(m_Factory.Get(), Image, Stream.Get()), S_OK);
            return Stream->Bytes();
        }

        ComRef<IWICImagingFactory> m_Factory = CreateFactory();
    };

    void Paint(TestImage& Image, UINT Left, UINT Top, UINT Right, UINT Bottom)
    {
        for (UINT Y = Top; Y < Bottom; ++Y)
            for (UINT X = Left; X < Right; ++X)
                Image.Bytes[Y * Image.Stride + X * 4] ^= 0x5A;
    }
} // namespace

TEST_F(BandReuse, AChangedImageIsWrittenAsAFreshEncodeWritesIt)
{
    struct Change
    {
        const char* Where;
        UINT Top;
        UINT Bottom;
        size_t Reencoded; // bands whose rows or row above changed
    };
    const Change Changes[] = {
        {"nothing", 0, 0, 0},
        {"the first row", 0, 1, 1},
        {"the last row of a band, the row above the next", kRowsPerBand - 1, kRowsPerBand, 2},
        {"the first row of a band", kRowsPerBand, kRowsPerBand + 1, 1},
        {"rows across two bands", 2 * kRowsPerBand - 3, 2 * kRowsPerBand + 4, 2},
        {"the last row", kHeight - 1, kHeight, 1},
        {"everything", 0, kHeight, kBands},
    };
    for (const Change& Each : Changes)
    {
        SCOPED_TRACE(Each.Where);
        BandMemory::Forget();
        const TestImage Before = MakeTestImage(kWidth, kHeight, 16);
        TestImage After = Before;
        Paint(After, 100, Each.Top, 140, Each.Bottom);
        Encode(Before); // the first image of a size is not remembered
        Encode(Before);
        const std::vector<uint8_t> Reused = Encode(After);
        EXPECT_EQ(BandMemory::ReusedInLastImage(), kBands - Each.Reencoded) << "bands taken from the last image";
        BandMemory::Forget();
        const std::vector<uint8_t> Fresh = Encode(After);
        EXPECT_EQ(BandMemory::ReusedInLastImage(), 0u);
        EXPECT_EQ(Reused, Fresh) << "the file differs from a fresh encode of the same image";
        ExpectSamePixels(After, DecodePng(Reused));
    }
}

TEST_F(BandReuse, ASequenceOfChangesKeepsEveryFileEqualToAFreshEncode)
{
    // Changes build on each other, come back to earlier pictures, and the size changes in
    // between: what is remembered is always the last image of the size.
    TestImage Image = MakeTestImage(kWidth, kHeight, 0);
    const TestImage Other = MakeTestImage(kHeight, kWidth, 0);
    const UINT Steps[][2] = {{10, 20}, {60, 61}, {10, 20}, {0, 300}, {150, 152}, {299, 300}};
    std::vector<TestImage> Shown;
    std::vector<std::vector<uint8_t>> Files;
    Encode(Image);
    for (size_t Step = 0; Step < std::size(Steps); ++Step)
    {
        Paint(Image, 0, Steps[Step][0], kWidth, Steps[Step][1]);
        if (Step == 3)
            Encode(Other);
        Shown.push_back(Image);
        Files.push_back(Encode(Image));
    }
    for (size_t Step = 0; Step < Shown.size(); ++Step)
    {
        BandMemory::Forget();
        EXPECT_EQ(Files[Step], Encode(Shown[Step])) << "step " << Step;
    }
}

namespace
{
    using Standin::Memory::ContentHistory;
    using Standin::Memory::ContentStamp;
    using Standin::Memory::RowSpans;

    std::vector<uint8_t> EncodeVersion(const TestImage& Image, const ContentStamp& Stamp, UINT FirstPictureRow = 0)
    {
        Standin::Imaging::PngImageView View{Image.Width, Image.Height, Image.Bytes.data(), Image.Stride};
        View.Content = Stamp;
        View.FirstPictureRow = FirstPictureRow;
        std::vector<uint8_t> File;
        const auto Sink = [&File](const BYTE* Bytes, size_t Count) {
            File.insert(File.end(), Bytes, Bytes + Count);
            return S_OK;
        };
        EXPECT_EQ(Standin::Imaging::WritePngImage(View, Sink), S_OK);
        EXPECT_EQ(Standin::Imaging::WritePngEnd(Sink), S_OK);
        return File;
    }
} // namespace

TEST_F(BandReuse, ThePicturesHistoryTellsWhichBandsToEncodeAndTheFileStaysAFreshEncode)
{
    // The image is a version of a picture whose changed rows are known: only the bands those
    // rows (or the row above) reach are encoded, none is compared, and the file is the one
    // a fresh encode writes. Changes the history does not vouch for are compared instead.
    struct Pattern
    {
        const char* Where;
        std::vector<std::pair<UINT, UINT>> Rows; // changed, as the history tells and as painted
        size_t Reencoded;
    };
    const Pattern Patterns[] = {
        {"nothing", {}, 0},
        {"a few rows inside a band", {{60, 64}}, 1},
        {"the last row of a band", {{kRowsPerBand - 1, kRowsPerBand}}, 2},
        {"the first row of a band", {{kRowsPerBand, kRowsPerBand + 1}}, 1},
        {"rows across two bands", {{2 * kRowsPerBand - 3, 2 * kRowsPerBand + 4}}, 2},
        {"the first and the last row", {{0, 1}, {kHeight - 1, kHeight}}, 2},
        {"scattered rows", {{5, 6}, {120, 121}, {130, 140}, {250, 251}}, 3}, // bands 0, 2 and 4
        {"everything", {{0, kHeight}}, kBands},
    };
    for (const Pattern& Each : Patterns)
    {
        SCOPED_TRACE(Each.Where);
        BandMemory::Forget();
        auto History = std::make_shared<ContentHistory>();
        const TestImage Before = MakeTestImage(kWidth, kHeight, 16);
        TestImage After = Before;
        RowSpans Changed;
        for (const auto& [Top, Bottom] : Each.Rows)
        {
            Paint(After, 100, Top, 140, Bottom);
            Changed.Add(Top, Bottom);
        }
        const ContentStamp First{History, History->Advance({}), kWidth * 4 + 16};
        EncodeVersion(Before, First);
        EncodeVersion(Before, First);
        const ContentStamp Second{History, History->Advance(Changed), kWidth * 4 + 16};
        const std::vector<uint8_t> Reused = EncodeVersion(After, Second);
        EXPECT_EQ(BandMemory::ReusedInLastImage(), kBands - Each.Reencoded) << "bands taken from the last image";
        EXPECT_EQ(BandMemory::ComparedInLastImage(), 0u) << "rows were compared although the history told";
        BandMemory::Forget();
        EXPECT_EQ(Reused, EncodeVersion(After, {})) << "the file differs from a fresh encode of the same image";
        ExpectSamePixels(After, DecodePng(Reused));
    }
}

TEST_F(BandReuse, AHistoryThatCannotTellLeavesTheRowsToBeCompared)
{
    // A change whose rows the history does not know, a history that does not reach back to
    // the remembered image, another picture, or the image taken from other rows of the
    // picture: the rows are compared, and the file is still a fresh encode's.
    struct Case
    {
        const char* Why;
        std::function<ContentStamp(std::shared_ptr<ContentHistory>&, const ContentStamp&)> Next;
        UINT FirstPictureRow;
    };
    const UINT Pitch = kWidth * 4 + 16;
    const Case Cases[] = {
        {"an unknown change", [&](auto& History, const ContentStamp&) { return ContentStamp{History, History->AdvanceUnknown(), Pitch}; }, 0},
        {"a history too short",
         [&](auto& History, const ContentStamp&) {
             for (size_t Step = 0; Step < ContentHistory::kKeptSteps; ++Step)
                 History->Advance({});
             return ContentStamp{History, History->Advance({}), Pitch};
         },
         0},
        {"another picture",
         [&](auto&, const ContentStamp&) {
             auto Other = std::make_shared<ContentHistory>();
             Other->Advance({});
             return ContentStamp{Other, Other->Advance({}), Pitch};
         },
         0},
        {"other rows of the picture", [&](auto& History, const ContentStamp&) { return ContentStamp{History, History->Advance({}), Pitch}; }, 1},
        {"no history", [&](auto&, const ContentStamp&) { return ContentStamp{}; }, 0},
    };
    for (const Case& Each : Cases)
    {
        SCOPED_TRACE(Each.Why);
        BandMemory::Forget();
        auto History = std::make_shared<ContentHistory>();
        const TestImage Before = MakeTestImage(kWidth, kHeight, 16);
        TestImage After = Before;
        Paint(After, 0, 70, kWidth, 72); // a change in band 1 that none of the histories tells
        const ContentStamp First{History, History->Advance({}), Pitch};
        EncodeVersion(Before, First);
        EncodeVersion(Before, First);
        const std::vector<uint8_t> Written = EncodeVersion(After, Each.Next(History, First), Each.FirstPictureRow);
        EXPECT_EQ(BandMemory::ComparedInLastImage(), kBands) << "every band is compared";
        EXPECT_EQ(BandMemory::ReusedInLastImage(), kBands - 1);
        BandMemory::Forget();
        EXPECT_EQ(Written, EncodeVersion(After, {})) << "the file differs from a fresh encode of the same image";
    }
}
