// The X11 desktop's pure parts: X image rows into frame buffers, and the order in which
// clients are listed from the top of the stack.
#include "desktop/x11/pixel_copy.h"
#include "desktop/x11/stacking_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace
{
    using Standin::Desktop::FrameBuffer;
    using Standin::Desktop::X11::CanConvert;
    using Standin::Desktop::X11::CopyOpaque;
    using Standin::Desktop::X11::OrderFromTop;
    using Standin::Desktop::X11::PixelRows;
    using Standin::Desktop::X11::WindowId;

    struct LayoutCase
    {
        const char* Name;
        UINT BitsPerPixel;
        bool MostSignificantFirst;
        UINT32 Red, Green, Blue;
        std::vector<BYTE> Pixel; // one source pixel as the server sends it
        UINT32 Expected;         // 0xAARRGGBB
    };

    void PrintTo(const LayoutCase& Case, std::ostream* Out)
    {
        *Out << Case.Name;
    }

    class PixelLayouts : public testing::TestWithParam<LayoutCase>
    {
    };

    TEST_P(PixelLayouts, APixelBecomesOpaqueBgra)
    {
        const LayoutCase& Case = GetParam();
        const PixelRows Rows = {Case.Pixel.data(), Case.Pixel.size(), 1, 1, Case.BitsPerPixel, Case.MostSignificantFirst,
                                Case.Red, Case.Green, Case.Blue};
        ASSERT_TRUE(CanConvert(Rows));
        UINT32 Out = 0x12345678;
        CopyOpaque(Rows, {reinterpret_cast<BYTE*>(&Out), 4, 1, 1});
        EXPECT_EQ(Out, Case.Expected) << std::hex << "got 0x" << Out << ", want 0x" << Case.Expected;
    }

    INSTANTIATE_TEST_SUITE_P(
        X11, PixelLayouts,
        testing::Values(
            // Depth 24 on a little-endian server: B, G, R and a fourth byte of 0.
            LayoutCase{"Bgrx", 32, false, 0xFF0000, 0xFF00, 0xFF, {0x30, 0x20, 0x10, 0x00}, 0xFF102030},
            LayoutCase{"BgrxWithGarbageFourthByte", 32, false, 0xFF0000, 0xFF00, 0xFF, {0x30, 0x20, 0x10, 0x7F}, 0xFF102030},
            LayoutCase{"XrgbBigEndian", 32, true, 0xFF0000, 0xFF00, 0xFF, {0x00, 0x10, 0x20, 0x30}, 0xFF102030},
            LayoutCase{"Packed24", 24, false, 0xFF0000, 0xFF00, 0xFF, {0x30, 0x20, 0x10}, 0xFF102030},
            LayoutCase{"Rgb565FullRed", 16, false, 0xF800, 0x07E0, 0x001F, {0x00, 0xF8}, 0xFFFF0000},
            LayoutCase{"Rgb565FullGreen", 16, false, 0xF800, 0x07E0, 0x001F, {0xE0, 0x07}, 0xFF00FF00},
            // Five and six bits widen by repeating their high bits: 10000 -> 10000100.
            LayoutCase{"Rgb565Middle", 16, false, 0xF800, 0x07E0, 0x001F, {0x10, 0x84}, 0xFF848284}),
        [](const testing::TestParamInfo<LayoutCase>& Info) { return std::string(Info.param.Name); });

    TEST(X11Pixels, OnlyTrueColorLayoutsOfSixteenToThirtyTwoBitsConvert)
    {
        const BYTE Byte = 0;
        EXPECT_FALSE(CanConvert({&Byte, 1, 1, 1, 8, false, 0xE0, 0x1C, 0x03})) << "8 bits a pixel";
        EXPECT_FALSE(CanConvert({&Byte, 4, 1, 1, 32, false, 0, 0, 0})) << "no channel masks (a pixmap without its visual)";
    }

    TEST(X11Pixels, ALargerSourceIsClippedAndALargerBufferCleared)
    {
        // A 3x2 source into a 2x3 buffer whose rows are 3 pixels apart.
        std::vector<UINT32> Source = {0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006};
        const PixelRows Rows = {reinterpret_cast<const BYTE*>(Source.data()), 12, 3, 2, 32, false, 0xFF0000, 0xFF00, 0xFF};
        std::vector<UINT32> Buffer(9, 0xAAAAAAAA);
        CopyOpaque(Rows, {reinterpret_cast<BYTE*>(Buffer.data()), 12, 2, 3});
        const std::vector<UINT32> Expected = {0xFF000001, 0xFF000002, 0xAAAAAAAA, // the pitch's spare pixel is not the buffer's
                                              0xFF000004, 0xFF000005, 0xAAAAAAAA, //
                                              0,          0,          0xAAAAAAAA};
        EXPECT_EQ(Buffer, Expected);
    }

    TEST(X11Pixels, BandsLandAtTheirRowsAndRowsPastTheBufferAreDropped)
    {
        const std::vector<UINT32> Top = {0x000001, 0x000002};
        const std::vector<UINT32> Bottom = {0x000003, 0x000004, 0x000005, 0x000006};
        std::vector<UINT32> Buffer(4, 0xAAAAAAAA);
        const FrameBuffer Memory = {reinterpret_cast<BYTE*>(Buffer.data()), 8, 2, 2};
        Standin::Desktop::X11::ConvertRows({reinterpret_cast<const BYTE*>(Top.data()), 8, 2, 1, 32, false, 0xFF0000, 0xFF00, 0xFF}, Memory, 0);
        Standin::Desktop::X11::ConvertRows({reinterpret_cast<const BYTE*>(Bottom.data()), 8, 2, 2, 32, false, 0xFF0000, 0xFF00, 0xFF}, Memory, 1);
        EXPECT_EQ(Buffer, (std::vector<UINT32>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004}));
    }

    TEST(X11StackingOrder, ClientsFollowTheirFramesFromTheTop)
    {
        // Root children from the bottom: 10, 20, 30; clients 1 in 30, 2 in 10, 3 in 20.
        EXPECT_EQ(OrderFromTop({1, 2, 3}, {30, 10, 20}, {10, 20, 30}), (std::vector<WindowId>{1, 3, 2}));
    }

    TEST(X11StackingOrder, AClientWithoutAKnownFrameGoesLastInItsGivenOrder)
    {
        EXPECT_EQ(OrderFromTop({5, 6, 7}, {99, 20, 98}, {10, 20}), (std::vector<WindowId>{6, 5, 7}));
    }
} // namespace
