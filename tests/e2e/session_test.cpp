// The tool's capture session over the X11 desktop, through the runtime classes: a growing
// window's frames move to larger textures, and a window that goes closes its item.
#include "x11_test_support.h"

#include <Capture/GraphicsCaptureSession.h>

#include <winrt/base.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
    using namespace X11Tests;

    // What the tests keep of a delivered frame: the texture's own size next to the content size
    // reported with it. The two differ for a frame that has outgrown its texture, so they are
    // stored apart. Only numbers are copied, and no reference to the texture is held.
    struct SeenFrame
    {
        UINT TextureWidth;
        UINT TextureHeight;
        std::pair<int32_t, int32_t> ContentSize;
    };

    // Frames go from the session's callback through Recorder into m_Frames, and the test body
    // reads them back with WaitFor and Count. m_Lock guards m_Frames on both sides. A session
    // declared in a test body is destroyed before these members, which its handler writes to.
    class SessionOnX11 : public testing::Test
    {
    protected:
        // A failed assertion here keeps the test body from running, so the tests can rely on
        // m_Direct3DDevice.
        void SetUp() override
        {
            ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                        D3D11_SDK_VERSION, m_Device.put(), nullptr, nullptr),
                      S_OK);
            m_Direct3DDevice = CreateDirect3DDevice(m_Device.as<IDXGIDevice>().get());
        }

        // The handler holds a bare this, so the session must not call it after the fixture is
        // gone. It reads the description before taking the lock, which then covers only the list
        // and the wakeup.
        FrameHandler Recorder()
        {
            return [this](int64_t, ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> ContentSize) {
                D3D11_TEXTURE2D_DESC Description;
                Texture->GetDesc(&Description);
                std::lock_guard Lock(m_Lock);
                m_Frames.push_back({Description.Width, Description.Height, ContentSize});
                m_Arrived.notify_all();
            };
        }

        // The first frame, from the one at index From on, that Wanted accepts.
        std::optional<SeenFrame> WaitFor(size_t From, const std::function<bool(const SeenFrame&)>& Wanted)
        {
            std::unique_lock Lock(m_Lock);
            std::optional<SeenFrame> Found;
            // Each wakeup scans again from index From, so a frame that came before the call counts
            // as well. Wanted runs with m_Lock held and must not call Count or WaitFor. If
            // Generous runs out, Found stays empty and so does the result.
            m_Arrived.wait_for(Lock, Generous, [&] {
                for (size_t Index = From; Index < m_Frames.size() && !Found; ++Index)
                {
                    if (Wanted(m_Frames[Index]))
                    {
                        Found = m_Frames[Index];
                    }
                }
                return Found.has_value();
            });
            return Found;
        }

        // Also serves as a position: passed to WaitFor as From, it leaves out the frames recorded
        // so far.
        size_t Count()
        {
            std::lock_guard Lock(m_Lock);
            return m_Frames.size();
        }

        winrt::com_ptr<ID3D11Device> m_Device;
        winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice m_Direct3DDevice{nullptr};
        std::mutex m_Lock;
        std::condition_variable m_Arrived;
        std::vector<SeenFrame> m_Frames;
    };

    TEST_F(SessionOnX11, AGrowingWindowsFramesComeInLargerTexturesAfterTheOneThatOutgrewThem)
    {
        TestWindow Window(31, 100, 100, 300, 200);
        GraphicsCaptureSession Session(m_Direct3DDevice, CreateCaptureItemForWindow(Window.Handle()));
        Session.Start(Recorder());
        const std::optional<SeenFrame> First = WaitFor(0, [](const SeenFrame&) { return true; });
        ASSERT_TRUE(First);
        EXPECT_EQ(First->ContentSize, std::make_pair(300, 200));
        EXPECT_EQ(First->TextureWidth, 300u);
        ASSERT_EQ(Window.Command("grow 500 350"), "size 500 350");
        // Searching from 0 is harmless here, because a window 300 wide gives no frame with a
        // content width of 500 before it grows.
        const std::optional<SeenFrame> Outgrown = WaitFor(0, [](const SeenFrame& Frame) { return Frame.ContentSize.first == 500; });
        ASSERT_TRUE(Outgrown) << "a frame tells the larger content size";
        EXPECT_EQ(Outgrown->ContentSize, std::make_pair(500, 350));
        EXPECT_EQ(Outgrown->TextureWidth, 300u) << "the frame that outgrew its texture still comes in it";
        // Taken before the repaint is asked for, so the repaint's frame has this index or a later
        // one. Without a further repaint, a still window might give no frame to look at.
        const size_t Seen = Count();
        ASSERT_EQ(Window.Command("frame"), "frame 1");
        const std::optional<SeenFrame> Larger = WaitFor(Seen, [](const SeenFrame& Frame) { return Frame.TextureWidth == 500; });
        ASSERT_TRUE(Larger) << "the pool is recreated at the content size";
        EXPECT_EQ(Larger->TextureHeight, 350u);
        Session.Close();
    }

    TEST_F(SessionOnX11, AWindowThatGoesClosesItsItemAndTheSessionClosesCleanly)
    {
        TestWindow Window(32, 100, 100, 300, 200);
        winrt::Windows::Graphics::Capture::GraphicsCaptureItem Item = CreateCaptureItemForWindow(Window.Handle());
        // Atomic because the handler may run on another thread than the one that polls it below.
        std::atomic<int> Closed{0};
        Item.Closed([&](auto&&, auto&&) { ++Closed; });
        GraphicsCaptureSession Session(m_Direct3DDevice, Item);
        Session.Start(Recorder());
        ASSERT_TRUE(WaitFor(0, [](const SeenFrame&) { return true; }));
        Window.Exit();
        EXPECT_TRUE(WaitUntil([&] { return Closed.load() == 1; })) << "the item raises Closed when its window goes";
        // Counted after Closed was seen, so frames delivered before that do not matter. The
        // comparison below spans Session.Close().
        const size_t Seen = Count();
        Session.Close();
        EXPECT_EQ(Count(), Seen) << "nothing arrives once the window has gone";
    }

    TEST_F(SessionOnX11, AMonitorItemHasTheMonitorsSize)
    {
        std::vector<HMONITOR> Monitors;
        for (const Standin::Desktop::MonitorInfo& Monitor : Standin::Desktop::Backend().Monitors())
        {
            Monitors.push_back(Monitor.Handle);
        }
        // Has to stop the test on failure, since the second monitor is indexed next.
        ASSERT_EQ(Monitors.size(), 2u);
        const winrt::Windows::Graphics::Capture::GraphicsCaptureItem Item = CreateCaptureItemForMonitor(Monitors[1]);
        EXPECT_EQ(Item.Size().Width, 1920);
        EXPECT_EQ(Item.Size().Height, 1080);
        EXPECT_EQ(Item.DisplayName(), L"Right") << "the XRandR monitor's name";
    }
} // namespace
