#include "desktop/x11/image_reader.h"

#include "desktop/x11/trace.h"

#include <algorithm>
#include <string>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace Standin::Desktop::X11
{
    namespace
    {
        // The bands of a first read: small enough that the few fresh pages they fill cost
        // little, large enough that the round trips are few.
        constexpr size_t FirstReadBandBytes = 1 << 19;

        size_t PageRounded(size_t Bytes)
        {
            const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            return (Bytes + Page - 1) / Page * Page;
        }

        // A pixmap has no visual, so the server's answer clears the image's channel masks;
        // the visual the caller names tells them.
        PixelRows RowsOf(const XImage& Image, UINT Rows, const Visual* Format)
        {
            const bool Masked = Image.red_mask != 0 || Format == nullptr;
            return {reinterpret_cast<const BYTE*>(Image.data),
                    static_cast<size_t>(Image.bytes_per_line),
                    static_cast<UINT>(Image.width),
                    Rows,
                    static_cast<UINT>(Image.bits_per_pixel),
                    Image.byte_order == MSBFirst,
                    static_cast<UINT32>(Masked ? Image.red_mask : Format->red_mask),
                    static_cast<UINT32>(Masked ? Image.green_mask : Format->green_mask),
                    static_cast<UINT32>(Masked ? Image.blue_mask : Format->blue_mask)};
        }
    } // namespace

    void ImageReader::ImageDestroyer::operator()(XImage* Image) const
    {
        XDestroyImage(Image);
    }

    ImageReader::ImageReader(const Connection& Server) : m_Server(Server), m_Shared(false)
    {
        m_Segment.shmid = -1;
        RequestLock Held(m_Server);
        m_Shared = XShmQueryExtension(Server.Display()) != False;
    }

    ImageReader::~ImageReader()
    {
        ReleaseImage();
        ReleaseSegment();
    }

    void ImageReader::ReleaseImage()
    {
        m_Holds = false;
        if (m_Image != nullptr)
        {
            m_Image->data = nullptr; // the segment's memory is not the image's to free
            XDestroyImage(m_Image);
            m_Image = nullptr;
        }
    }

    void ImageReader::ReleaseSegment()
    {
        m_Holds = false;
        if (m_Segment.shmaddr != nullptr)
        {
            ErrorTrap Trap(m_Server);
            if (m_Attached)
            {
                XShmDetach(m_Server.Display(), &m_Segment);
                m_Attached = false;
            }
            // The server may still read the segment until it has seen the detach.
            Trap.Sync();
            shmdt(m_Segment.shmaddr);
            m_Segment.shmaddr = nullptr;
        }
        m_Segment.shmid = -1;
        m_Capacity = 0;
    }

    bool ImageReader::EnsureSegment(size_t Bytes)
    {
        const size_t Capacity = PageRounded(Bytes);
        if (Capacity == m_Capacity)
        {
            return true;
        }
        // A segment of another size is made anew, so that a shrunken frame gives its memory back.
        ReleaseSegment();
        const int Id = shmget(IPC_PRIVATE, Capacity, IPC_CREAT | 0600);
        void* Address = Id < 0 ? reinterpret_cast<void*>(-1) : shmat(Id, nullptr, 0);
        if (Address == reinterpret_cast<void*>(-1))
        {
            if (Id >= 0)
            {
                shmctl(Id, IPC_RMID, nullptr);
            }
            Trace("no shared memory segment of " + std::to_string(Capacity) + " bytes; images come over the connection");
            m_Shared = false;
            return false;
        }
        m_Segment.shmid = Id;
        m_Segment.shmaddr = static_cast<char*>(Address);
        m_Segment.readOnly = False;
        ErrorTrap Trap(m_Server);
        XShmAttach(m_Server.Display(), &m_Segment);
        const bool Attached = Trap.Sync();
        // Gone once both sides have let go of it, even if this process dies.
        shmctl(Id, IPC_RMID, nullptr);
        if (!Attached)
        {
            shmdt(m_Segment.shmaddr);
            m_Segment.shmaddr = nullptr;
            m_Segment.shmid = -1;
            if (!m_Server.IsLost())
            {
                // The server runs on another machine: it cannot see our memory.
                Trace("the X server cannot attach shared memory; images come over the connection");
                m_Shared = false;
            }
            return false;
        }
        m_Attached = true;
        m_Capacity = Capacity;
        return true;
    }

    bool ImageReader::PrepareImage(Visual* Format, int Depth, UINT Width, UINT Height)
    {
        if (m_Image == nullptr || m_Image->width != static_cast<int>(Width) || m_Image->height != static_cast<int>(Height) ||
            m_Image->depth != Depth)
        {
            ReleaseImage();
            m_Image = XShmCreateImage(m_Server.Display(), Format, Depth, ZPixmap, nullptr, &m_Segment, Width, Height);
            if (m_Image == nullptr)
            {
                return false;
            }
        }
        if (!EnsureSegment(static_cast<size_t>(m_Image->bytes_per_line) * Height))
        {
            return false;
        }
        m_Image->data = m_Segment.shmaddr;
        return true;
    }

    std::optional<PixelRows> ImageReader::ReadShared(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height)
    {
        if (!PrepareImage(Format, Depth, Width, Height) || !XShmGetImage(m_Server.Display(), Source, m_Image, X, Y, AllPlanes))
        {
            return std::nullopt;
        }
        return RowsOf(*m_Image, Height, Format);
    }

    std::optional<PixelRows> ImageReader::ReadCopied(Drawable Source, Visual* Format, int X, int Y, UINT Width, UINT Height)
    {
        m_Copied.reset(XGetImage(m_Server.Display(), Source, X, Y, Width, Height, AllPlanes, ZPixmap));
        if (!m_Copied)
        {
            return std::nullopt;
        }
        return RowsOf(*m_Copied, Height, Format);
    }

    std::optional<PixelRows> ImageReader::Read(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height)
    {
        if (Width == 0 || Height == 0)
        {
            return std::nullopt;
        }
        if (m_Shared)
        {
            m_Copied.reset();
            // A refused read (a window gone, a pixmap freed) goes to the caller's trap.
            std::optional<PixelRows> Rows = ReadShared(Source, Format, Depth, X, Y, Width, Height);
            if (Rows || m_Shared)
            {
                return Rows;
            }
        }
        return ReadCopied(Source, Format, X, Y, Width, Height);
    }

    std::optional<ImageReader::Filled> ImageReader::ReadIntoInBands(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width,
                                                                    UINT Height, const FrameBuffer& Buffer)
    {
        XDisplay* Display = m_Server.Display();
        XShmSegmentInfo Segment = {};
        XImage* Header = XShmCreateImage(Display, Format, Depth, ZPixmap, nullptr, &Segment, Width, 1);
        if (Header == nullptr)
        {
            return std::nullopt;
        }
        const size_t RowBytes = static_cast<size_t>(Header->bytes_per_line);
        const UINT BandRows = static_cast<UINT>(std::clamp<size_t>(FirstReadBandBytes / RowBytes, 1, Height));
        Segment.shmid = shmget(IPC_PRIVATE, PageRounded(RowBytes * BandRows), IPC_CREAT | 0600);
        void* Address = Segment.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(Segment.shmid, nullptr, 0);
        if (Address == reinterpret_cast<void*>(-1))
        {
            if (Segment.shmid >= 0)
            {
                shmctl(Segment.shmid, IPC_RMID, nullptr);
            }
            XDestroyImage(Header);
            return std::nullopt;
        }
        Segment.shmaddr = Header->data = static_cast<char*>(Address);
        Segment.readOnly = False;
        std::optional<Filled> Result;
        {
            ErrorTrap Trap(m_Server);
            XShmAttach(Display, &Segment);
            const bool Attached = Trap.Sync();
            shmctl(Segment.shmid, IPC_RMID, nullptr);
            if (Attached)
            {
                // No other client's drawing between the bands: the frame is one moment.
                XGrabServer(Display);
                Result = Filled::Done;
                for (UINT Top = 0; Top < Height; Top += BandRows)
                {
                    const UINT Rows = std::min(BandRows, Height - Top);
                    Header->height = static_cast<int>(Rows); // the request asks for the header's size
                    if (!XShmGetImage(Display, Source, Header, X, Y + static_cast<int>(Top), AllPlanes))
                    {
                        Result = Filled::Refused;
                        break;
                    }
                    const PixelRows Band = RowsOf(*Header, Rows, Format);
                    if (!CanConvert(Band))
                    {
                        Result = Filled::UnknownLayout;
                        break;
                    }
                    ConvertRows(Band, Buffer, Top);
                }
                XUngrabServer(Display);
                XShmDetach(Display, &Segment);
                // The server may read the segment until it has seen the detach.
                Trap.Sync();
            }
        }
        shmdt(Segment.shmaddr);
        Header->data = nullptr;
        XDestroyImage(Header);
        return Result;
    }

    bool ImageReader::Holds(UINT Width, UINT Height, int Depth) const
    {
        return m_Holds && m_Image != nullptr && m_Image->width == static_cast<int>(Width) && m_Image->height == static_cast<int>(Height) &&
               m_Image->depth == Depth;
    }

    PixelRows ImageReader::HeldRows(Visual* Format) const
    {
        return RowsOf(*m_Image, static_cast<UINT>(m_Image->height), Format);
    }

    std::optional<PixelRows> ImageReader::ReadRowsAgain(Drawable Source, Visual* Format, int X, int Y, UINT Top, UINT Rows)
    {
        if (!m_Holds || m_Image == nullptr || Rows == 0 || Top + Rows > static_cast<UINT>(m_Image->height))
        {
            return std::nullopt;
        }
        // A header of the rows alone, over their place in the segment: the request asks for the
        // header's size and writes at its offset into the segment.
        XImage Band = *m_Image;
        Band.height = static_cast<int>(Rows);
        Band.data = m_Segment.shmaddr + static_cast<size_t>(Top) * static_cast<size_t>(m_Image->bytes_per_line);
        if (!XShmGetImage(m_Server.Display(), Source, &Band, X, Y + static_cast<int>(Top), AllPlanes))
        {
            m_Holds = false;
            return std::nullopt;
        }
        return HeldRows(Format);
    }

    ImageReader::Filled ImageReader::ReadInto(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height,
                                              const FrameBuffer& Buffer)
    {
        const bool First = !m_HasRead;
        m_HasRead = true;
        m_Holds = false;
        if (First && m_Shared && Width > 0 && Height > 0)
        {
            const std::optional<Filled> Banded = ReadIntoInBands(Source, Format, Depth, X, Y, Width, Height, Buffer);
            if (Banded && *Banded != Filled::Done)
            {
                return *Banded;
            }
            if (Banded)
            {
                ClearOutside(Buffer, Width, Height);
                return Filled::Done;
            }
        }
        if (Width > 0 && Height > 0)
        {
            const std::optional<PixelRows> Rows = Read(Source, Format, Depth, X, Y, Width, Height);
            if (!Rows)
            {
                return Filled::Refused;
            }
            if (!CanConvert(*Rows))
            {
                return Filled::UnknownLayout;
            }
            // One pass from the segment into the frame: the copy makes the pixels opaque.
            ConvertRows(*Rows, Buffer, 0);
            m_Holds = m_Shared && m_Image != nullptr && Rows->Data == reinterpret_cast<const BYTE*>(m_Segment.shmaddr);
        }
        ClearOutside(Buffer, Width, Height);
        return Filled::Done;
    }
} // namespace Standin::Desktop::X11
