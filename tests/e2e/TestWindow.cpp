// A window whose content the end-to-end tests can predict (test_pattern.h), driven by
// commands on standard input, one a line; each is answered on standard output once the
// server has carried it out:
//   frame          next frame, repainted       -> "frame N"
//   grow W H       resize, repainted           -> "size W H"
//   move X Y       move                        -> "moved"
//   raise          to the top of the stack     -> "raised"
//   unmap | iconify                            -> "unmapped"
//   map            mapped and repainted        -> "mapped"
//   exit           the window goes, then the program
// At start it prints "ready 0x<window id>" once the window is mapped and painted.
// Options: --seed N, --geometry WxH+X+Y, --title TEXT, --animate (a new frame 60 times a
// second, without answers).
#include "test_pattern.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct Options
    {
        uint32_t Seed = 1;
        int X = 100;
        int Y = 100;
        unsigned Width = 400;
        unsigned Height = 300;
        std::string Title = "Corvisto Test Window";
        bool Animate = false;
    };

    bool ParseOptions(int Count, char** Arguments, Options& Parsed)
    {
        for (int Index = 1; Index < Count; ++Index)
        {
            const std::string Argument = Arguments[Index];
            const bool HasValue = Index + 1 < Count;
            if (Argument == "--seed" && HasValue)
            {
                Parsed.Seed = static_cast<uint32_t>(std::strtoul(Arguments[++Index], nullptr, 0));
            }
            else if (Argument == "--geometry" && HasValue)
            {
                if (std::sscanf(Arguments[++Index], "%ux%u+%d+%d", &Parsed.Width, &Parsed.Height, &Parsed.X, &Parsed.Y) != 4)
                {
                    return false;
                }
            }
            else if (Argument == "--title" && HasValue)
            {
                Parsed.Title = Arguments[++Index];
            }
            else if (Argument == "--animate")
            {
                Parsed.Animate = true;
            }
            else
            {
                return false;
            }
        }
        return Parsed.Width > 0 && Parsed.Height > 0;
    }

    class TestWindow
    {
    public:
        TestWindow(Display* Server, const Options& Settings) : m_Server(Server), m_Settings(Settings)
        {
            m_Width = Settings.Width;
            m_Height = Settings.Height;
            const int Screen = DefaultScreen(Server);
            XSetWindowAttributes Attributes = {};
            Attributes.background_pixmap = None; // no clearing before a repaint
            Attributes.event_mask = ExposureMask | StructureNotifyMask;
            m_Window = XCreateWindow(Server, RootWindow(Server, Screen), Settings.X, Settings.Y, m_Width, m_Height, 0,
                                     DefaultDepth(Server, Screen), InputOutput, DefaultVisual(Server, Screen),
                                     CWBackPixmap | CWEventMask, &Attributes);
            XSizeHints Hints = {};
            Hints.flags = USPosition | USSize; // the window manager keeps the place asked for
            Hints.x = Settings.X;
            Hints.y = Settings.Y;
            Hints.width = static_cast<int>(m_Width);
            Hints.height = static_cast<int>(m_Height);
            XSetWMNormalHints(Server, m_Window, &Hints);
            XStoreName(Server, m_Window, Settings.Title.c_str());
            const Atom Utf8 = XInternAtom(Server, "UTF8_STRING", False);
            XChangeProperty(Server, m_Window, XInternAtom(Server, "_NET_WM_NAME", False), Utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(Settings.Title.data()), static_cast<int>(Settings.Title.size()));
            const long Pid = getpid();
            XChangeProperty(Server, m_Window, XInternAtom(Server, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&Pid), 1);
            XClassHint Class = {const_cast<char*>("TestWindow"), const_cast<char*>("TestWindow")};
            XSetClassHint(Server, m_Window, &Class);
            m_Context = XCreateGC(Server, m_Window, 0, nullptr);
            XMapWindow(Server, m_Window);
        }

        ~TestWindow()
        {
            XFreeGC(m_Server, m_Context);
            if (!m_Destroyed)
            {
                XDestroyWindow(m_Server, m_Window);
            }
        }
        TestWindow(const TestWindow&) = delete;
        TestWindow& operator=(const TestWindow&) = delete;

        Window Id() const { return m_Window; }
        int Connection() const { return ConnectionNumber(m_Server); }

        // Handles what the server sent; false once the window is gone.
        bool HandleEvents()
        {
            while (XPending(m_Server) > 0)
            {
                XEvent Event = {};
                XNextEvent(m_Server, &Event);
                switch (Event.type)
                {
                case Expose:
                    if (Event.xexpose.count == 0)
                    {
                        Paint();
                    }
                    break;
                case ConfigureNotify:
                    if (Event.xconfigure.width != static_cast<int>(m_Width) || Event.xconfigure.height != static_cast<int>(m_Height))
                    {
                        m_Width = static_cast<unsigned>(Event.xconfigure.width);
                        m_Height = static_cast<unsigned>(Event.xconfigure.height);
                        Paint();
                    }
                    break;
                case MapNotify:
                    m_Mapped = true;
                    break;
                case UnmapNotify:
                    m_Mapped = false;
                    break;
                case DestroyNotify:
                    m_Destroyed = true;
                    return false;
                default:
                    break;
                }
            }
            Answer();
            return true;
        }

        void Command(const std::string& Line)
        {
            unsigned Width = 0;
            unsigned Height = 0;
            int X = 0;
            int Y = 0;
            if (Line == "frame")
            {
                ++m_Frame;
                Paint();
                XSync(m_Server, False);
                std::printf("frame %u\n", m_Frame);
            }
            else if (std::sscanf(Line.c_str(), "grow %u %u", &Width, &Height) == 2)
            {
                m_Awaited = Awaiting::Size;
                m_AwaitedWidth = Width;
                m_AwaitedHeight = Height;
                XResizeWindow(m_Server, m_Window, Width, Height);
            }
            else if (std::sscanf(Line.c_str(), "move %d %d", &X, &Y) == 2)
            {
                XMoveWindow(m_Server, m_Window, X, Y);
                XSync(m_Server, False);
                std::printf("moved\n");
            }
            else if (Line == "raise")
            {
                XRaiseWindow(m_Server, m_Window);
                XSync(m_Server, False);
                std::printf("raised\n");
            }
            else if (Line == "unmap" || Line == "iconify")
            {
                m_Awaited = Awaiting::Unmapped;
                if (Line == "unmap")
                {
                    XUnmapWindow(m_Server, m_Window);
                }
                else
                {
                    XIconifyWindow(m_Server, m_Window, DefaultScreen(m_Server));
                }
            }
            else if (Line == "map")
            {
                m_Awaited = Awaiting::Mapped;
                m_Painted = false;
                XMapWindow(m_Server, m_Window);
            }
            else
            {
                std::printf("unknown %s\n", Line.c_str());
            }
            XFlush(m_Server);
            std::fflush(stdout);
        }

        void NextFrame()
        {
            ++m_Frame;
            Paint();
            XFlush(m_Server);
        }

    private:
        enum class Awaiting
        {
            Nothing,
            Ready,
            Size,
            Unmapped,
            Mapped,
        };

        // Draws into a pixmap first and copies it over in one request, so that a capture
        // never sees a frame half painted (a large image goes to the server in pieces).
        void Paint()
        {
            m_Pixels.resize(static_cast<size_t>(m_Width) * m_Height);
            for (unsigned Y = 0; Y < m_Height; ++Y)
            {
                for (unsigned X = 0; X < m_Width; ++X)
                {
                    m_Pixels[static_cast<size_t>(Y) * m_Width + X] = TestPattern::Pixel(m_Settings.Seed, m_Frame, X, Y);
                }
            }
            const int Screen = DefaultScreen(m_Server);
            const Pixmap Canvas = XCreatePixmap(m_Server, m_Window, m_Width, m_Height, DefaultDepth(m_Server, Screen));
            XImage* Image = XCreateImage(m_Server, DefaultVisual(m_Server, Screen), DefaultDepth(m_Server, Screen), ZPixmap, 0,
                                         reinterpret_cast<char*>(m_Pixels.data()), m_Width, m_Height, 32, 0);
            XPutImage(m_Server, Canvas, m_Context, Image, 0, 0, 0, 0, m_Width, m_Height);
            Image->data = nullptr; // the pixels stay ours
            XDestroyImage(Image);
            XCopyArea(m_Server, Canvas, m_Window, m_Context, 0, 0, m_Width, m_Height, 0, 0);
            XFreePixmap(m_Server, Canvas);
            m_Painted = true;
        }

        // Answers a command that waited for the server once it has come true.
        void Answer()
        {
            bool Done = false;
            switch (m_Awaited)
            {
            case Awaiting::Nothing:
                return;
            case Awaiting::Ready:
            case Awaiting::Mapped:
                Done = m_Mapped && m_Painted;
                break;
            case Awaiting::Size:
                Done = m_Width == m_AwaitedWidth && m_Height == m_AwaitedHeight;
                break;
            case Awaiting::Unmapped:
                Done = !m_Mapped;
                break;
            }
            if (!Done)
            {
                return;
            }
            XSync(m_Server, False);
            switch (m_Awaited)
            {
            case Awaiting::Ready:
                std::printf("ready 0x%lx\n", m_Window);
                break;
            case Awaiting::Mapped:
                std::printf("mapped\n");
                break;
            case Awaiting::Size:
                std::printf("size %u %u\n", m_Width, m_Height);
                break;
            default:
                std::printf("unmapped\n");
                break;
            }
            std::fflush(stdout);
            m_Awaited = Awaiting::Nothing;
        }

        Display* const m_Server;
        const Options m_Settings;
        Window m_Window = 0;
        GC m_Context = nullptr;
        unsigned m_Width = 0;
        unsigned m_Height = 0;
        uint32_t m_Frame = 0;
        std::vector<uint32_t> m_Pixels;
        bool m_Mapped = false;
        bool m_Painted = false;
        bool m_Destroyed = false;
        Awaiting m_Awaited = Awaiting::Ready;
        unsigned m_AwaitedWidth = 0;
        unsigned m_AwaitedHeight = 0;
    };
} // namespace

namespace
{
    // Serves the window's events and the commands until "exit", the end of the input, or
    // the window's end.
    void Serve(Display* Server, const Options& Settings)
    {
        TestWindow Window(Server, Settings);
        XFlush(Server);
        using Clock = std::chrono::steady_clock;
        const auto FrameInterval = std::chrono::microseconds(16667);
        Clock::time_point NextFrame = Clock::now() + FrameInterval;
        std::string Input;
        bool Running = true;
        while (Running)
        {
            if (!Window.HandleEvents())
            {
                break;
            }
            int Timeout = -1;
            if (Settings.Animate)
            {
                const auto Now = Clock::now();
                if (Now >= NextFrame)
                {
                    Window.NextFrame();
                    NextFrame += FrameInterval;
                    if (NextFrame < Now)
                    {
                        NextFrame = Now + FrameInterval; // fell behind: no burst to catch up
                    }
                    continue;
                }
                Timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(NextFrame - Now).count()) + 1;
            }
            pollfd Waits[2] = {{Window.Connection(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (poll(Waits, 2, Timeout) < 0)
            {
                continue;
            }
            if ((Waits[1].revents & (POLLIN | POLLHUP)) != 0)
            {
                char Chunk[256];
                const ssize_t Read = read(STDIN_FILENO, Chunk, sizeof(Chunk));
                if (Read <= 0)
                {
                    break; // the test has gone
                }
                Input.append(Chunk, static_cast<size_t>(Read));
                for (size_t End = Input.find('\n'); End != std::string::npos; End = Input.find('\n'))
                {
                    const std::string Line = Input.substr(0, End);
                    Input.erase(0, End + 1);
                    if (Line == "exit")
                    {
                        Running = false;
                        break;
                    }
                    Window.Command(Line);
                }
            }
        }
    }
} // namespace

int main(int argc, char** argv)
{
    Options Settings;
    if (!ParseOptions(argc, argv, Settings))
    {
        std::fprintf(stderr, "usage: TestWindow [--seed N] [--geometry WxH+X+Y] [--title TEXT] [--animate]\n");
        return 2;
    }
    Display* Server = XOpenDisplay(nullptr);
    if (Server == nullptr)
    {
        std::fprintf(stderr, "TestWindow: no X server at DISPLAY\n");
        return 1;
    }
    Serve(Server, Settings);
    XCloseDisplay(Server);
    return 0;
}
