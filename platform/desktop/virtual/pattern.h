// What the virtual desktop shows. A window's pixel is a function of its seed, its frame
// number and the position in the window: blue rises with x and green with y, both moving
// with the frame, and red is a checkerboard of 16-pixel squares that flips every frame,
// tinted by the seed. A monitor shows a still background of its own (blue and green
// gradients, red by monitor) with the visible windows drawn over it from the bottom of the
// stacking order up, each at its place on the desktop.
#pragma once

#include "desktop/desktop_backend.h"

#include <vector>

namespace Standin::Desktop::Virtual
{
    // B8G8R8A8 read as one little-endian 32-bit value: 0xAARRGGBB.
    inline UINT32 WindowPixel(UINT Seed, UINT64 Frame, LONG X, LONG Y)
    {
        const UINT32 Blue = static_cast<UINT32>(X + 4 * Frame) & 0xFF;
        const UINT32 Green = static_cast<UINT32>(Y + 2 * Frame) & 0xFF;
        const UINT32 Checker = static_cast<UINT32>((X >> 4) + (Y >> 4) + Frame) & 1;
        const UINT32 Red = (Seed * 0x50 + Checker * 0x80) & 0xFF;
        return 0xFF000000u | (Red << 16) | (Green << 8) | Blue;
    }

    // X and Y relative to the monitor's top left corner.
    inline UINT32 BackgroundPixel(size_t MonitorIndex, LONG X, LONG Y)
    {
        const UINT32 Blue = static_cast<UINT32>(Y >> 2) & 0xFF;
        const UINT32 Green = static_cast<UINT32>(X >> 3) & 0xFF;
        const UINT32 Red = static_cast<UINT32>(0x20 * (MonitorIndex + 1)) & 0xFF;
        return 0xFF000000u | (Red << 16) | (Green << 8) | Blue;
    }

    // One window as a monitor capture draws it.
    struct WindowPaint
    {
        RECT Bounds; // desktop coordinates
        UINT Seed;
        UINT64 Frame;
    };

    // Writes the window's content into the buffer, clipped to it, and clears the rest.
    void RenderWindow(const FrameBuffer& Buffer, UINT Seed, UINT64 Frame, SIZE Content);

    // Writes the monitor's picture: its background, then the windows given from the bottom
    // of the stacking order up. Background holds the monitor's background rows.
    void RenderMonitor(const FrameBuffer& Buffer, const RECT& MonitorBounds, const std::vector<UINT32>& Background,
                       const std::vector<WindowPaint>& BottomUp);

    std::vector<UINT32> MakeBackground(size_t MonitorIndex, SIZE Size);
} // namespace Standin::Desktop::Virtual
