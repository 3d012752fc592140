// The built Corvisto on the X11 desktop, run as a user runs it: the files it writes match
// the screen, covered windows and xterms, continuous mode driven by Scroll Lock, SIGINT.
#include "x11_test_support.h"

#include "PngFile.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

namespace
{
    using namespace X11Tests;
    namespace fs = std::filesystem;

    // A copy of the tool in a directory of its own: it writes its files next to itself.
    class CorvistoOnX11 : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // mkdtemp writes the final name over the X characters, so this has to be a writable
            // array and not a pointer to a literal.
            char Template[] = "/tmp/corvisto-e2e.XXXXXX";
            ASSERT_NE(mkdtemp(Template), nullptr);
            m_Directory = Template;
            m_Executable = m_Directory + "/Corvisto";
            // The copy keeps the permissions of the built file and so can be executed. Each test
            // has its own directory, so the files one test finds are never left over from another.
            fs::copy_file(CORVISTO_EXECUTABLE, m_Executable);
        }

        void TearDown() override
        {
            // With an error code the removal reports problems without throwing, so a failed
            // cleanup does not turn into a test failure.
            std::error_code Ignored;
            fs::remove_all(m_Directory, Ignored);
        }

        std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& Arguments)
        {
            std::vector<std::string> Command = {m_Executable};
            Command.insert(Command.end(), Arguments.begin(), Arguments.end());
            return std::make_unique<ChildProcess>(Command);
        }

        // Reads the tool's lines until it ends, the banner left out.
        static std::vector<std::string> LinesAfterBanner(ChildProcess& Tool)
        {
            std::vector<std::string> Lines;
            bool BannerDone = false;
            // The banner ends with a line "--". The flag is set after the line has been handled,
            // so that line is left out as well, while a second "--" further down would be kept.
            // Output without such a line gives an empty list.
            while (std::optional<std::string> Line = Tool.ReadLine())
            {
                if (BannerDone)
                {
                    Lines.push_back(*Line);
                }
                BannerDone = BannerDone || *Line == "--";
            }
            return Lines;
        }

        struct Result
        {
            int ExitStatus;
            std::vector<std::string> Lines;
        };

        Result Run(const std::vector<std::string>& Arguments)
        {
            std::unique_ptr<ChildProcess> Tool = Start(Arguments);
            // The output is read to its end before Wait, so the tool is not waited for while lines
            // it still has to print go unread.
            std::vector<std::string> Lines = LinesAfterBanner(*Tool);
            return {Tool->Wait(), std::move(Lines)};
        }

        std::set<std::string> Written() const
        {
            std::set<std::string> Names;
            for (const fs::directory_entry& Entry : fs::directory_iterator(m_Directory))
            {
                // The directory also holds the copied executable, so only PNG files count as
                // output.
                if (Entry.path().extension() == ".png")
                {
                    Names.insert(Entry.path().filename().string());
                }
            }
            return Names;
        }

        // The PNG as a picture of 0xAARRGGBB pixels.
        Picture Read(const std::string& Name) const
        {
            const PngImage Image = ReadPng(m_Directory + "/" + Name);
            EXPECT_EQ(Image.Error, "") << Name;
            Picture Decoded{Image.Width, Image.Height, {}};
            for (size_t Index = 0; Index + 3 < Image.Rgba.size(); Index += 4)
            {
                // The file's bytes come as red, green, blue, alpha: 10 20 30 FF in hexadecimal
                // becomes 0xFF102030. The widening matters for alpha, because 0xFF shifted left by
                // 24 does not fit into an int.
                Decoded.Pixels.push_back(static_cast<UINT32>(Image.Rgba[Index + 3]) << 24 | static_cast<UINT32>(Image.Rgba[Index]) << 16 |
                                         static_cast<UINT32>(Image.Rgba[Index + 1]) << 8 | Image.Rgba[Index + 2]);
            }
            return Decoded;
        }

        std::string m_Directory;
        std::string m_Executable;
    };

    // Gives the form the tool uses for handles in its file names: a handle of 0x2A becomes
    // 0x0000002A. Only the low 32 bits are kept, so the text is at most ten characters.
    std::string Hex8(UINT_PTR Value)
    {
        char Text[16];
        std::snprintf(Text, sizeof(Text), "0x%08X", static_cast<unsigned>(Value & 0xFFFFFFFFu));
        return Text;
    }

    // Pads to at least six digits, as in the tool's lines and file names: 4321 becomes 004321. A
    // longer number is not cut.
    std::string Decimal6(pid_t Pid)
    {
        char Text[16];
        std::snprintf(Text, sizeof(Text), "%06d", static_cast<int>(Pid));
        return Text;
    }

    SIZE SizeOf(HWND Window)
    {
        const std::optional<Standin::Desktop::WindowInfo> Info = Standin::Desktop::Backend().Window(Window);
        return Info ? SIZE{Info->Bounds.right - Info->Bounds.left, Info->Bounds.bottom - Info->Bounds.top} : SIZE{0, 0};
    }

    // Waits until the process has exactly one window. Found is set anew on each try, so both no
    // window and several windows end in a null handle, which callers have to check.
    HWND OnlyWindowOf(const ChildProcess& Process)
    {
        HWND Found = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            const std::vector<HWND> Windows = WindowsOfProcess(static_cast<DWORD>(Process.Pid()));
            Found = Windows.size() == 1 ? Windows.front() : nullptr;
            return Found != nullptr;
        })) << "process " << Process.Pid() << " shows one window";
        return Found;
    }

    TEST_F(CorvistoOnX11, MonitorCaptureMatchesAnIndependentGrabOfTheScreen)
    {
        TestWindow Left(21, 200, 150, 600, 400);
        // Column 2200 lies on the second monitor, 2200 - 1920 = 280 columns from its left edge, so
        // the two captures show different windows.
        TestWindow Right(22, 2200, 300, 500, 500);
        struct Case
        {
            const char* Index;
            UINT Left;
        };
        for (const Case& Monitor : {Case{"0", 0}, Case{"1", 1920}})
        {
            // The local variable Run hides the member function of the same name even within its
            // own initializer, so the call needs this->.
            const Result Run = this->Run({"-Monitor", Monitor.Index});
            ASSERT_EQ(Run.ExitStatus, 0);
            ASSERT_EQ(Run.Lines.size(), 1u);
            // Searching backwards from position 0 can only match at the start, so this tests the
            // beginning of the line; the handle after it varies.
            EXPECT_EQ(Run.Lines[0].rfind("Trying to capture monitor 0x", 0), 0u) << Run.Lines[0];
            const std::set<std::string> Files = Written();
            ASSERT_EQ(Files.size(), 1u);
            const Picture Image = Read(*Files.begin());
            ASSERT_EQ(Image.Width, 1920u);
            ASSERT_EQ(Image.Height, 1080u);
            // Nothing moves on the screen: the grab shows what the capture showed.
            EXPECT_EQ(CompareWithPicture(Image, GrabRoot(), Monitor.Left, 0), "") << "monitor " << Monitor.Index;
            // Removed so that the next round again finds exactly one file and cannot read this one
            // by mistake.
            fs::remove(m_Directory + "/" + *Files.begin());
        }
    }

    TEST_F(CorvistoOnX11, WindowCaptureOfACoveredWindowShowsItsOwnContent)
    {
        TestWindow Covered(23, 100, 100, 640, 480);
        // The cover is asked for over columns 300 to 740 and rows 200 to 580 of the other window,
        // so a picture taken from the screen would not match the pattern below.
        TestWindow Cover(24, 300, 200, 640, 480);
        const std::string Handle = Hex8(reinterpret_cast<UINT_PTR>(Covered.Handle()));
        const Result Run = this->Run({"-Window", Handle});
        ASSERT_EQ(Run.ExitStatus, 0);
        ASSERT_EQ(Run.Lines.size(), 1u);
        EXPECT_NE(Run.Lines[0].find(", Corvisto Test Window"), std::string::npos) << Run.Lines[0];
        // The whole set is compared, so an additional PNG fails the test just as a missing one
        // does.
        EXPECT_EQ(Written(), std::set<std::string>{"Window-" + Handle + ".png"});
        const Picture Image = Read("Window-" + Handle + ".png");
        ASSERT_EQ(Image.Width, 640u);
        ASSERT_EQ(Image.Height, 480u);
        EXPECT_EQ(CompareWithPattern(Image, 640, 480, Covered.Seed(), 0), "");
    }

    TEST_F(CorvistoOnX11, ProcessByIdentifierCapturesTheXtermWindow)
    {
        // The sleep keeps the terminal's window open long after the test needs it, without a shell
        // that could change the title.
        ChildProcess Xterm({"xterm", "-T", "Corvisto By Identifier", "-geometry", "70x20+100+100", "-e", "sleep", "600"}, false);
        const HWND Window = OnlyWindowOf(Xterm);
        ASSERT_NE(Window, nullptr);
        const Result Run = this->Run({"-Process", std::to_string(Xterm.Pid())});
        ASSERT_EQ(Run.ExitStatus, 0);
        ASSERT_GE(Run.Lines.size(), 2u);
        EXPECT_EQ(Run.Lines[0], "Found 1 windows for process " + Decimal6(Xterm.Pid()));
        EXPECT_NE(Run.Lines[1].find(", Corvisto By Identifier"), std::string::npos) << Run.Lines[1];
        // The name is built from the process number and the window handle, both padded, so it can
        // be predicted before the file is looked for.
        const std::string Name = "Process-" + Decimal6(Xterm.Pid()) + "-Window-" + Hex8(reinterpret_cast<UINT_PTR>(Window)) + ".png";
        ASSERT_EQ(Written(), std::set<std::string>{Name});
        const Picture Image = Read(Name);
        // Terminal content has no known pattern to compare with, so the size reported for the
        // window is the measure here.
        EXPECT_EQ(static_cast<LONG>(Image.Width), SizeOf(Window).cx);
        EXPECT_EQ(static_cast<LONG>(Image.Height), SizeOf(Window).cy);
    }

    TEST_F(CorvistoOnX11, ProcessByNameCapturesEveryXterm)
    {
        ChildProcess First({"xterm", "-T", "Corvisto First", "-geometry", "50x10+50+50", "-e", "sleep", "600"}, false);
        ChildProcess Second({"xterm", "-T", "Corvisto Second", "-geometry", "50x10+900+50", "-e", "sleep", "600"}, false);
        const HWND FirstWindow = OnlyWindowOf(First);
        const HWND SecondWindow = OnlyWindowOf(Second);
        ASSERT_TRUE(FirstWindow && SecondWindow);
        const Result Run = this->Run({"-Process", "xterm"});
        ASSERT_EQ(Run.ExitStatus, 0);
        // Other xterms on this machine are found too, without windows on this display.
        for (const ChildProcess* Xterm : {&First, &Second})
        {
            // The space and the quotation mark after the number belong to the prefix, so a process
            // whose longer number merely starts with the same digits does not match.
            const auto Found = std::find_if(Run.Lines.begin(), Run.Lines.end(), [&](const std::string& Line) {
                return Line.rfind("Found process " + Decimal6(Xterm->Pid()) + " \"", 0) == 0;
            });
            ASSERT_NE(Found, Run.Lines.end()) << "xterm " << Xterm->Pid() << " is found by name";
            EXPECT_NE(Found->find("/xterm\""), std::string::npos) << *Found;
            // The count of windows is expected on the line right after. This makes sure that there
            // is such a line before it is read.
            ASSERT_NE(Found + 1, Run.Lines.end());
            EXPECT_EQ(*(Found + 1), "Found 1 windows for process " + Decimal6(Xterm->Pid()));
        }
        const std::set<std::string> Expected = {
            "Process-" + Decimal6(First.Pid()) + "-Window-" + Hex8(reinterpret_cast<UINT_PTR>(FirstWindow)) + ".png",
            "Process-" + Decimal6(Second.Pid()) + "-Window-" + Hex8(reinterpret_cast<UINT_PTR>(SecondWindow)) + ".png",
        };
        const std::set<std::string> Files = Written();
        // Only the presence of the two expected files is checked; further files do not fail the
        // test.
        for (const std::string& Name : Expected)
        {
            EXPECT_EQ(Files.count(Name), 1u) << Name << " is written";
        }
    }

    TEST_F(CorvistoOnX11, ContinuousModeWritesFramesWhileScrollLockIsOnAndSigintStopsIt)
    {
        TestWindow Window(25, 100, 100, 320, 240);
        const std::string Handle = Hex8(reinterpret_cast<UINT_PTR>(Window.Handle()));
        // The low bit of the key state is the toggle. The key press below flips it, so the test
        // only works from a known starting state.
        ASSERT_FALSE(GetKeyState(VK_SCROLL) & 1) << "a fresh server starts with Scroll Lock off";
        // Started without waiting for its end, because the test has to act while the tool runs.
        std::unique_ptr<ChildProcess> Tool = Start({"-Window", Handle, "-Continuous"});
        std::vector<std::string> Lines;
        // Reads up to the prompt and no further: another read would block, as the tool prints
        // nothing more until something happens. If the tool ends early, the check of the last line
        // fails.
        while (std::optional<std::string> Line = Tool->ReadLine())
        {
            Lines.push_back(*Line);
            if (Line->find("press Control-Break to stop...") != std::string::npos)
            {
                break;
            }
        }
        ASSERT_FALSE(Lines.empty());
        ASSERT_EQ(Lines.back(), "Keep Scroll Lock on to write frames to disk, press Control-Break to stop...");
        auto FileCountReaches = [&](size_t Count) { return WaitUntil([&] { return Written().size() >= Count; }); };

        EXPECT_EQ(Window.Command("frame"), "frame 1");
        // The wait is meant to run out: frame 1 was painted with Scroll Lock off, so no file may
        // appear within 600 ms.
        EXPECT_FALSE(WaitUntil([&] { return !Written().empty(); }, std::chrono::milliseconds(600))) << "Scroll Lock is off";
        ASSERT_EQ(RunTool({"xdotool", "key", "Scroll_Lock"}), 0);
        // The key press takes effect some time after xdotool has ended. Painting before the toggle
        // is on could lose frame 2 and shift the numbers checked at the end.
        ASSERT_TRUE(WaitUntil([] { return (GetKeyState(VK_SCROLL) & 1) != 0; }));
        EXPECT_EQ(Window.Command("frame"), "frame 2");
        // Frame 3 is painted only after the file for frame 2 exists; painted at once, the two
        // could arrive as one frame and leave a single file.
        ASSERT_TRUE(FileCountReaches(1)) << "a new frame with Scroll Lock on is written";
        EXPECT_EQ(Window.Command("frame"), "frame 3");
        ASSERT_TRUE(FileCountReaches(2));
        ASSERT_EQ(RunTool({"xdotool", "key", "Scroll_Lock"}), 0);
        ASSERT_TRUE(WaitUntil([] { return (GetKeyState(VK_SCROLL) & 1) == 0; }));
        EXPECT_EQ(Window.Command("frame"), "frame 4");
        EXPECT_FALSE(WaitUntil([&] { return Written().size() > 2; }, std::chrono::milliseconds(600)))
            << "nothing is written once Scroll Lock is off again";

        Tool->Signal(SIGINT);
        std::vector<std::string> Rest;
        // Reads until the output ends, so the stop message is found wherever it stands among the
        // last lines.
        while (std::optional<std::string> Line = Tool->ReadLine())
        {
            Rest.push_back(*Line);
        }
        EXPECT_EQ(Tool->Wait(), 0) << "Control-C ends the run";
        EXPECT_NE(std::find(Rest.begin(), Rest.end(), "Stopping: CTRL_C_EVENT"), Rest.end());
        const std::set<std::string> Files = Written();
        ASSERT_EQ(Files.size(), 2u);
        // File numbers start at 0 with the first written frame, not with the first painted one.
        // Frame 1 was painted while Scroll Lock was off, so file 00000 shows pattern 2 and file
        // 00001 shows pattern 3.
        uint32_t Frame = 2;
        for (const std::string& Name : {"Window-" + Handle + "-Frame-00000.png", "Window-" + Handle + "-Frame-00001.png"})
        {
            ASSERT_EQ(Files.count(Name), 1u) << Name;
            const Picture Image = Read(Name);
            ASSERT_EQ(Image.Width, 320u);
            EXPECT_EQ(CompareWithPattern(Image, 320, 240, Window.Seed(), Frame++), "") << Name;
        }
    }
} // namespace

namespace
{
    // The frame scene (FrameScene.cpp): numbered frames 60 times a second, each with its
    // marker colour in the top left and the bottom left corner.
    class FrameScene
    {
    public:
        FrameScene(const std::string& Geometry, bool Managed)
            : m_Process(Managed ? std::vector<std::string>{FRAME_SCENE_EXECUTABLE, "--geometry", Geometry, "--managed"}
                                : std::vector<std::string>{FRAME_SCENE_EXECUTABLE, "--geometry", Geometry})
        {
            // Blocks until the scene reports itself ready, so a test that has constructed it can
            // start capturing without a wait of its own.
            const std::optional<std::string> Ready = m_Process.ReadLine();
            EXPECT_TRUE(Ready && Ready->rfind("ready 0x", 0) == 0) << "the frame scene shows its first frame";
        }

        const ChildProcess& Process() const { return m_Process; }

        // The frame whose marker has this colour; nothing for a colour that is no marker of
        // the first million frames.
        static std::optional<uint32_t> NumberOf(UINT32 Pixel)
        {
            // The inverse of the scene's multiplier modulo 2^24, by Newton's iteration.
            uint32_t Inverse = 0x9E3779B1u;
            // An odd number is its own inverse modulo 8, so the start value is right in 3 bits.
            // Each step doubles that: 6, 12, 24, 48 and so on, which covers the 24 bits needed.
            // Unsigned overflow wraps and is part of the calculation.
            for (int Step = 0; Step < 5; ++Step)
            {
                Inverse *= 2 - 0x9E3779B1u * Inverse;
            }
            // The mask drops alpha before the multiplication and the higher bits after it. Frame 1
            // has the colour 0x3779B1, the multiplier's low 24 bits, and multiplying by the
            // inverse gives 1 again.
            const uint32_t Number = ((Pixel & 0xFFFFFFu) * Inverse) & 0xFFFFFFu;
            // There are 2^24 = 16777216 colours and fewer than a million are accepted, so a pixel
            // that is not a marker is turned away in about 94 of 100 cases.
            return Number > 0 && Number < 1000000 ? std::optional<uint32_t>(Number) : std::nullopt;
        }

    private:
        ChildProcess m_Process;
    };

    class WholeFrames : public CorvistoOnX11
    {
    protected:
        // Runs the tool in continuous mode with Scroll Lock on for a few seconds and ends it
        // with Control-C.
        void CaptureContinuously(const std::vector<std::string>& Arguments)
        {
            std::vector<std::string> Command = Arguments;
            Command.push_back("-Continuous");
            std::unique_ptr<ChildProcess> Tool = Start(Command);
            bool Prompted = false;
            while (std::optional<std::string> Line = Tool->ReadLine())
            {
                if (Line->find("press Control-Break to stop...") != std::string::npos)
                {
                    Prompted = true;
                    break;
                }
            }
            // A failed ASSERT leaves only this function; the calling test goes on to its file
            // checks, which then fail as well.
            ASSERT_TRUE(Prompted) << "the tool waits for Scroll Lock";
            ASSERT_EQ(RunTool({"xdotool", "key", "Scroll_Lock"}), 0);
            ASSERT_TRUE(WaitUntil([] { return (GetKeyState(VK_SCROLL) & 1) != 0; }));
            // The time in which frames are written. It has to be long enough for the five files
            // with different frames that the check below asks for, hence the factor for slow
            // machines.
            std::this_thread::sleep_for(std::chrono::seconds(3) * TimingSlack);
            Tool->Signal(SIGINT);
            // The remaining lines are read and dropped, so that the tool can finish its output
            // before its exit status is collected.
            while (Tool->ReadLine())
            {
            }
            EXPECT_EQ(Tool->Wait(), 0) << "Control-C ends the run";
        }

        // Every file shows one frame of the scene: its top and bottom markers are the same
        // frame's. The files show the scene moving, so that a still picture cannot pass.
        void ExpectOneMomentInEveryFile(UINT Width, UINT Height)
        {
            const std::set<std::string> Files = Written();
            // With few files or none the loop below would have little to compare and the test
            // would pass without showing anything.
            ASSERT_GE(Files.size(), 5u) << "frames are written while Scroll Lock is on";
            std::set<uint32_t> Shown;
            size_t Torn = 0;
            for (const std::string& Name : Files)
            {
                const Picture Image = Read(Name);
                ASSERT_EQ(Image.Width, Width) << Name;
                ASSERT_EQ(Image.Height, Height) << Name;
                const std::optional<uint32_t> Top = FrameScene::NumberOf(Image.At(4, 4));
                // Four pixels inside the corner, as at the top: for a height of 1080 this is row
                // 1075. The two markers lie at opposite ends of the picture, so a change of frame
                // anywhere between them shows.
                const std::optional<uint32_t> Bottom = FrameScene::NumberOf(Image.At(4, Height - 5));
                ASSERT_TRUE(Top && Bottom) << Name << " shows the scene's markers";
                if (*Top != *Bottom)
                {
                    ++Torn;
                    // Records the failure without ending the loop, so every torn file is named and
                    // the total below is complete.
                    ADD_FAILURE() << Name << " joins frame " << *Top << " at the top with frame " << *Bottom << " at the bottom";
                }
                // A set, so several files of the same scene frame count once in the check for
                // movement.
                Shown.insert(*Top);
            }
            EXPECT_EQ(Torn, 0u) << "of " << Files.size() << " files";
            EXPECT_GE(Shown.size(), 5u) << "the files show the scene's frames as they change";
        }
    };

    TEST_F(WholeFrames, EveryContinuousFrameOfAMonitorIsOneMomentOfTheScreen)
    {
        // The scene has the size and place of the first monitor, so its corner markers are also
        // the corners of the captured picture.
        FrameScene Scene("1920x1080+0+0", false);
        CaptureContinuously({"-Monitor", "0"});
        ExpectOneMomentInEveryFile(1920, 1080);
    }

    TEST_F(WholeFrames, ASnapshotOfAChangingMonitorIsOneMomentOfTheScreen)
    {
        // A first frame comes another way than later ones; each snapshot is one.
        FrameScene Scene("1920x1080+0+0", false);
        std::set<uint32_t> Shown;
        // Each round is a complete run of the tool that writes one file. Several are needed
        // because a single run may happen to fall between two changes of the scene.
        for (int Attempt = 0; Attempt < 12; ++Attempt)
        {
            const Result Snapshot = Run({"-Monitor", "0"});
            ASSERT_EQ(Snapshot.ExitStatus, 0);
            const std::set<std::string> Files = Written();
            ASSERT_EQ(Files.size(), 1u);
            const Picture Image = Read(*Files.begin());
            // Deleted as soon as it has been read, so the next run's file is the only one in the
            // directory.
            fs::remove(m_Directory + "/" + *Files.begin());
            ASSERT_EQ(Image.Height, 1080u);
            const std::optional<uint32_t> Top = FrameScene::NumberOf(Image.At(4, 4));
            const std::optional<uint32_t> Bottom = FrameScene::NumberOf(Image.At(4, 1075));
            ASSERT_TRUE(Top && Bottom) << "snapshot " << Attempt << " shows the scene's markers";
            EXPECT_EQ(*Top, *Bottom) << "snapshot " << Attempt << " joins two frames";
            Shown.insert(*Top);
        }
        // Two different numbers among the twelve are enough to show that the scene was running; a
        // still picture would pass the comparison of markers every time.
        EXPECT_GE(Shown.size(), 2u) << "the scene moved between the runs";
    }

    TEST_F(WholeFrames, EveryContinuousFrameOfAWindowIsOneMomentOfItsContent)
    {
        FrameScene Scene("1280x720+100+100", true);
        // Looked up by process because the scene's window was made by another program and only its
        // handle can be given to the tool.
        const HWND Window = OnlyWindowOf(Scene.Process());
        CaptureContinuously({"-Window", Hex8(reinterpret_cast<UINT_PTR>(Window))});
        ExpectOneMomentInEveryFile(1280, 720);
    }
} // namespace
