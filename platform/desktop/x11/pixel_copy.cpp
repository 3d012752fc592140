/*
 * Converts X image rows of several TrueColor layouts to opaque 32-bit BGRA in a frame buffer.
 * CopyOpaque runs ConvertRows and then ClearOutside, and ConvertRows can also be used alone to
 * place a band of rows further down. Each row goes through ConvertRow, which has a short path for
 * the usual layout and otherwise assembles each pixel from its bytes and splits it by masks.
 * CanConvert must have accepted the layout first, since the conversion does not check it again.
 */
#include "desktop/x11/pixel_copy.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Standin::Desktop::X11
{
    namespace
    {
        constexpr UINT32 OpaqueAlpha = 0xFF000000u;

        bool IsNativeBgrx(const PixelRows& Source)
        {
            return Source.BitsPerPixel == 32 && !Source.MostSignificantByteFirst && Source.RedMask == 0x00FF0000u &&
                   Source.GreenMask == 0x0000FF00u && Source.BlueMask == 0x000000FFu;
        }

        // One channel of Value, by its mask, widened to 8 bits.
        UINT32 Channel(UINT32 Value, UINT32 Mask)
        {
            // The mask must be non-zero and its bits contiguous. With an empty mask Bits would be
            // 0 and the loop below would not advance; CanConvert rules that out.
            const int Shift = std::countr_zero(Mask);
            const int Bits = std::popcount(Mask);
            UINT32 Level = (Value & Mask) >> Shift;
            if (Bits >= 8)
            {
                // Wider channels lose their low bits: a 10-bit 0x3FF becomes 0xFF.
                return Level >> (Bits - 8);
            }
            // Repeat the high bits into the low ones, so that full intensity stays 0xFF.
            UINT32 Wide = 0;
            for (int Filled = 0; Filled < 8; Filled += Bits)
            {
                Wide = (Wide << Bits) | Level;
            }
            // The number of bits the loop produced beyond 8. With 5 bits it makes two rounds, 10
            // bits, so Extra is 2: level 0x10 gives 0x210, and shifted by 2 that is 0x84.
            const int Extra = ((8 + Bits - 1) / Bits) * Bits - 8;
            return (Wide >> Extra) & 0xFF;
        }

        UINT32 ReadPixel(const BYTE* Pixel, UINT Bytes, bool MostSignificantFirst)
        {
            UINT32 Value = 0;
            for (UINT Index = 0; Index < Bytes; ++Index)
            {
                // For the bytes 00 F8, least significant first gives 0xF800, and most significant
                // first gives 0x00F8.
                const UINT Shift = MostSignificantFirst ? 8 * (Bytes - 1 - Index) : 8 * Index;
                Value |= static_cast<UINT32>(Pixel[Index]) << Shift;
            }
            return Value;
        }

        void ConvertRow(const PixelRows& Source, const BYTE* From, UINT32* To, UINT Width)
        {
            if (IsNativeBgrx(Source))
            {
                const UINT32* Pixels = reinterpret_cast<const UINT32*>(From);
                for (UINT Index = 0; Index < Width; ++Index)
                {
                    // The fourth byte carries no meaning in the source, so alpha is forced to 0xFF
                    // here.
                    To[Index] = Pixels[Index] | OpaqueAlpha;
                }
                return;
            }
            const UINT Bytes = Source.BitsPerPixel / 8;
            for (UINT Index = 0; Index < Width; ++Index)
            {
                const UINT32 Value = ReadPixel(From + static_cast<size_t>(Index) * Bytes, Bytes, Source.MostSignificantByteFirst);
                To[Index] = OpaqueAlpha | (Channel(Value, Source.RedMask) << 16) | (Channel(Value, Source.GreenMask) << 8) |
                            Channel(Value, Source.BlueMask);
            }
        }
    } // namespace

    bool CanConvert(const PixelRows& Source)
    {
        const bool KnownSize = Source.BitsPerPixel == 16 || Source.BitsPerPixel == 24 || Source.BitsPerPixel == 32;
        return KnownSize && Source.RedMask != 0 && Source.GreenMask != 0 && Source.BlueMask != 0;
    }

    void ConvertRows(const PixelRows& Source, const FrameBuffer& Buffer, UINT FirstRow)
    {
        const UINT Width = std::min(Source.Width, Buffer.Width);
        // Rows are clipped at the buffer's bottom, counted from FirstRow, and nothing outside the
        // source's rows and width is touched.
        for (UINT Y = 0; Y < Source.Height && FirstRow + Y < Buffer.Height && Width > 0; ++Y)
        {
            UINT32* Row = reinterpret_cast<UINT32*>(Buffer.Pixels + static_cast<size_t>(FirstRow + Y) * Buffer.RowPitch);
            ConvertRow(Source, Source.Data + static_cast<size_t>(Y) * Source.BytesPerLine, Row, Width);
        }
    }

    void ClearOutside(const FrameBuffer& Buffer, UINT Width, UINT Height)
    {
        for (UINT Y = 0; Y < Buffer.Height; ++Y)
        {
            UINT32* Row = reinterpret_cast<UINT32*>(Buffer.Pixels + static_cast<size_t>(Y) * Buffer.RowPitch);
            // Rows below Height keep nothing and are cleared whole; the others are cleared from
            // Width on. Cleared pixels are 0 in all four bytes, so they are transparent, unlike
            // converted ones.
            const UINT Kept = Y < Height ? std::min(Width, Buffer.Width) : 0;
            if (Kept < Buffer.Width)
            {
                std::memset(Row + Kept, 0, (Buffer.Width - Kept) * sizeof(UINT32));
            }
        }
    }

    void CopyOpaque(const PixelRows& Source, const FrameBuffer& Buffer)
    {
        ConvertRows(Source, Buffer, 0);
        ClearOutside(Buffer, Source.Width, Source.Height);
    }
} // namespace Standin::Desktop::X11
