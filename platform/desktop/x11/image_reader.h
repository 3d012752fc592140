// Reads a rectangle of a window or pixmap into memory: through a shared-memory segment
// (MIT-SHM, one copy by the server) when the server shares memory with this process,
// else with a plain GetImage that sends the pixels over the connection.
//
// The rectangle comes in bands of half a megabyte through one small segment: a fresh
// segment costs a page fault in both processes for each of its pages, which a first
// capture pays in full (on Xvfb a first 1080p frame takes 3 ms longer in bands of two
// megabytes), while smaller bands cost more round trips than they save in faults. A band
// read is still in the cache when it is converted.
#pragma once

#include "desktop/x11/connection.h"
#include "desktop/x11/pixel_copy.h"

#include <X11/extensions/XShm.h>

#include <functional>

namespace Standin::Desktop::X11
{
    class ImageReader
    {
    public:
        explicit ImageReader(const Connection& Server);
        ~ImageReader();
        ImageReader(const ImageReader&) = delete;
        ImageReader& operator=(const ImageReader&) = delete;

        // Gets the rows of a band, FirstRow counted from the rectangle's top; false stops
        // the read.
        using BandConsumer = std::function<bool(const PixelRows& Rows, UINT FirstRow)>;

        // Reads Width x Height at (X, Y) of Drawable, whose visual and depth are given, band
        // after band from the top. False when the server refused (the caller's ErrorTrap
        // says why) or the consumer stopped.
        bool Read(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height, const BandConsumer& Consume);

        enum class Filled
        {
            Done,
            Refused,      // the server refused: the caller's ErrorTrap says why
            UnknownLayout, // pixels this reader cannot convert
        };
        // Reads Width x Height at (X, Y) into the buffer's top left corner, opaque, and clears
        // the rest of the buffer; the size is at most the buffer's.
        Filled ReadInto(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height, const FrameBuffer& Buffer);

    private:
        bool ReadShared(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height, const BandConsumer& Consume);
        bool ReadCopied(Drawable Source, Visual* Format, int X, int Y, UINT Width, UINT Height, const BandConsumer& Consume);
        bool PrepareImage(Visual* Format, int Depth, UINT Width, UINT Height, UINT& BandRows);
        bool EnsureSegment(size_t Bytes);
        void ReleaseSegment();
        void ReleaseImage();

        const Connection& m_Server;
        bool m_Shared;
        XShmSegmentInfo m_Segment = {};
        size_t m_Capacity = 0;
        bool m_Attached = false;
        XImage* m_Image = nullptr; // a header over the segment
    };
} // namespace Standin::Desktop::X11
