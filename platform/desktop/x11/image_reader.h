// Reads a rectangle of a window or pixmap into memory: through a shared-memory segment
// (MIT-SHM, one copy by the server) when the server shares memory with this process,
// else with a plain GetImage that sends the pixels over the connection.
#pragma once

#include "desktop/x11/connection.h"
#include "desktop/x11/pixel_copy.h"

#include <X11/extensions/XShm.h>

namespace Standin::Desktop::X11
{
    class ImageReader
    {
    public:
        explicit ImageReader(const Connection& Server);
        ~ImageReader();
        ImageReader(const ImageReader&) = delete;
        ImageReader& operator=(const ImageReader&) = delete;

        // Reads Width x Height at (X, Y) of Drawable, whose visual and depth are given. The rows
        // stay valid until the next read. False when the server refused (the caller's
        // ErrorTrap says why).
        bool Read(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height, PixelRows& Rows);

    private:
        bool ReadShared(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height);
        bool ReadCopied(Drawable Source, int X, int Y, UINT Width, UINT Height);
        bool EnsureSegment(size_t Bytes);
        void ReleaseSegment();
        void ReleaseImage();

        const Connection& m_Server;
        bool m_Shared;
        XShmSegmentInfo m_Segment = {};
        size_t m_Capacity = 0;
        bool m_Attached = false;
        XImage* m_Image = nullptr; // over the segment, or from GetImage
        bool m_ImageOwnsData = false;
    };
} // namespace Standin::Desktop::X11
