// The floor of a PNG snapshot of a monitor on this machine: what any program that writes
// one has to do, and nothing else, so that bench/x11-snapshot.sh can tell how far the tool
// is from it. Its parts:
//   SnapshotFloor grab [AREA]        start, connect, one grab of AREA (the script times the
//                                    whole process)
//   SnapshotFloor encode RUNS [AREA] the same, then RUNS encodes of the grabbed frame with the
//                                    stand-in's PNG encoder, each one encoding it afresh;
//                                    prints the median time of those after the first three
//                                    (the steady state), in milliseconds
// AREA is WIDTHxHEIGHT+X+Y of the root window (default 1920x1080+0+0, monitor 0 of the
// test server). The grab is the quickest read of one moment found here (see GrabArea).
#include "imaging/band_memory.h"
#include "imaging/png_writer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct Area
    {
        unsigned Width = 1920;
        unsigned Height = 1080;
        int X = 0;
        int Y = 0;
    };

    bool ParseArea(const char* Text, Area& Result)
    {
        return std::sscanf(Text, "%ux%u+%d+%d", &Result.Width, &Result.Height, &Result.X, &Result.Y) == 4 && Result.Width > 0 &&
               Result.Height > 0;
    }

    // Bands of the first read: few round trips, and few fresh pages for the server to fault
    // in (a fresh segment of the whole frame costs it a fault a page, three times the time).
    constexpr size_t BandBytes = 1 << 19;
    constexpr size_t HugePage = size_t{2} << 20;

    // The area as opaque BGRA rows, in memory mapped for transparent huge pages (a fresh 4 KB
    // page a fault would cost more than the rest of the grab).
    struct Frame
    {
        BYTE* Pixels = nullptr;
        size_t Stride = 0;
    };

    BYTE* MapFrame(size_t Bytes)
    {
        const size_t Length = (Bytes + HugePage - 1) / HugePage * HugePage;
        void* const Memory = mmap(nullptr, Length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Memory == MAP_FAILED)
            return nullptr;
        BYTE* const Aligned = reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(Memory) + HugePage - 1) / HugePage * HugePage);
        madvise(Aligned, Length, MADV_HUGEPAGE);
        return Aligned;
    }

    // One moment of the screen: the bands are read with the server grabbed, so that no
    // other client draws between them; each is copied out with its fourth byte (which means
    // nothing on a depth-24 screen) made opaque.
    bool GrabArea(const Area& Where, Frame& Result)
    {
        Display* const Server = XOpenDisplay(nullptr);
        if (Server == nullptr)
        {
            std::fprintf(stderr, "SnapshotFloor: no X server\n");
            return false;
        }
        const int Screen = DefaultScreen(Server);
        XShmSegmentInfo Segment = {};
        XImage* const Band = XShmQueryExtension(Server) ? XShmCreateImage(Server, DefaultVisual(Server, Screen), DefaultDepth(Server, Screen),
                                                                          ZPixmap, nullptr, &Segment, Where.Width, 1)
                                                        : nullptr;
        if (Band == nullptr || Band->bits_per_pixel != 32)
        {
            std::fprintf(stderr, "SnapshotFloor: no MIT-SHM, or a screen not of 32-bit pixels\n");
            return false;
        }
        const size_t RowBytes = static_cast<size_t>(Band->bytes_per_line);
        const unsigned BandRows = static_cast<unsigned>(std::clamp<size_t>(BandBytes / RowBytes, 1, Where.Height));
        Segment.shmid = shmget(IPC_PRIVATE, RowBytes * BandRows, IPC_CREAT | 0600);
        Segment.shmaddr = Band->data = static_cast<char*>(shmat(Segment.shmid, nullptr, 0));
        Segment.readOnly = False;
        if (Segment.shmid < 0 || Segment.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(Server, &Segment))
        {
            std::fprintf(stderr, "SnapshotFloor: no shared memory segment\n");
            return false;
        }
        shmctl(Segment.shmid, IPC_RMID, nullptr);
        Result.Stride = static_cast<size_t>(Where.Width) * 4;
        Result.Pixels = MapFrame(Result.Stride * Where.Height);
        if (Result.Pixels == nullptr)
        {
            std::fprintf(stderr, "SnapshotFloor: no memory for the frame\n");
            return false;
        }
        XGrabServer(Server);
        for (unsigned Top = 0; Top < Where.Height; Top += BandRows)
        {
            const unsigned Rows = std::min(BandRows, Where.Height - Top);
            Band->height = static_cast<int>(Rows);
            if (!XShmGetImage(Server, DefaultRootWindow(Server), Band, Where.X, Where.Y + static_cast<int>(Top), AllPlanes))
            {
                std::fprintf(stderr, "SnapshotFloor: the grab failed\n");
                return false;
            }
            for (unsigned Row = 0; Row < Rows; ++Row)
            {
                const auto* In = reinterpret_cast<const uint32_t*>(Band->data + Row * RowBytes);
                auto* Out = reinterpret_cast<uint32_t*>(Result.Pixels + (Top + Row) * Result.Stride);
                for (unsigned Column = 0; Column < Where.Width; ++Column)
                    Out[Column] = In[Column] | 0xFF000000u;
            }
        }
        XUngrabServer(Server);
        XFlush(Server);
        return true;
    }

    int Encode(const Frame& Grabbed, const Area& Where, int Runs)
    {
        Standin::Imaging::PngImageView View;
        View.Width = Where.Width;
        View.Height = Where.Height;
        View.Pixels = Grabbed.Pixels;
        View.Stride = Grabbed.Stride;
        std::vector<BYTE> File;
        File.reserve(static_cast<size_t>(Where.Width) * Where.Height * 4);
        const auto Sink = [&File](const BYTE* Bytes, size_t Count) {
            File.insert(File.end(), Bytes, Bytes + Count);
            return S_OK;
        };
        Standin::Imaging::PrepareForEncoding();
        std::vector<double> Milliseconds;
        for (int Run = 0; Run < Runs; ++Run)
        {
            // Each encode is a first one: nothing of the last image is reused.
            Standin::Imaging::BandMemory::Forget();
            File.clear();
            const auto Began = std::chrono::steady_clock::now();
            if (FAILED(Standin::Imaging::WritePngImage(View, Sink)) || FAILED(Standin::Imaging::WritePngEnd(Sink)))
            {
                std::fprintf(stderr, "SnapshotFloor: the encode failed\n");
                return 1;
            }
            Milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Began).count());
        }
        constexpr int WarmUp = 3;
        if (Runs <= WarmUp)
        {
            std::fprintf(stderr, "SnapshotFloor: encode needs more than %d runs\n", WarmUp);
            return 2;
        }
        std::vector<double> Steady(Milliseconds.begin() + WarmUp, Milliseconds.end());
        std::nth_element(Steady.begin(), Steady.begin() + Steady.size() / 2, Steady.end());
        std::printf("%.3f %zu %.3f\n", Steady[Steady.size() / 2], File.size(), Milliseconds.front());
        return 0;
    }
} // namespace

int main(int argc, char** argv)
{
    const std::string Mode = argc > 1 ? argv[1] : "";
    const bool Encoding = Mode == "encode";
    const int Runs = Encoding && argc > 2 ? std::atoi(argv[2]) : 0;
    const int AreaArgument = Encoding ? 3 : 2;
    Area Where;
    if ((Mode != "grab" && !Encoding) || (Encoding && Runs <= 0) || (argc > AreaArgument && !ParseArea(argv[AreaArgument], Where)))
    {
        std::fprintf(stderr, "usage: SnapshotFloor grab [WxH+X+Y] | SnapshotFloor encode RUNS [WxH+X+Y]\n");
        return 2;
    }
    Frame Grabbed;
    if (!GrabArea(Where, Grabbed))
        return 1;
    return Encoding ? Encode(Grabbed, Where, Runs) : 0;
}
