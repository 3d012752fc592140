/*
 * Computes the virtual desktop's pictures straight into a caller's frame buffer. RenderWindow and
 * RenderMonitor paint the part that fits, row by row, then zero the rest, so that no pixel of an
 * earlier frame stays visible. The result depends on the arguments alone and no state is shared,
 * so a caller can gather its inputs under a lock and paint after releasing it.
 */
#include "desktop/virtual/pattern.h"

#include <algorithm>
#include <cstring>

namespace Standin::Desktop::Virtual
{
    namespace
    {
        // The row offset is added before the cast, so RowPitch counts in the units of Pixels and
        // may be larger than the visible row. The multiplication is done in size_t to keep it out
        // of 32-bit range.
        UINT32* Row(const FrameBuffer& Buffer, LONG Y)
        {
            return reinterpret_cast<UINT32*>(Buffer.Pixels + static_cast<size_t>(Y) * Buffer.RowPitch);
        }

        // Window pixels (SourceX.., SourceY) for Width pixels into Destination.
        void PaintRow(UINT32* Destination, UINT Seed, UINT64 Frame, LONG SourceX, LONG SourceY, LONG Width)
        {
            for (LONG Index = 0; Index < Width; ++Index)
            {
                Destination[Index] = WindowPixel(Seed, Frame, SourceX + Index, SourceY);
            }
        }

        // Width and Height must not be negative. With a 100x50 buffer and 80x40 content, rows 0 to
        // 39 are cleared from column 80 and rows 40 to 49 from column 0.
        void ClearOutside(const FrameBuffer& Buffer, LONG Width, LONG Height)
        {
            for (LONG Y = 0; Y < static_cast<LONG>(Buffer.Height); ++Y)
            {
                const LONG From = Y < Height ? Width : 0;
                if (From < static_cast<LONG>(Buffer.Width))
                {
                    std::memset(Row(Buffer, Y) + From, 0, (Buffer.Width - From) * sizeof(UINT32));
                }
            }
        }
    } // namespace

    void RenderWindow(const FrameBuffer& Buffer, UINT Seed, UINT64 Frame, SIZE Content)
    {
        const LONG Width = std::min<LONG>(Content.cx, Buffer.Width);
        const LONG Height = std::min<LONG>(Content.cy, Buffer.Height);
        for (LONG Y = 0; Y < Height; ++Y)
        {
            PaintRow(Row(Buffer, Y), Seed, Frame, 0, Y, Width);
        }
        // A negative content size is raised to zero here, as a negative start column would write
        // in front of the row.
        ClearOutside(Buffer, std::max<LONG>(Width, 0), std::max<LONG>(Height, 0));
    }

    void RenderMonitor(const FrameBuffer& Buffer, const RECT& MonitorBounds, const std::vector<UINT32>& Background,
                       const std::vector<WindowPaint>& BottomUp)
    {
        const LONG MonitorWidth = MonitorBounds.right - MonitorBounds.left;
        const LONG MonitorHeight = MonitorBounds.bottom - MonitorBounds.top;
        const LONG Width = std::min<LONG>(MonitorWidth, Buffer.Width);
        const LONG Height = std::min<LONG>(MonitorHeight, Buffer.Height);
        for (LONG Y = 0; Y < Height; ++Y)
        {
            // Background rows are packed at the monitor's full width, so the source steps by
            // MonitorWidth even when the buffer is narrower.
            std::memcpy(Row(Buffer, Y), Background.data() + static_cast<size_t>(Y) * MonitorWidth, Width * sizeof(UINT32));
        }
        // Later windows overwrite earlier ones, which is what puts the last one on top.
        for (const WindowPaint& Window : BottomUp)
        {
            // The window's part on this monitor, in monitor coordinates, clipped to the buffer.
            const LONG Left = std::max<LONG>(Window.Bounds.left - MonitorBounds.left, 0);
            const LONG Top = std::max<LONG>(Window.Bounds.top - MonitorBounds.top, 0);
            const LONG Right = std::min(Window.Bounds.right - MonitorBounds.left, Width);
            const LONG Bottom = std::min(Window.Bounds.bottom - MonitorBounds.top, Height);
            for (LONG Y = Top; Y < Bottom; ++Y)
            {
                // The source position is counted from the window's own corner. A window from x
                // 1500 to 2524 on a monitor that starts at 1920 has Left 0 and Right 604, and its
                // columns 420 to 1023 are drawn.
                PaintRow(Row(Buffer, Y) + Left, Window.Seed, Window.Frame, Left + MonitorBounds.left - Window.Bounds.left,
                         Y + MonitorBounds.top - Window.Bounds.top, Right - Left);
            }
        }
        ClearOutside(Buffer, Width, Height);
    }

    std::vector<UINT32> MakeBackground(size_t MonitorIndex, SIZE Size)
    {
        std::vector<UINT32> Pixels(static_cast<size_t>(Size.cx) * Size.cy);
        for (LONG Y = 0; Y < Size.cy; ++Y)
        {
            for (LONG X = 0; X < Size.cx; ++X)
            {
                Pixels[static_cast<size_t>(Y) * Size.cx + X] = BackgroundPixel(MonitorIndex, X, Y);
            }
        }
        return Pixels;
    }
} // namespace Standin::Desktop::Virtual
