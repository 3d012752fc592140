// The capture session around one item: frames reach the handler, buffers grow with content,
// Close stops delivery once.
#include "CaptureFixture.h"

#include <standin/testing/debug_output.h>

#include <algorithm>
#include <atomic>

using Standin::Testing::ResizeWindow;
using Standin::Testing::StepFrame;

TEST_F(CaptureFixture, FramesOfAGrowingWindowComeInLargerTexturesAfterTheOneThatOutgrewThem)
{
    GraphicsCaptureSession Session(m_Direct3DDevice, CreateCaptureItemForWindow(AnimatedWindow));
    FrameLog Log;
    Session.Start(Log.Handler());
    ASSERT_TRUE(Log.WaitForFrames(1));
    ResizeWindow(AnimatedWindow, 1024, 768);
    ASSERT_TRUE(Log.WaitForFrames(2));
    // The pool is recreated after the handler of the frame that outgrew it; a frame shown
    // before that may still come in an old buffer, or be dropped with the old queue.
    for (int Attempt = 0; Attempt < 50 && Log.Frames().back().TextureWidth != 1024; ++Attempt)
    {
        const size_t Seen = Log.Frames().size();
        StepFrame(AnimatedWindow);
        Log.WaitForFrames(Seen + 1, std::chrono::milliseconds(200));
    }
    Session.Close();

    const std::vector<SeenFrame> Frames = Log.Frames();
    ASSERT_GE(Frames.size(), 3u);
    EXPECT_EQ(Frames.front().ContentSize, std::make_pair(800, 600));
    EXPECT_EQ(Frames.front().TextureWidth, 800u);
    const auto Grown = std::find_if(Frames.begin(), Frames.end(), [](const SeenFrame& Frame) { return Frame.ContentSize.first == 1024; });
    ASSERT_NE(Grown, Frames.end());
    EXPECT_EQ(Grown->TextureWidth, 800u) << "the frame that outgrew its buffer still comes in the old texture";
    ASSERT_NE(Grown + 1, Frames.end());
    EXPECT_EQ((Grown + 1)->TextureWidth, 1024u) << "after it the pool is recreated at the content size";
    EXPECT_EQ((Grown + 1)->TextureHeight, 768u);
}

TEST_F(CaptureFixture, AShrinkingWindowKeepsTheLargerTextures)
{
    GraphicsCaptureSession Session(m_Direct3DDevice, CreateCaptureItemForWindow(AnimatedWindow));
    FrameLog Log;
    Session.Start(Log.Handler());
    ASSERT_TRUE(Log.WaitForFrames(1));
    ResizeWindow(AnimatedWindow, 400, 300);
    ASSERT_TRUE(Log.WaitForFrames(2));
    Session.Close();
    const SeenFrame Last = Log.Frames().back();
    EXPECT_EQ(Last.ContentSize, std::make_pair(400, 300));
    EXPECT_EQ(Last.TextureWidth, 800u);
    EXPECT_EQ(Last.TextureHeight, 600u);
}

TEST_F(CaptureFixture, CloseIsTracedOnceAndDropsLaterFrames)
{
    GraphicsCaptureSession Session(m_Direct3DDevice, CreateCaptureItemForWindow(AnimatedWindow));
    FrameLog Log;
    Session.Start(Log.Handler());
    ASSERT_TRUE(Log.WaitForFrames(1));
    const size_t Before = Log.Frames().size();
    {
        Standin::Testing::DebugOutputCapture Capture;
        Session.Close();
        Session.Close();
        size_t CloseLines = 0;
        for (const std::wstring& Line : Capture.TakeLines())
            CloseLines += Line.find(L": GraphicsCaptureSession::Close: this 0x") != std::wstring::npos;
        EXPECT_EQ(CloseLines, 1u);
    }
    StepFrame(AnimatedWindow);
    EXPECT_FALSE(Log.WaitForFrames(Before + 1, std::chrono::milliseconds(300))) << "a frame after Close reaches no handler";
}

TEST_F(CaptureFixture, AHandlerThatThrowsLosesOnlyThatFrame)
{
    GraphicsCaptureSession Session(m_Direct3DDevice, CreateCaptureItemForWindow(AnimatedWindow));
    FrameLog Log;
    const FrameHandler Logged = Log.Handler();
    std::atomic<int> Calls = 0;
    Session.Start([&](int64_t Time, ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> ContentSize) {
        Logged(Time, Texture, ContentSize);
        if (++Calls == 1)
            throw winrt::hresult_error(E_FAIL);
    });
    ASSERT_TRUE(Log.WaitForFrames(1));
    StepFrame(AnimatedWindow);
    EXPECT_TRUE(Log.WaitForFrames(2)) << "the frame after the failed one still arrives";
    Session.Close();
}

TEST_F(CaptureFixture, HandlesThatNameNothingFailToBecomeItems)
{
    EXPECT_THROW(CreateCaptureItemForWindow(reinterpret_cast<HWND>(0x7777)), winrt::hresult_error);
    EXPECT_THROW(CreateCaptureItemForMonitor(reinterpret_cast<HMONITOR>(0x7777)), winrt::hresult_error);
}
