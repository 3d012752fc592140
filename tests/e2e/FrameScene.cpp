// A window that shows numbered frames 60 times a second, each put on the screen with one
// XCopyArea of the whole window (so that the server shows one frame or the next, never a
// mix): a textured background that moves with the frame, and the frame's marker, a colour
// that only that frame has, in a block at the top left and at the bottom left corner. A
// captured picture whose two markers differ joins two moments. At start it prints
// "ready 0x<window id>" once the first frame is shown; it ends with its standard input.
// Options: --geometry WxH+X+Y, --managed (a window the window manager lists, with a title;
// without it the window is override-redirect and lies exactly where it is asked to),
// --photo (a background like a photograph, smooth shapes under grain, for benchmarks),
// --desktop (a background like a desktop: a gradient wallpaper, windows of text lines and a
// photograph in one of them, for benchmarks).
#include "scene_pictures.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    constexpr int MarkerSize = 24;

    // The colour of frame Number's marker: an odd multiplier spreads the numbers over
    // 24 bits without repeating one before 2^24 frames.
    unsigned long MarkerOf(uint32_t Number)
    {
        return (static_cast<unsigned long>(Number) * 0x9E3779B1ul) & 0xFFFFFFul;
    }

    enum class Background
    {
        Pattern,
        Photo,
        Desktop,
    };

    // Twice the window's width, so that a shifted copy always covers it.
    Pixmap MakeTexture(Display* Server, Window Target, GC Context, unsigned Width, unsigned Height, int Depth, Background Kind)
    {
        const unsigned TextureWidth = Width * 2;
        std::vector<uint32_t> Pixels(static_cast<size_t>(TextureWidth) * Height);
        uint32_t Grain = 1;
        for (unsigned Y = 0; Y < Height; ++Y)
        {
            for (unsigned X = 0; X < TextureWidth; ++X)
            {
                const uint32_t Red = (X * 255 / TextureWidth) & 0xFF;
                const uint32_t Green = (Y * 255 / Height) & 0xFF;
                const uint32_t Blue = ((X / 16 + Y / 16) % 2) * 0x60 + ((X ^ Y) & 0x1F);
                Pixels[static_cast<size_t>(Y) * TextureWidth + X] = Kind == Background::Photo ? ScenePictures::PhotoPixel(X, Y, Grain) : Red << 16 | Green << 8 | Blue;
            }
        }
        if (Kind == Background::Desktop)
        {
            ScenePictures::PaintDesktop(Pixels, TextureWidth, Height);
        }
        Visual* Format = DefaultVisual(Server, DefaultScreen(Server));
        XImage* Image = XCreateImage(Server, Format, Depth, ZPixmap, 0, reinterpret_cast<char*>(Pixels.data()), TextureWidth, Height,
                                     32, 0);
        const Pixmap Texture = XCreatePixmap(Server, Target, TextureWidth, Height, Depth);
        XPutImage(Server, Texture, Context, Image, 0, 0, 0, 0, TextureWidth, Height);
        Image->data = nullptr; // the vector's
        XDestroyImage(Image);
        return Texture;
    }
} // namespace

int main(int argc, char** argv)
{
    unsigned Width = 640;
    unsigned Height = 480;
    int Left = 0;
    int Top = 0;
    bool Managed = false;
    Background Kind = Background::Pattern;
    for (int Index = 1; Index < argc; ++Index)
    {
        const std::string Argument = argv[Index];
        if (Argument == "--geometry" && Index + 1 < argc &&
            std::sscanf(argv[++Index], "%ux%u+%d+%d", &Width, &Height, &Left, &Top) == 4)
        {
            continue;
        }
        if (Argument == "--managed")
        {
            Managed = true;
            continue;
        }
        if (Argument == "--photo" || Argument == "--desktop")
        {
            Kind = Argument == "--photo" ? Background::Photo : Background::Desktop;
            continue;
        }
        std::fprintf(stderr, "usage: FrameScene [--geometry WxH+X+Y] [--managed] [--photo | --desktop]\n");
        return 2;
    }
    Display* Server = XOpenDisplay(nullptr);
    if (Server == nullptr)
    {
        std::fprintf(stderr, "FrameScene: no X server at DISPLAY\n");
        return 1;
    }
    const int Screen = DefaultScreen(Server);
    const int Depth = DefaultDepth(Server, Screen);
    XSetWindowAttributes Attributes = {};
    Attributes.override_redirect = Managed ? False : True;
    Attributes.background_pixmap = None;
    const Window Target = XCreateWindow(Server, RootWindow(Server, Screen), Left, Top, Width, Height, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixmap, &Attributes);
    XStoreName(Server, Target, "Corvisto Frame Scene");
    XSizeHints Hints = {};
    Hints.flags = PPosition | PSize | PMinSize | PMaxSize;
    Hints.x = Left;
    Hints.y = Top;
    Hints.width = Hints.min_width = Hints.max_width = static_cast<int>(Width);
    Hints.height = Hints.min_height = Hints.max_height = static_cast<int>(Height);
    XSetWMNormalHints(Server, Target, &Hints);
    XSelectInput(Server, Target, StructureNotifyMask);
    const GC Context = XCreateGC(Server, Target, 0, nullptr);
    const Pixmap Texture = MakeTexture(Server, Target, Context, Width, Height, Depth, Kind);
    const Pixmap Back = XCreatePixmap(Server, Target, Width, Height, Depth);
    XMapRaised(Server, Target);
    for (XEvent Event = {}; Event.type != MapNotify;)
    {
        XNextEvent(Server, &Event);
    }

    auto Show = [&](uint32_t Number) {
        XCopyArea(Server, Texture, Back, Context, static_cast<int>((Number * 8) % Width), 0, Width, Height, 0, 0);
        XSetForeground(Server, Context, MarkerOf(Number));
        XFillRectangle(Server, Back, Context, 0, 0, MarkerSize, MarkerSize);
        XFillRectangle(Server, Back, Context, 0, static_cast<int>(Height) - MarkerSize, MarkerSize, MarkerSize);
        XCopyArea(Server, Back, Target, Context, 0, 0, Width, Height, 0, 0);
    };
    uint32_t Number = 1;
    Show(Number);
    XSync(Server, False);
    std::printf("ready 0x%lx\n", Target);
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto Interval = std::chrono::microseconds(16667);
    Clock::time_point Next = Clock::now() + Interval;
    for (;;)
    {
        while (XPending(Server) > 0)
        {
            XEvent Event;
            XNextEvent(Server, &Event);
        }
        const auto Now = Clock::now();
        if (Now >= Next)
        {
            Show(++Number);
            XFlush(Server);
            Next = std::max(Next + Interval, Now);
            continue;
        }
        const int Timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Next - Now).count()) + 1;
        pollfd Waits[2] = {{ConnectionNumber(Server), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(Waits, 2, Timeout) > 0 && (Waits[1].revents & (POLLIN | POLLHUP)) != 0)
        {
            char Chunk[64];
            if (read(STDIN_FILENO, Chunk, sizeof(Chunk)) <= 0)
            {
                break; // the test has gone
            }
        }
    }
    XFreePixmap(Server, Back);
    XFreePixmap(Server, Texture);
    XFreeGC(Server, Context);
    XDestroyWindow(Server, Target);
    XCloseDisplay(Server);
    return 0;
}
