#include "desktop/x11/image_reader.h"

#include "desktop/x11/trace.h"

#include <string>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace Standin::Desktop::X11
{
    namespace
    {
        // Segments grow in steps, so that a window that grows a little at a time does not
        // make a new one for every frame.
        constexpr size_t SegmentStep = 1 << 20;

        // A pixmap has no visual, so the server's answer clears the image's channel masks;
        // the visual the caller names tells them.
        PixelRows RowsOf(const XImage& Image, const Visual* Format)
        {
            const bool Masked = Image.red_mask != 0 || Format == nullptr;
            return {reinterpret_cast<const BYTE*>(Image.data),
                    static_cast<size_t>(Image.bytes_per_line),
                    static_cast<UINT>(Image.width),
                    static_cast<UINT>(Image.height),
                    static_cast<UINT>(Image.bits_per_pixel),
                    Image.byte_order == MSBFirst,
                    static_cast<UINT32>(Masked ? Image.red_mask : Format->red_mask),
                    static_cast<UINT32>(Masked ? Image.green_mask : Format->green_mask),
                    static_cast<UINT32>(Masked ? Image.blue_mask : Format->blue_mask)};
        }
    } // namespace

    ImageReader::ImageReader(const Connection& Server) : m_Server(Server), m_Shared(XShmQueryExtension(Server.Display()) != False)
    {
        m_Segment.shmid = -1;
    }

    ImageReader::~ImageReader()
    {
        ReleaseImage();
        ReleaseSegment();
    }

    void ImageReader::ReleaseImage()
    {
        if (m_Image == nullptr)
        {
            return;
        }
        if (!m_ImageOwnsData)
        {
            m_Image->data = nullptr; // the segment's memory is not the image's to free
        }
        XDestroyImage(m_Image);
        m_Image = nullptr;
    }

    void ImageReader::ReleaseSegment()
    {
        if (m_Attached)
        {
            XShmDetach(m_Server.Display(), &m_Segment);
            m_Attached = false;
        }
        if (m_Segment.shmaddr != nullptr)
        {
            // The server may still read the segment until it has seen the detach.
            ErrorTrap Trap(m_Server);
            Trap.Sync();
            shmdt(m_Segment.shmaddr);
            m_Segment.shmaddr = nullptr;
        }
        m_Segment.shmid = -1;
        m_Capacity = 0;
    }

    bool ImageReader::EnsureSegment(size_t Bytes)
    {
        if (Bytes <= m_Capacity)
        {
            return true;
        }
        ReleaseSegment();
        const size_t Capacity = (Bytes + SegmentStep - 1) / SegmentStep * SegmentStep;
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

    bool ImageReader::ReadShared(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height)
    {
        const bool SameShape = m_Image != nullptr && !m_ImageOwnsData && m_Image->width == static_cast<int>(Width) &&
                               m_Image->height == static_cast<int>(Height) && m_Image->depth == Depth;
        if (!SameShape)
        {
            ReleaseImage();
            m_Image = XShmCreateImage(m_Server.Display(), Format, Depth, ZPixmap, nullptr, &m_Segment, Width, Height);
            m_ImageOwnsData = false;
            if (m_Image == nullptr)
            {
                return false;
            }
        }
        if (!EnsureSegment(static_cast<size_t>(m_Image->bytes_per_line) * Height))
        {
            ReleaseImage();
            return false;
        }
        m_Image->data = m_Segment.shmaddr;
        return XShmGetImage(m_Server.Display(), Source, m_Image, X, Y, AllPlanes) != False;
    }

    bool ImageReader::ReadCopied(Drawable Source, int X, int Y, UINT Width, UINT Height)
    {
        ReleaseImage();
        m_Image = XGetImage(m_Server.Display(), Source, X, Y, Width, Height, AllPlanes, ZPixmap);
        m_ImageOwnsData = true;
        return m_Image != nullptr;
    }

    bool ImageReader::Read(Drawable Source, Visual* Format, int Depth, int X, int Y, UINT Width, UINT Height, PixelRows& Rows)
    {
        if (Width == 0 || Height == 0)
        {
            return false;
        }
        bool Read = false;
        if (m_Shared)
        {
            // A refused read (a window gone, a pixmap freed) goes to the caller's trap.
            Read = ReadShared(Source, Format, Depth, X, Y, Width, Height);
        }
        if (!m_Shared)
        {
            Read = ReadCopied(Source, X, Y, Width, Height);
        }
        if (Read)
        {
            Rows = RowsOf(*m_Image, Format);
        }
        return Read;
    }
} // namespace Standin::Desktop::X11
