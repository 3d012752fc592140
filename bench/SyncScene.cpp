// A scene for checking that picture and sound stay together: once a second a white frame on
// the screen and, at the same moment, a 50 ms beep of 1 kHz into the default sound sink.
// Between the flashes the window is dark with a small block moving 60 times a second.
// Both follow the monotonic clock: a beep's samples are placed by the playback latency the
// server reports before each 10 ms chunk, and frames are shown on a 60 Hz grid from the
// start, so that the flash is the frame shown at the very moment the beep starts.
// Options: --geometry WxH+X+Y, --pause-at S --pause-for S (no sound at all for that span,
// the stream closed, from S seconds after the start). Prints "ready" and its start on the
// monotonic clock once it shows its first frame; it ends with its standard input.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr int Rate = 48000;
    constexpr double BeepSeconds = 0.05;
    // One slot of the frame grid; frame N is shown N slots after the start, so the beep of
    // second S starts with frame 60 S.
    using Frames = std::chrono::duration<int64_t, std::ratio<1, 60>>;

    double SecondsSince(Clock::time_point Start, Clock::time_point Moment)
    {
        return std::chrono::duration<double>(Moment - Start).count();
    }

    // Writes sound until Stop; a beep starts on every whole second after Start.
    void PlaySound(Clock::time_point Start, double PauseAt, double PauseFor, const std::atomic<bool>& Stop)
    {
        const pa_sample_spec Format = {PA_SAMPLE_S16LE, Rate, 2};
        pa_buffer_attr Buffer = {};
        Buffer.maxlength = static_cast<uint32_t>(-1);
        Buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(30000, &Format));
        Buffer.prebuf = static_cast<uint32_t>(-1);
        Buffer.minreq = static_cast<uint32_t>(pa_usec_to_bytes(5000, &Format));
        Buffer.fragsize = static_cast<uint32_t>(-1);
        pa_simple* Stream = nullptr;
        std::vector<int16_t> Chunk(static_cast<size_t>(Rate / 100) * 2);
        while (!Stop)
        {
            const double Now = SecondsSince(Start, Clock::now());
            if (PauseFor > 0 && Now >= PauseAt && Now < PauseAt + PauseFor)
            {
                if (Stream != nullptr)
                {
                    pa_simple_free(Stream);
                    Stream = nullptr;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            int Error = 0;
            if (Stream == nullptr)
            {
                Stream = pa_simple_new(nullptr, "SyncScene", PA_STREAM_PLAYBACK, nullptr, "beeps", &Format, nullptr, &Buffer, &Error);
                if (Stream == nullptr)
                {
                    std::fprintf(stderr, "SyncScene: no playback stream: %s\n", pa_strerror(Error));
                    return;
                }
            }
            const pa_usec_t Latency = pa_simple_get_latency(Stream, &Error);
            const double First = SecondsSince(Start, Clock::now()) + static_cast<double>(Latency) / 1e6;
            for (size_t Index = 0; Index < Chunk.size() / 2; ++Index)
            {
                const double Moment = First + static_cast<double>(Index) / Rate;
                const double Into = Moment - std::floor(Moment);
                int16_t Value = 0;
                if (Moment >= 1 && Into < BeepSeconds)
                {
                    Value = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * Into));
                }
                Chunk[Index * 2] = Chunk[Index * 2 + 1] = Value;
            }
            if (pa_simple_write(Stream, Chunk.data(), Chunk.size() * sizeof(int16_t), &Error) < 0)
            {
                std::fprintf(stderr, "SyncScene: write failed: %s\n", pa_strerror(Error));
                return;
            }
        }
        if (Stream != nullptr)
        {
            pa_simple_free(Stream);
        }
    }
} // namespace

int main(int argc, char** argv)
{
    unsigned Width = 1920;
    unsigned Height = 1080;
    int Left = 0;
    int Top = 0;
    double PauseAt = 0;
    double PauseFor = 0;
    for (int Index = 1; Index < argc; ++Index)
    {
        const std::string Argument = argv[Index];
        const bool HasValue = Index + 1 < argc;
        if (Argument == "--geometry" && HasValue && std::sscanf(argv[++Index], "%ux%u+%d+%d", &Width, &Height, &Left, &Top) == 4)
        {
            continue;
        }
        if (Argument == "--pause-at" && HasValue)
        {
            PauseAt = std::atof(argv[++Index]);
            continue;
        }
        if (Argument == "--pause-for" && HasValue)
        {
            PauseFor = std::atof(argv[++Index]);
            continue;
        }
        std::fprintf(stderr, "usage: SyncScene [--geometry WxH+X+Y] [--pause-at S --pause-for S]\n");
        return 2;
    }
    Display* Server = XOpenDisplay(nullptr);
    if (Server == nullptr)
    {
        std::fprintf(stderr, "SyncScene: no X server at DISPLAY\n");
        return 1;
    }
    const int Screen = DefaultScreen(Server);
    XSetWindowAttributes Attributes = {};
    Attributes.override_redirect = True;
    Attributes.background_pixmap = None;
    const Window Target = XCreateWindow(Server, RootWindow(Server, Screen), Left, Top, Width, Height, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixmap, &Attributes);
    XSelectInput(Server, Target, StructureNotifyMask);
    const GC Context = XCreateGC(Server, Target, 0, nullptr);
    const Pixmap Back = XCreatePixmap(Server, Target, Width, Height, DefaultDepth(Server, Screen));
    XMapRaised(Server, Target);
    for (XEvent Event = {}; Event.type != MapNotify;)
    {
        XNextEvent(Server, &Event);
    }

    uint32_t Number = 0;
    auto Show = [&](bool White) {
        XSetForeground(Server, Context, White ? 0xFFFFFFul : 0x101010ul);
        XFillRectangle(Server, Back, Context, 0, 0, Width, Height);
        if (!White)
        {
            XSetForeground(Server, Context, 0x4060A0ul);
            XFillRectangle(Server, Back, Context, static_cast<int>((Number * 8) % (Width - 64)), static_cast<int>(Height / 2), 64, 64);
        }
        XCopyArea(Server, Back, Target, Context, 0, 0, Width, Height, 0, 0);
        ++Number;
    };
    const auto Start = Clock::now();
    Show(false);
    XSync(Server, False);
    std::atomic<bool> Stop = false;
    std::thread Sound(PlaySound, Start, PauseAt, PauseFor, std::cref(Stop));
    // The start on the monotonic clock, to which the flashes and beeps are placed.
    std::printf("ready, started at %lld ns\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(Start.time_since_epoch()).count()));
    std::fflush(stdout);

    const auto SlotTime = [Start](int64_t Slot) { return Start + std::chrono::duration_cast<Clock::duration>(Frames(Slot)); };
    int64_t Slot = 1;
    for (;;)
    {
        while (XPending(Server) > 0)
        {
            XEvent Event;
            XNextEvent(Server, &Event);
        }
        const auto Now = Clock::now();
        if (Now >= SlotTime(Slot))
        {
            // Late by more than a slot: the frame due now, not the ones missed.
            Slot = std::max(Slot, std::chrono::duration_cast<Frames>(Now - Start).count());
            Show(Slot >= 60 && Slot % 60 == 0);
            XFlush(Server);
            ++Slot;
            continue;
        }
        // The last millisecond is slept precisely; the wait for input rounds to milliseconds.
        const auto Left = SlotTime(Slot) - Now;
        if (Left < std::chrono::milliseconds(1))
        {
            std::this_thread::sleep_until(SlotTime(Slot));
            continue;
        }
        const int Timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Left).count());
        pollfd Waits[2] = {{ConnectionNumber(Server), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(Waits, 2, Timeout) > 0 && (Waits[1].revents & (POLLIN | POLLHUP)) != 0)
        {
            char Chunk[64];
            if (read(STDIN_FILENO, Chunk, sizeof(Chunk)) <= 0)
            {
                break;
            }
        }
    }
    Stop = true;
    Sound.join();
    XFreePixmap(Server, Back);
    XFreeGC(Server, Context);
    XDestroyWindow(Server, Target);
    XCloseDisplay(Server);
    return 0;
}
