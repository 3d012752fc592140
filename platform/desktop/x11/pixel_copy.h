// X image rows into a frame buffer: B8G8R8A8 with opaque alpha. The server's 32-bit
// pixels are B, G, R and a fourth byte that means nothing (0 on a depth-24 screen); other
// TrueColor layouts are taken apart by their channel masks.
#pragma once

#include "desktop/desktop_backend.h"

namespace Standin::Desktop::X11
{
    // Rows as an XImage holds them (ZPixmap).
    struct PixelRows
    {
        const BYTE* Data;
        size_t BytesPerLine;
        UINT Width;
        UINT Height;
        UINT BitsPerPixel; // 16, 24 or 32
        bool MostSignificantByteFirst;
        UINT32 RedMask;
        UINT32 GreenMask;
        UINT32 BlueMask;
    };

    // Whether the rows can be converted at all (a TrueColor layout of 16, 24 or 32 bits).
    bool CanConvert(const PixelRows& Source);

    // Writes Source into the buffer's rows from FirstRow on, from the left edge, clipped to
    // the buffer, with alpha 0xFF.
    void ConvertRows(const PixelRows& Source, const FrameBuffer& Buffer, UINT FirstRow);
    // Clears what lies outside the Width x Height rectangle at the buffer's top left corner.
    void ClearOutside(const FrameBuffer& Buffer, UINT Width, UINT Height);
    // Both: Source into the buffer from its top left corner, and the rest cleared.
    void CopyOpaque(const PixelRows& Source, const FrameBuffer& Buffer);
} // namespace Standin::Desktop::X11
