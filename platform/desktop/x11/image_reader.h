// Reads a rectangle of a window or pixmap into memory: through a shared-memory segment
// (MIT-SHM, one copy by the server) when the server shares memory with this process,
// else with a plain GetImage that sends the pixels over the connection.
//
// The whole rectangle comes with one request: the server handles a request atomically
// with respect to other clients' drawing, so a frame is one picture of one moment (reads
// in bands let the screen change between them and tore frames). The segment has the whole
// size, is kept across frames and is made again when the size changes.
//
// A reader's first frame is different: the server fills a fresh segment one page fault at
// a time (about 9 ms of a 1080p frame on Xvfb), which a snapshot of one frame would pay in
// full. So the first frame comes in bands of half a megabyte through one small segment,
// with the server grabbed meanwhile, so that no other client draws between the bands.
#pragma once

#include "desktop/x11/connection.h"
#include "desktop/x11/pixel_copy.h"

#include <X11/extensions/XShm.h>

#include <memory>
#include <optional>

namespace Standin::Desktop::X11
{
    class ImageReader
    {
    public:
        explicit ImageReader(const Connection& Server);
        ~ImageReader();
        ImageReader(const ImageReader&) = delete;
        ImageReader& operator=(const ImageReader&) = delete;

        // Reads Width x Height at (X, Y) of Drawable, whose visual and depth are given, in one
        // request. The rows stay valid until the next read. Nothing when the server refused
        // (the caller's ErrorTrap says why).
        std::optional<PixelRows> Read(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height);

        enum class Filled
        {
            Done,
            Refused,       // the server refused: the caller's ErrorTrap says why
            UnknownLayout, // pixels this reader cannot convert
        };
        // Reads Width x Height at (X, Y) into the buffer's top left corner, opaque, and clears
        // the rest of the buffer; the size is at most the buffer's.
        Filled ReadInto(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height, const FrameBuffer& Buffer);

        // Whether the kept segment holds the whole rectangle of the last ReadInto, Width x
        // Height of Depth (read in one request through it, not in bands nor over the
        // connection): rows of it can then be read again alone.
        bool Holds(UINT Width, UINT Height, int Depth) const;
        // Reads rows [Top, Top + Rows) of that rectangle again, at (X, Y + Top) of Drawable,
        // into their place in the segment, with one request; the rest stays as it was. The
        // whole rectangle's rows, or nothing when the server refused (the segment then no
        // longer holds a whole picture).
        std::optional<PixelRows> ReadRowsAgain(Drawable Source, Visual* Format, int X, int Y, UINT Top, UINT Rows);
        // The kept rectangle's rows, while it Holds one.
        PixelRows HeldRows(Visual* Format) const;

    private:
        struct ImageDestroyer
        {
            void operator()(XImage* Image) const;
        };

        // The first frame, in bands under a server grab; nothing when no band segment could be
        // made (the caller reads the whole rectangle then).
        std::optional<Filled> ReadIntoInBands(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height,
                                              const FrameBuffer& Buffer);
        std::optional<PixelRows> ReadShared(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height);
        std::optional<PixelRows> ReadCopied(Drawable Source, Visual* Format, int X, int Y, UINT Width, UINT Height);
        bool PrepareImage(Visual* Format, int Depth, UINT Width, UINT Height);
        bool EnsureSegment(size_t Bytes);
        void ReleaseSegment();
        void ReleaseImage();

        const Connection& m_Server;
        bool m_Shared;
        XShmSegmentInfo m_Segment = {};
        size_t m_Capacity = 0;
        bool m_Attached = false;
        XImage* m_Image = nullptr; // a header over the segment
        std::unique_ptr<XImage, ImageDestroyer> m_Copied; // the last image sent over the connection
        bool m_HasRead = false; // by ReadInto
        bool m_Holds = false;   // the segment holds the last ReadInto's rectangle whole
    };
} // namespace Standin::Desktop::X11
