// Recordings of the virtual desktop with the virtual loopback endpoint, as a user makes them:
// -Video until a stop signal, and the MP4 file that ffprobe and ffmpeg read back.
#include "RunCorvisto.h"
#include "VirtualPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    std::string RunCommand(const std::string& Command)
    {
        std::string Output;
        if (FILE* Pipe = popen(Command.c_str(), "r"))
        {
            char Buffer[4096];
            while (size_t Count = fread(Buffer, 1, sizeof Buffer, Pipe))
                Output.append(Buffer, Count);
            pclose(Pipe);
        }
        return Output;
    }

    bool HaveFfprobe()
    {
        return !RunCommand("command -v ffprobe && command -v ffmpeg").empty();
    }

    // One stream's entries as ffprobe reports them ("codec_name" -> "h264").
    using StreamInfo = std::map<std::string, std::string>;

    std::vector<StreamInfo> ProbeStreams(const std::string& Path)
    {
        const std::string Output = RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,"
                                              "field_order,sample_rate,channels,start_time,duration -of default=nw=0 '" +
                                              Path + "' 2>&1");
        std::vector<StreamInfo> Streams;
        size_t At = 0;
        while (At < Output.size())
        {
            const size_t End = Output.find('\n', At);
            const std::string Line = Output.substr(At, End == std::string::npos ? std::string::npos : End - At);
            At = End == std::string::npos ? Output.size() : End + 1;
            if (Line == "[STREAM]")
                Streams.emplace_back();
            else if (const size_t Equal = Line.find('='); Equal != std::string::npos && !Streams.empty())
                Streams.back()[Line.substr(0, Equal)] = Line.substr(Equal + 1);
        }
        return Streams;
    }


    // The format's entries as ffprobe reports them ("duration", "bit_rate").
    std::map<std::string, std::string> ProbeFormat(const std::string& Path)
    {
        const std::string Output = RunCommand("ffprobe -v error -show_entries format=duration,bit_rate,size -of default=nw=1 '" + Path + "' 2>&1");
        std::map<std::string, std::string> Format;
        size_t At = 0;
        while (At < Output.size())
        {
            const size_t End = std::min(Output.find('\n', At), Output.size());
            const std::string Line = Output.substr(At, End - At);
            if (const size_t Equal = Line.find('='); Equal != std::string::npos)
                Format[Line.substr(0, Equal)] = Line.substr(Equal + 1);
            At = End + 1;
        }
        return Format;
    }

    double Number(const std::map<std::string, std::string>& Entries, const std::string& Key)
    {
        const auto Entry = Entries.find(Key);
        return Entry == Entries.end() || Entry->second.empty() || Entry->second == "N/A" ? -1.0 : std::stod(Entry->second);
    }

    StreamInfo StreamOfType(const std::vector<StreamInfo>& Streams, const std::string& Type)
    {
        for (const StreamInfo& Stream : Streams)
            if (Stream.count("codec_type") && Stream.at("codec_type") == Type)
                return Stream;
        return {};
    }

    std::string ReadCommand(const std::string& Command)
    {
        return RunCommand(Command + " 2>/dev/null");
    }

    // The timing bounds hold for a plain build; a sanitized one runs several times slower and
    // gets twice the slack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double TimingSlack = 2;
#else
    constexpr double TimingSlack = 1;
#endif

    constexpr int FrameWidth = 1920;
    constexpr int FrameHeight = 1080;

    // The luma planes of video frames First to First + Count - 1, as the decoder gives them.
    std::vector<std::vector<uint8_t>> DecodeLuma(const std::string& Path, int First, int Count)
    {
        const std::string Raw = ReadCommand("ffmpeg -v error -i '" + Path + "' -vf 'select=between(n\\," + std::to_string(First) + "\\," +
                                            std::to_string(First + Count - 1) + ")' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
        const size_t FrameSize = size_t(FrameWidth) * FrameHeight * 3 / 2;
        std::vector<std::vector<uint8_t>> Frames;
        for (size_t At = 0; At + FrameSize <= Raw.size(); At += FrameSize)
            Frames.emplace_back(Raw.begin() + At, Raw.begin() + At + size_t(FrameWidth) * FrameHeight);
        return Frames;
    }

    // BT.709 limited-range luma of a 0xAARRGGBB pixel, as the recording's NV12 frames carry it.
    double Luma(uint32_t Pixel)
    {
        const double Red = (Pixel >> 16) & 0xFF, Green = (Pixel >> 8) & 0xFF, Blue = Pixel & 0xFF;
        return 16.0 + (0.2126 * Red + 0.7152 * Green + 0.0722 * Blue) * 219.0 / 255.0;
    }

    // The picture's luma stretched over the whole frame (the video processor maps the content
    // onto the 1920x1080 frame), sampled bilinearly at the output pixels' centres.
    std::vector<double> ExpectedLuma(const VirtualPicture& Picture, PictureRectangle Area = {0, 0, FrameWidth, FrameHeight})
    {
        std::vector<double> Source(Picture.Pixels.size());
        for (size_t Index = 0; Index < Source.size(); ++Index)
            Source[Index] = Luma(Picture.Pixels[Index]);
        if (Picture.Width == FrameWidth && Picture.Height == FrameHeight)
            return Source;
        std::vector<double> Frame(size_t(FrameWidth) * FrameHeight);
        const double ScaleX = double(Picture.Width) / FrameWidth, ScaleY = double(Picture.Height) / FrameHeight;
        for (int Y = Area.Top; Y < Area.Bottom; ++Y)
        {
            const double SourceY = std::clamp((Y + 0.5) * ScaleY - 0.5, 0.0, Picture.Height - 1.0);
            const int Y0 = int(SourceY), Y1 = std::min(Y0 + 1, Picture.Height - 1);
            const double FractionY = SourceY - Y0;
            for (int X = Area.Left; X < Area.Right; ++X)
            {
                const double SourceX = std::clamp((X + 0.5) * ScaleX - 0.5, 0.0, Picture.Width - 1.0);
                const int X0 = int(SourceX), X1 = std::min(X0 + 1, Picture.Width - 1);
                const double FractionX = SourceX - X0;
                const auto At = [&](int Column, int Row) { return Source[size_t(Row) * Picture.Width + Column]; };
                const double Top = At(X0, Y0) * (1 - FractionX) + At(X1, Y0) * FractionX;
                const double Bottom = At(X0, Y1) * (1 - FractionX) + At(X1, Y1) * FractionX;
                Frame[size_t(Y) * FrameWidth + X] = Top * (1 - FractionY) + Bottom * FractionY;
            }
        }
        return Frame;
    }

    // PSNR of the decoded luma against the expected one over a rectangle of the frame.
    double Psnr(const std::vector<uint8_t>& Decoded, const std::vector<double>& Expected, PictureRectangle Area)
    {
        double Sum = 0;
        for (int Y = Area.Top; Y < Area.Bottom; ++Y)
            for (int X = Area.Left; X < Area.Right; ++X)
            {
                const size_t Index = size_t(Y) * FrameWidth + X;
                const double Difference = Decoded[Index] - Expected[Index];
                Sum += Difference * Difference;
            }
        const double Mean = Sum / (double(Area.Right - Area.Left) * (Area.Bottom - Area.Top));
        return Mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / Mean);
    }

    // The sound of the file as one channel of 48 kHz samples.
    std::vector<float> DecodeSound(const std::string& Path)
    {
        const std::string Raw = ReadCommand("ffmpeg -v error -i '" + Path + "' -vn -ac 1 -ar 48000 -f f32le -");
        std::vector<float> Samples(Raw.size() / sizeof(float));
        std::memcpy(Samples.data(), Raw.data(), Samples.size() * sizeof(float));
        return Samples;
    }

    // The presentation time of the first sample DecodeSound gives. ffmpeg leaves a fragmented
    // file's edit list unapplied when it decodes: the sound starts with the AAC encoder's
    // priming frame, which lies before the start of the presentation.
    double DecodedSoundStart(const std::string& Path)
    {
        return std::stod(ReadCommand("ffprobe -v error -select_streams a -read_intervals %+#1 -show_entries frame=pts_time -of csv=p=0 '" +
                                     Path + "'"));
    }

    // The amplitude of the Frequency component of Count samples (Goertzel).
    double Amplitude(const float* Samples, size_t Count, double Frequency)
    {
        const double Coefficient = 2 * std::cos(2 * M_PI * Frequency / 48000);
        double Previous = 0, BeforePrevious = 0;
        for (size_t Index = 0; Index < Count; ++Index)
        {
            const double Current = Samples[Index] + Coefficient * Previous - BeforePrevious;
            BeforePrevious = Previous;
            Previous = Current;
        }
        const double Power = Previous * Previous + BeforePrevious * BeforePrevious - Coefficient * Previous * BeforePrevious;
        return 2 * std::sqrt(std::max(Power, 0.0)) / Count;
    }

    class Recording : public ::testing::Test
    {
    protected:
        // Records monitor Monitor until Signal is sent, Seconds after capture began.
        CorvistoRun Record(const std::string& Monitor, int Signal, int Seconds = 3, std::vector<std::string> Environment = {},
                           unsigned long FileSizeLimit = 0)
        {
            CorvistoOptions Options;
            Options.Executable = m_Copy.Executable();
            Options.Environment = {"CORVISTO_DESKTOP=virtual", "CORVISTO_AUDIO=virtual"};
            Options.Environment.insert(Options.Environment.end(), Environment.begin(), Environment.end());
            Options.Timeout = std::chrono::seconds(60);
            Options.FileSizeLimit = FileSizeLimit;
            Options.WhileRunning = [Signal, Seconds](CorvistoProcess& Process) {
                if (Process.WaitForOutput("Trying to capture monitor"))
                {
                    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
                    Process.SendSignal(Signal);
                }
            };
            return RunCorvisto({"-Video", "-Monitor", Monitor}, Options);
        }

        std::vector<std::string> Recordings() const
        {
            std::vector<std::string> Paths;
            for (const auto& Entry : fs::directory_iterator(m_Copy.Directory()))
                if (Entry.path().extension() == ".mp4")
                    Paths.push_back(Entry.path().string());
            return Paths;
        }

        CorvistoCopy m_Copy;
    };
} // namespace

TEST_F(Recording, AMonitorIsRecordedAsH264AndAacInAPlayableMp4)
{
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // Monitor 1 of the virtual desktop is 1280x720: the recording is 1920x1080 whatever it shows.
    const CorvistoRun Run = Record("1", SIGINT, 4);
    ASSERT_FALSE(Run.TimedOut) << Run.Output;
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Output << Run.Error;
    const std::vector<std::string> Files = Recordings();
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_EQ(fs::path(Files[0]).filename().string().rfind("Monitor-0x", 0), 0u) << Files[0];

    const std::vector<StreamInfo> Streams = ProbeStreams(Files[0]);
    ASSERT_EQ(Streams.size(), 2u) << RunCommand("ffprobe -hide_banner '" + Files[0] + "' 2>&1");
    StreamInfo Video = Streams[0], Audio = Streams[1];
    if (Video["codec_type"] != "video")
        std::swap(Video, Audio);
    EXPECT_EQ(Video["codec_name"], "h264");
    EXPECT_EQ(Video["width"], "1920");
    EXPECT_EQ(Video["height"], "1080");
    EXPECT_EQ(Video["r_frame_rate"], "60/1");
    EXPECT_EQ(Video["field_order"], "progressive");
    EXPECT_EQ(Audio["codec_name"], "aac");
    EXPECT_EQ(Audio["sample_rate"], "48000");
    EXPECT_EQ(Audio["channels"], "2");
    // About as long as the run recorded, and sound and picture start together. A sanitized
    // build runs too slowly to read the sound in time, and the endpoint drops what overflows
    // its buffer as a device does (under load, even the first second of it): only a plain
    // build's sound lasts as long as its picture and starts with it.
    const double VideoDuration = std::stod(Video["duration"]);
    EXPECT_GT(VideoDuration, 2.5);
    EXPECT_LT(VideoDuration, 8.0);
    if (TimingSlack == 1)
    {
        EXPECT_NEAR(std::stod(Audio["duration"]), VideoDuration, 0.2);
        // The AAC encoder's priming frame lies before the start and is cut by the edit list.
        double AudioStart = std::stod(Audio["start_time"]);
        if (AudioStart < 0)
            AudioStart += 1024.0 / 48000;
        EXPECT_NEAR(AudioStart, std::stod(Video["start_time"]), 1.0 / 60);
    }

    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Files[0] + "' -f null - 2>&1"), "") << "the file decodes without an error";
}

TEST_F(Recording, EachStopSignalEndsTheRecordingWithACompleteFile)
{
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    for (const int Signal : {SIGTERM, SIGQUIT})
    {
        for (const std::string& File : Recordings())
            fs::remove(File);
        const CorvistoRun Run = Record("0", Signal, 2);
        ASSERT_FALSE(Run.TimedOut) << "signal " << Signal << ": " << Run.Output;
        EXPECT_EQ(Run.ExitStatus, 0) << "signal " << Signal << ": " << Run.Output;
        const std::vector<std::string> Files = Recordings();
        ASSERT_EQ(Files.size(), 1u) << "signal " << Signal;
        EXPECT_EQ(ProbeStreams(Files[0]).size(), 2u) << "signal " << Signal;
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Files[0] + "' -f null - 2>&1"), "") << "signal " << Signal;
    }
}

TEST_F(Recording, AnExistingFileOfTheNameIsReplaced)
{
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // The virtual desktop's first monitor has a fixed handle, and so its file a fixed name.
    const CorvistoRun First = Record("0", SIGINT, 1);
    ASSERT_EQ(First.ExitStatus, 0) << First.Output;
    ASSERT_EQ(Recordings().size(), 1u);
    const std::string Path = Recordings()[0];
    {
        std::ofstream Junk(Path, std::ios::binary | std::ios::trunc);
        Junk << std::string(1 << 20, 'x');
    }
    const CorvistoRun Second = Record("0", SIGINT, 1);
    ASSERT_EQ(Second.ExitStatus, 0) << Second.Output;
    EXPECT_EQ(Recordings().size(), 1u);
    EXPECT_EQ(ProbeStreams(Path).size(), 2u) << "the junk is gone";
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Path + "' -f null - 2>&1"), "");
}

TEST_F(Recording, TenSecondsOfChangingContentLastAsLongAtTheBitRateAndCarryTheTone)
{
    if (TimingSlack != 1)
        GTEST_SKIP() << "the recording's frame rate, timing and size need a plain build; a sanitized one runs several times slower";
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    const CorvistoRun Run = Record("0", SIGINT, 10);
    ASSERT_FALSE(Run.TimedOut) << Run.Output;
    ASSERT_EQ(Run.ExitStatus, 0) << Run.Output << Run.Error;
    ASSERT_EQ(Recordings().size(), 1u);
    const std::string Path = Recordings()[0];
    const std::vector<StreamInfo> Streams = ProbeStreams(Path);
    const StreamInfo Video = StreamOfType(Streams, "video"), Audio = StreamOfType(Streams, "audio");
    const auto Format = ProbeFormat(Path);
    const double Frame = 1.0 / 60;
    // The recording runs from the session's start to the poll after the signal: ten seconds
    // and at most the build and one poll interval more.
    const double Duration = Number(Format, "duration");
    EXPECT_GT(Duration, 9.5);
    EXPECT_LT(Duration, 11.5);
    EXPECT_NEAR(Number(Video, "duration"), Duration, 2 * Frame * TimingSlack) << "the picture lasts as long as the file";
    EXPECT_NEAR(Number(Audio, "duration"), Number(Video, "duration"), 2 * Frame * TimingSlack) << "the sound lasts as long as the picture";
    EXPECT_NEAR(Number(Format, "bit_rate"), 10e6, 2e6) << "the mean bit rate is the encoder's 10 Mb/s";
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Path + "' -f null - 2>&1"), "");

    // The virtual endpoint plays a 1 kHz tone in one half of every second: 10 ms windows hold
    // either the tone (and nothing else) or silence.
    const std::vector<float> Sound = DecodeSound(Path);
    ASSERT_GT(Sound.size(), 9u * 48000);
    const size_t Window = 480;
    size_t Tone = 0, Quiet = 0, Other = 0;
    for (size_t At = 0; At + Window <= Sound.size(); At += Window)
    {
        const double AtTone = Amplitude(&Sound[At], Window, 1000);
        double Energy = 0;
        for (size_t Index = At; Index < At + Window; ++Index)
            Energy += double(Sound[Index]) * Sound[Index];
        const double Rms = std::sqrt(Energy / Window);
        if (Rms < 1e-3)
            ++Quiet;
        else if (AtTone > 0.05 && AtTone > 2 * Amplitude(&Sound[At], Window, 1500) && AtTone > 2 * Amplitude(&Sound[At], Window, 600))
            ++Tone;
        else
            ++Other;
    }
    const size_t Windows = Tone + Quiet + Other;
    EXPECT_NEAR(double(Tone) / Windows, 0.5, 0.06) << Tone << " tone, " << Quiet << " quiet, " << Other << " other windows";
    EXPECT_LT(double(Other) / Windows, 0.05) << "only the edges of the tone are neither";
}

TEST_F(Recording, AScreenThatStopsChangingIsRecordedToTheEndWithItsLastPictureHeld)
{
    if (TimingSlack != 1)
        GTEST_SKIP() << "the recording's timing needs a plain build; a sanitized one runs several times slower";
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // freeze: the virtual desktop's windows stop moving two seconds after it is made, and the
    // capture then has no new frame for the rest of the recording; still: they never move,
    // so the one frame the capture gives comes before the recording has started.
    for (const char* Scene : {"freeze", "still"})
    {
        SCOPED_TRACE(Scene);
        const CorvistoRun Run = Record("0", SIGINT, 5, {std::string("CORVISTO_VIRTUAL_SCENE=") + Scene});
        ASSERT_FALSE(Run.TimedOut) << Run.Output;
        ASSERT_EQ(Run.ExitStatus, 0) << Run.Output << Run.Error;
        ASSERT_EQ(Recordings().size(), 1u);
        const std::string Path = Recordings()[0];
        const std::vector<StreamInfo> Streams = ProbeStreams(Path);
        const double Frame = 1.0 / 60;
        const double Duration = Number(ProbeFormat(Path), "duration");
        EXPECT_GT(Duration, 4.5);
        EXPECT_LT(Duration, 6.5);
        const std::string LastFrame = ReadCommand("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + Path +
                                                  "' | sort -g | tail -1");
        ASSERT_FALSE(LastFrame.empty()) << "the recording has no picture";
        EXPECT_LT(std::stod(LastFrame), Duration - 2) << "the picture stopped changing early in the recording";
        EXPECT_NEAR(Number(StreamOfType(Streams, "video"), "duration"), Duration, 2 * Frame) << "the last picture lasts to the end";
        EXPECT_NEAR(Number(StreamOfType(Streams, "audio"), "duration"), Number(StreamOfType(Streams, "video"), "duration"), 2 * Frame)
            << "the sound and the picture last as long";
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Path + "' -f null - 2>&1"), "");
        fs::remove(Path);
    }
}

TEST_F(Recording, DecodedFramesAreWhatTheMonitorShowedScaledOntoTheFrame)
{
    if (TimingSlack != 1)
        GTEST_SKIP() << "the recording's frame rate, timing and size need a plain build; a sanitized one runs several times slower";
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // Monitor 0 fills the frame as it is; monitor 1 (1280x720) is stretched over it.
    struct Case
    {
        size_t Monitor;
        double MinimumPsnr;
    };
    for (const Case& Check : {Case{0, 35.0}, Case{1, 35.0}})
    {
        for (const std::string& File : Recordings())
            fs::remove(File);
        const CorvistoRun Run = Record(std::to_string(Check.Monitor), SIGINT, 2);
        ASSERT_EQ(Run.ExitStatus, 0) << Run.Output << Run.Error;
        ASSERT_EQ(Recordings().size(), 1u);
        const auto Frames = DecodeLuma(Recordings()[0], 30, 60);
        ASSERT_EQ(Frames.size(), 60u) << "monitor " << Check.Monitor;
        // The animated windows' frame number at each sample's time is the desktop's own; it
        // shows in the animated window, whose pattern repeats every 128 frames.
        const PictureRectangle Animated = VirtualAnimatedArea(Check.Monitor);
        const VirtualPicture Size = VirtualMonitorPicture(Check.Monitor, 0);
        const auto Scale = [&](int Value, int From, int To) { return int(int64_t(Value) * To / From); };
        const PictureRectangle Inside = {Scale(Animated.Left, Size.Width, FrameWidth) + 4, Scale(Animated.Top, Size.Height, FrameHeight) + 4,
                                         Scale(Animated.Right, Size.Width, FrameWidth) - 4,
                                         Scale(Animated.Bottom, Size.Height, FrameHeight) - 4};
        std::vector<std::vector<double>> Expected;
        for (uint64_t Number = 0; Number < 128; ++Number)
            Expected.push_back(ExpectedLuma(VirtualMonitorPicture(Check.Monitor, Number), Inside));
        for (size_t Index = 0; Index < Frames.size(); Index += 15)
        {
            size_t Best = 0;
            double BestPsnr = 0;
            for (size_t Number = 0; Number < Expected.size(); ++Number)
                if (const double Value = Psnr(Frames[Index], Expected[Number], Inside); Value > BestPsnr)
                    BestPsnr = Value, Best = Number;
            const double Whole = Psnr(Frames[Index], ExpectedLuma(VirtualMonitorPicture(Check.Monitor, Best)), {0, 0, FrameWidth, FrameHeight});
            RecordProperty("Psnr" + std::to_string(Check.Monitor) + "_" + std::to_string(Index), std::to_string(Whole));
            EXPECT_GE(Whole, Check.MinimumPsnr) << "monitor " << Check.Monitor << ", frame " << 30 + Index << " against desktop frame "
                                                << Best << " (" << BestPsnr << " dB in the animated window)";
        }
    }
}

TEST_F(Recording, ARecordingKilledAfterFiveSecondsIsReadableToWithinOneSecondOfTheKill)
{
    if (TimingSlack != 1)
        GTEST_SKIP() << "the recording's frame rate, timing and size need a plain build; a sanitized one runs several times slower";
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    const auto Began = std::chrono::steady_clock::now();
    const CorvistoRun Run = Record("0", SIGKILL, 5);
    const double Lived = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    ASSERT_EQ(Run.Signal, SIGKILL) << Run.Output;
    ASSERT_EQ(Recordings().size(), 1u);
    const std::string Path = Recordings()[0];
    const std::vector<StreamInfo> Streams = ProbeStreams(Path);
    ASSERT_EQ(Streams.size(), 2u) << RunCommand("ffprobe -hide_banner '" + Path + "' 2>&1");
    // The recording began after the tool had started and built its pipeline, so it lasted at
    // most as long as the process; the fragments written hold all but its last second.
    const double Duration = Number(ProbeFormat(Path), "duration");
    EXPECT_LT(Duration, Lived);
    EXPECT_GT(Duration, 5.0 - 1.0 - 0.5) << "all but the last second is in the file";
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Path + "' -f null - 2>&1"), "") << "what the file holds decodes";
}

TEST_F(Recording, WithNoH264EncoderTheRunFailsWithTheLineCodedFailureBeforeTheFileExists)
{
    // The line of the check in the recording pipeline gives the failure's code.
    std::ifstream Source(std::string(CORVISTO_SOURCE_DIR) + "/src/Capture/VideoRecording.cpp");
    unsigned Line = 0, CheckLine = 0;
    for (std::string Text; std::getline(Source, Text);)
        if (++Line, Text.find("THROW_HR_IF(LINE_CODED_FAILURE, List.empty())") != std::string::npos)
            CheckLine = Line;
    ASSERT_NE(CheckLine, 0u) << "the encoder check is in the pipeline's source";
    const unsigned Code = 0x80FF0000u + CheckLine;
    const int Expected = (Code & 0xFF) != 0 ? int(Code & 0xFF) : 1;

    const CorvistoRun Run = Record("0", SIGINT, 2, {"CORVISTO_MFT_REGISTRY=empty"});
    ASSERT_FALSE(Run.TimedOut) << Run.Output;
    EXPECT_EQ(Run.ExitStatus, Expected) << "0x" << std::hex << Code << ": " << Run.Output << Run.Error;
    EXPECT_TRUE(Recordings().empty()) << "no file is made without an encoder";
}

TEST_F(Recording, ADiskThatFillsEndsTheRunWithAFailureAndKeepsWhatWasWritten)
{
    if (TimingSlack != 1)
        GTEST_SKIP() << "the recording's frame rate, timing and size need a plain build; a sanitized one runs several times slower";
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // About three seconds at 10 Mb/s: the disk fills during the run, which waits for the stop.
    const unsigned long Limit = 4ul << 20;
    const CorvistoRun Run = Record("0", SIGINT, 6, {}, Limit);
    ASSERT_FALSE(Run.TimedOut) << Run.Output;
    const uint32_t DiskFull = 0x80070000u | 0x70; // HRESULT_FROM_WIN32(ERROR_DISK_FULL)
    EXPECT_EQ(Run.ExitStatus, int(DiskFull & 0xFF)) << "the run fails with ERROR_DISK_FULL: " << Run.Output << Run.Error;
    ASSERT_EQ(Recordings().size(), 1u);
    const std::string Path = Recordings()[0];
    EXPECT_LE(fs::file_size(Path), Limit);
    EXPECT_EQ(ProbeStreams(Path).size(), 2u) << RunCommand("ffprobe -hide_banner '" + Path + "' 2>&1");
    EXPECT_GT(Number(ProbeFormat(Path), "duration"), 1.0) << "the fragments written before the disk filled are readable";
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Path + "' -f null - 2>&1"), "");
}

TEST_F(Recording, FlashesAndBeepsStayTogetherThroughATenSecondPauseOfAllSound)
{
    if (TimingSlack != 1)
        GTEST_SKIP() << "the recording's frame rate, timing and size need a plain build; a sanitized one runs several times slower";
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // The virtual desktop flashes white and the virtual endpoint beeps at the start of every
    // second; from 5 s to 15 s of the capture the endpoint plays nothing at all.
    const CorvistoRun Run = Record("0", SIGINT, 20, {"CORVISTO_VIRTUAL_SCENE=cue-pause"});
    ASSERT_FALSE(Run.TimedOut) << Run.Output;
    ASSERT_EQ(Run.ExitStatus, 0) << Run.Output << Run.Error;
    ASSERT_EQ(Recordings().size(), 1u);
    const std::string Path = Recordings()[0];
    const double Frame = 1.0 / 60;

    // Flashes: the frames whose mean brightness is white, in presentation order.
    std::vector<double> FrameTimes;
    {
        std::istringstream Lines(ReadCommand("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" + Path + "'"));
        for (std::string Line; std::getline(Lines, Line);)
            if (!Line.empty())
                FrameTimes.push_back(std::stod(Line));
    }
    const std::string Small = ReadCommand("ffmpeg -v error -i '" + Path + "' -vf scale=32:18,format=gray -fps_mode passthrough -f rawvideo -");
    ASSERT_EQ(Small.size(), FrameTimes.size() * 32 * 18) << "one small picture per frame";
    std::vector<double> Flashes;
    bool WasWhite = false;
    for (size_t Index = 0; Index < FrameTimes.size(); ++Index)
    {
        double Sum = 0;
        for (size_t Pixel = 0; Pixel < 32 * 18; ++Pixel)
            Sum += uint8_t(Small[Index * 32 * 18 + Pixel]);
        const bool White = Sum / (32 * 18) > 200;
        // The first half second is left out: the recording may start in the middle of a cue.
        if (White && !WasWhite && FrameTimes[Index] >= 0.5)
            Flashes.push_back(FrameTimes[Index]);
        WasWhite = White;
    }

    // Beeps: the first loud sample after half a second of silence, at its presentation time.
    const std::vector<float> Sound = DecodeSound(Path);
    const double SoundStart = DecodedSoundStart(Path);
    std::vector<double> Beeps;
    size_t QuietSince = 0;
    for (size_t Index = 0; Index < Sound.size(); ++Index)
    {
        if (std::fabs(Sound[Index]) < 0.05f)
            continue;
        if (Index - QuietSince >= 24000 && Index >= 24000)
            Beeps.push_back(SoundStart + double(Index) / 48000);
        QuietSince = Index + 1;
    }

    std::ostringstream Seen;
    for (double Time : Flashes)
        Seen << " flash " << Time;
    for (double Time : Beeps)
        Seen << " beep " << Time;
    EXPECT_GE(Flashes.size(), 18u) << Seen.str();
    EXPECT_GE(Beeps.size(), 7u) << "beeps before and after the pause:" << Seen.str();
    EXPECT_LE(Beeps.size(), 12u) << "nothing sounds in the pause:" << Seen.str();
    // Each beep against its flash: within a frame, the time a picture waits for its slot of
    // the 60 Hz grid; and the offset holds within a frame from cue to cue, through the pause.
    std::vector<double> Offsets;
    for (const double Beep : Beeps)
    {
        double Nearest = 1e9;
        for (const double Flash : Flashes)
            if (std::fabs(Flash - Beep) < std::fabs(Nearest))
                Nearest = Flash - Beep;
        EXPECT_LE(std::fabs(Nearest), Frame * TimingSlack) << "the beep at " << Beep << " s is " << Nearest << " s from its flash";
        Offsets.push_back(Nearest);
    }
    if (!Offsets.empty())
    {
        const auto [Least, Most] = std::minmax_element(Offsets.begin(), Offsets.end());
        EXPECT_LE(*Most - *Least, Frame * TimingSlack + 0.001) << "the sound moved against the picture:" << Seen.str();
    }

    // The sound track runs on through the pause: no gap or overlap of more than a frame
    // between two audio packets, and it lasts as long as the picture.
    std::istringstream Packets(ReadCommand("ffprobe -v error -select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 '" + Path + "'"));
    double End = -1;
    double Worst = 0, WorstAt = 0;
    for (std::string Line; std::getline(Packets, Line);)
    {
        double Time = 0, Duration = 0;
        if (std::sscanf(Line.c_str(), "%lf,%lf", &Time, &Duration) != 2)
            continue;
        if (End >= 0 && std::fabs(Time - End) > std::fabs(Worst))
            Worst = Time - End, WorstAt = Time;
        End = Time + Duration;
    }
    EXPECT_LE(std::fabs(Worst), Frame * TimingSlack) << "a gap or overlap of " << Worst << " s at " << WorstAt << " s";
    if (!Offsets.empty())
        std::printf("flash after beep: %+.1f to %+.1f ms over %zu beeps; largest gap or overlap %+.2f ms\n",
                    1000 * *std::min_element(Offsets.begin(), Offsets.end()), 1000 * *std::max_element(Offsets.begin(), Offsets.end()),
                    Offsets.size(), 1000 * Worst);
    const std::vector<StreamInfo> Streams = ProbeStreams(Path);
    EXPECT_NEAR(Number(StreamOfType(Streams, "audio"), "duration"), Number(StreamOfType(Streams, "video"), "duration"),
                2 * Frame * TimingSlack);
}
