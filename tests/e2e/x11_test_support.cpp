#include "x11_test_support.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace X11Tests
{
    namespace
    {
        std::vector<char*> ArgumentVector(const std::vector<std::string>& Arguments)
        {
            std::vector<char*> Vector;
            for (const std::string& Argument : Arguments)
            {
                Vector.push_back(const_cast<char*>(Argument.c_str()));
            }
            Vector.push_back(nullptr);
            return Vector;
        }

        uint32_t BigEndian32(const unsigned char* Bytes)
        {
            return (static_cast<uint32_t>(Bytes[0]) << 24) | (static_cast<uint32_t>(Bytes[1]) << 16) |
                   (static_cast<uint32_t>(Bytes[2]) << 8) | Bytes[3];
        }
    } // namespace

    ChildProcess::ChildProcess(const std::vector<std::string>& Arguments, bool Piped)
    {
        int ToChild[2] = {-1, -1};
        int FromChild[2] = {-1, -1};
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        if (Piped)
        {
            if (pipe2(ToChild, O_CLOEXEC) != 0 || pipe2(FromChild, O_CLOEXEC) != 0)
            {
                ADD_FAILURE() << "no pipes for " << Arguments.front();
                return;
            }
            posix_spawn_file_actions_adddup2(&Actions, ToChild[0], STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&Actions, FromChild[1], STDOUT_FILENO);
        }
        else
        {
            posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> Vector = ArgumentVector(Arguments);
        if (posix_spawnp(&m_Pid, Vector[0], &Actions, nullptr, Vector.data(), environ) != 0)
        {
            m_Pid = -1;
            ADD_FAILURE() << "cannot start " << Arguments.front();
        }
        posix_spawn_file_actions_destroy(&Actions);
        if (Piped)
        {
            close(ToChild[0]);
            close(FromChild[1]);
            m_Input = ToChild[1];
            m_Output = FromChild[0];
        }
    }

    ChildProcess::~ChildProcess()
    {
        if (m_Input >= 0)
        {
            close(m_Input);
        }
        if (m_Pid > 0 && !m_Reaped)
        {
            kill(m_Pid, SIGTERM);
            if (Wait(std::chrono::seconds(5)) == -1 && !m_Reaped)
            {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, nullptr, 0);
            }
        }
        if (m_Output >= 0)
        {
            close(m_Output);
        }
    }

    std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds Timeout)
    {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        for (;;)
        {
            const size_t End = m_Pending.find('\n');
            if (End != std::string::npos)
            {
                std::string Line = m_Pending.substr(0, End);
                m_Pending.erase(0, End + 1);
                return Line;
            }
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
            if (m_Output < 0 || Left.count() <= 0)
            {
                return std::nullopt;
            }
            pollfd Wait = {m_Output, POLLIN, 0};
            if (poll(&Wait, 1, static_cast<int>(Left.count())) <= 0)
            {
                continue;
            }
            char Chunk[512];
            const ssize_t Read = read(m_Output, Chunk, sizeof(Chunk));
            if (Read <= 0)
            {
                return std::nullopt;
            }
            m_Pending.append(Chunk, static_cast<size_t>(Read));
        }
    }

    void ChildProcess::WriteLine(const std::string& Line)
    {
        const std::string Text = Line + "\n";
        if (m_Input < 0 || write(m_Input, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size()))
        {
            ADD_FAILURE() << "cannot write \"" << Line << "\" to process " << m_Pid;
        }
    }

    int ChildProcess::Wait(std::chrono::milliseconds Timeout)
    {
        if (m_Reaped)
        {
            return m_Status;
        }
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        for (;;)
        {
            int ExitStatus = 0;
            const pid_t Done = waitpid(m_Pid, &ExitStatus, WNOHANG);
            if (Done == m_Pid)
            {
                m_Reaped = true;
                m_Status = WIFEXITED(ExitStatus) ? WEXITSTATUS(ExitStatus) : -1;
                return m_Status;
            }
            if (Done < 0 || std::chrono::steady_clock::now() >= Deadline)
            {
                return -1;
            }
            // waitpid cannot wait with a time-out; a child's end is seen within 10 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void ChildProcess::Signal(int Number)
    {
        if (m_Pid > 0 && !m_Reaped)
        {
            kill(m_Pid, Number);
        }
    }

    TestWindow::TestWindow(uint32_t Seed, int X, int Y, unsigned Width, unsigned Height, const std::string& Title)
        : m_Seed(Seed), m_Process({TEST_WINDOW_EXECUTABLE, "--seed", std::to_string(Seed), "--geometry",
                                   std::to_string(Width) + "x" + std::to_string(Height) + "+" + std::to_string(X) + "+" + std::to_string(Y),
                                   "--title", Title})
    {
        const std::optional<std::string> Ready = m_Process.ReadLine();
        unsigned long Id = 0;
        if (!Ready || std::sscanf(Ready->c_str(), "ready %lx", &Id) != 1)
        {
            ADD_FAILURE() << "the test window of seed " << Seed << " did not get ready: " << Ready.value_or("(no answer)");
            return;
        }
        m_Handle = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Id));
    }

    std::string TestWindow::Command(const std::string& Line)
    {
        m_Process.WriteLine(Line);
        return m_Process.ReadLine().value_or("");
    }

    void TestWindow::Exit()
    {
        m_Process.WriteLine("exit");
        EXPECT_EQ(m_Process.Wait(), 0) << "the test window did not end";
    }

    int RunTool(const std::vector<std::string>& Arguments, std::string* Output)
    {
        int FromChild[2] = {-1, -1};
        if (pipe2(FromChild, O_CLOEXEC) != 0)
        {
            return -1;
        }
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&Actions, FromChild[1], STDOUT_FILENO);
        std::vector<char*> Vector = ArgumentVector(Arguments);
        pid_t Pid = -1;
        const int Spawned = posix_spawnp(&Pid, Vector[0], &Actions, nullptr, Vector.data(), environ);
        posix_spawn_file_actions_destroy(&Actions);
        close(FromChild[1]);
        std::string Collected;
        if (Spawned == 0)
        {
            char Chunk[65536];
            for (ssize_t Read; (Read = read(FromChild[0], Chunk, sizeof(Chunk))) > 0;)
            {
                Collected.append(Chunk, static_cast<size_t>(Read));
            }
        }
        close(FromChild[0]);
        if (Spawned != 0)
        {
            return -1;
        }
        int ExitStatus = 0;
        waitpid(Pid, &ExitStatus, 0);
        if (Output != nullptr)
        {
            *Output = std::move(Collected);
        }
        return WIFEXITED(ExitStatus) ? WEXITSTATUS(ExitStatus) : -1;
    }

    OwnServer::OwnServer()
    {
        // The server says its number once it listens, or ends at once.
        for (int Number = 200; Number < 300 && m_Display.empty(); ++Number)
        {
            const std::string Name = ":" + std::to_string(Number);
            auto Server = std::make_unique<ChildProcess>(
                std::vector<std::string>{"Xvfb", Name, "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
            if (Server->ReadLine() == std::to_string(Number))
            {
                m_Server = std::move(Server);
                m_Display = Name;
            }
        }
    }

    void OwnServer::Kill()
    {
        m_Server->Signal(SIGKILL);
        m_Server->Wait();
    }

    Picture GrabRoot()
    {
        // The XWD format: a big-endian header, a colour table, then the image as the server
        // keeps it.
        std::string Dump;
        Picture Grabbed;
        if (RunTool({"xwd", "-root", "-silent"}, &Dump) != 0 || Dump.size() < 100)
        {
            ADD_FAILURE() << "xwd -root did not grab the screen";
            return Grabbed;
        }
        const auto* Bytes = reinterpret_cast<const unsigned char*>(Dump.data());
        auto Field = [Bytes](size_t Index) { return BigEndian32(Bytes + 4 * Index); };
        const uint32_t HeaderSize = Field(0);
        const uint32_t Width = Field(4);
        const uint32_t Height = Field(5);
        const uint32_t ByteOrder = Field(7); // 0 least significant byte first
        const uint32_t BitsPerPixel = Field(11);
        const uint32_t BytesPerLine = Field(12);
        const uint32_t Colours = Field(19);
        const size_t Data = HeaderSize + static_cast<size_t>(Colours) * 12;
        if (BitsPerPixel != 32 || Dump.size() < Data + static_cast<size_t>(BytesPerLine) * Height)
        {
            ADD_FAILURE() << "xwd gave an image of " << BitsPerPixel << " bits a pixel, or a short one";
            return Grabbed;
        }
        Grabbed.Width = Width;
        Grabbed.Height = Height;
        Grabbed.Pixels.resize(static_cast<size_t>(Width) * Height);
        for (uint32_t Y = 0; Y < Height; ++Y)
        {
            for (uint32_t X = 0; X < Width; ++X)
            {
                const unsigned char* Pixel = Bytes + Data + static_cast<size_t>(Y) * BytesPerLine + 4 * X;
                const uint32_t Value = ByteOrder == 0
                                           ? (static_cast<uint32_t>(Pixel[3]) << 24) | (static_cast<uint32_t>(Pixel[2]) << 16) |
                                                 (static_cast<uint32_t>(Pixel[1]) << 8) | Pixel[0]
                                           : BigEndian32(Pixel);
                Grabbed.Pixels[static_cast<size_t>(Y) * Width + X] = Value | 0xFF000000u;
            }
        }
        return Grabbed;
    }

    void FrameCollector::OnFrameReady(Standin::Desktop::FrameSource& Source)
    {
        UINT Width = 0;
        UINT Height = 0;
        {
            std::lock_guard Lock(m_Lock);
            Width = m_Width;
            Height = m_Height;
        }
        CapturedFrame Frame{Standin::Desktop::CaptureOutcome::TemporaryError, {}, {Width, Height, {}}};
        // Filled with a value no capture writes, so that a pixel left alone shows.
        Frame.Image.Pixels.assign(static_cast<size_t>(Width) * Height, 0x12345678u);
        Frame.Outcome = Source.Capture({reinterpret_cast<BYTE*>(Frame.Image.Pixels.data()), Width * 4, Width, Height}, Frame.Content);
        {
            std::lock_guard Lock(m_Lock);
            m_Frames.push_back(std::move(Frame));
        }
        m_Arrived.notify_all();
    }

    void FrameCollector::Resize(UINT Width, UINT Height)
    {
        std::lock_guard Lock(m_Lock);
        m_Width = Width;
        m_Height = Height;
    }

    std::optional<CapturedFrame> FrameCollector::WaitForFrame(size_t Count, std::chrono::milliseconds Timeout)
    {
        std::unique_lock Lock(m_Lock);
        if (!m_Arrived.wait_for(Lock, Timeout, [&] { return m_Frames.size() > Count; }))
        {
            return std::nullopt;
        }
        return m_Frames[Count];
    }

    size_t FrameCollector::Count()
    {
        std::lock_guard Lock(m_Lock);
        return m_Frames.size();
    }

    std::string CompareWithPattern(const Picture& Image, UINT Width, UINT Height, uint32_t Seed, uint32_t Frame)
    {
        for (UINT Y = 0; Y < Height; ++Y)
        {
            for (UINT X = 0; X < Width; ++X)
            {
                const UINT32 Expected = TestPattern::Pixel(Seed, Frame, static_cast<int>(X), static_cast<int>(Y)) | 0xFF000000u;
                if (Image.At(X, Y) != Expected)
                {
                    char Text[160];
                    std::snprintf(Text, sizeof(Text), "pixel (%u, %u) is 0x%08X, the window's frame %u has 0x%08X there", X, Y,
                                  Image.At(X, Y), Frame, Expected);
                    return Text;
                }
            }
        }
        return {};
    }

    std::string CompareWithPicture(const Picture& Image, const Picture& Reference, UINT Left, UINT Top)
    {
        for (UINT Y = 0; Y < Image.Height; ++Y)
        {
            for (UINT X = 0; X < Image.Width; ++X)
            {
                if (Image.At(X, Y) != Reference.At(Left + X, Top + Y))
                {
                    char Text[160];
                    std::snprintf(Text, sizeof(Text), "pixel (%u, %u) is 0x%08X, the screen has 0x%08X at (%u, %u)", X, Y,
                                  Image.At(X, Y), Reference.At(Left + X, Top + Y), Left + X, Top + Y);
                    return Text;
                }
            }
        }
        return {};
    }

    bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout)
    {
        Display* Server = XOpenDisplay(nullptr);
        if (Server != nullptr)
        {
            XSelectInput(Server, DefaultRootWindow(Server), PropertyChangeMask);
            XFlush(Server);
        }
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        bool Held = Condition();
        while (!Held && std::chrono::steady_clock::now() < Deadline)
        {
            if (Server != nullptr)
            {
                pollfd Wait = {ConnectionNumber(Server), POLLIN, 0};
                poll(&Wait, 1, 50);
                while (XPending(Server) > 0)
                {
                    XEvent Event;
                    XNextEvent(Server, &Event);
                }
            }
            else
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            Held = Condition();
        }
        if (Server != nullptr)
        {
            XCloseDisplay(Server);
        }
        return Held;
    }

    std::vector<HWND> WindowsOfProcess(DWORD ProcessId)
    {
        struct Search
        {
            DWORD ProcessId;
            std::vector<HWND> Found;
        } State{ProcessId, {}};
        EnumWindows(
            [](HWND Window, LPARAM Data) -> BOOL {
                auto& Looking = *reinterpret_cast<Search*>(Data);
                DWORD Owner = 0;
                GetWindowThreadProcessId(Window, &Owner);
                if (Owner == Looking.ProcessId && IsWindowVisible(Window))
                {
                    Looking.Found.push_back(Window);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&State));
        return State.Found;
    }
} // namespace X11Tests
