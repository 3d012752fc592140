// A capture device and a capture item of the virtual desktop's animated window, whose frames
// move only when a test steps them.
#pragma once

#include <Capture/GraphicsCaptureSession.h>

#include <standin/testing/desktop.h>

#include <gtest/gtest.h>
#include <winrt/base.h>

#include <condition_variable>
#include <mutex>
#include <vector>

class CaptureFixture : public ::testing::Test
{
protected:
    const HWND AnimatedWindow = reinterpret_cast<HWND>(0x00010010);

    void SetUp() override
    {
        Standin::Testing::UseVirtualDesktop();
        Standin::Testing::ResetVirtualDesktop();
        Standin::Testing::SetManualFrames(true);
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                    D3D11_SDK_VERSION, m_Device.put(), nullptr, m_ImmediateContext.put()),
                  S_OK);
        m_Direct3DDevice = CreateDirect3DDevice(m_Device.as<IDXGIDevice>().get());
    }

    void TearDown() override { Standin::Testing::ResetVirtualDesktop(); }

    winrt::com_ptr<ID3D11Device> m_Device;
    winrt::com_ptr<ID3D11DeviceContext> m_ImmediateContext;
    winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice m_Direct3DDevice{nullptr};
};

// What a handler saw of each frame.
struct SeenFrame
{
    UINT TextureWidth;
    UINT TextureHeight;
    std::pair<int32_t, int32_t> ContentSize;
};

class FrameLog
{
public:
    FrameHandler Handler()
    {
        return [this](int64_t, ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> ContentSize) {
            D3D11_TEXTURE2D_DESC Description;
            Texture->GetDesc(&Description);
            std::lock_guard Lock(m_Lock);
            m_Frames.push_back({Description.Width, Description.Height, ContentSize});
            m_Changed.notify_all();
        };
    }
    // Frames reach the handler on the pool's worker thread, after the desktop has shown them.
    bool WaitForFrames(size_t Count, std::chrono::milliseconds Timeout = std::chrono::seconds(10))
    {
        std::unique_lock Lock(m_Lock);
        return m_Changed.wait_for(Lock, Timeout, [&] { return m_Frames.size() >= Count; });
    }
    std::vector<SeenFrame> Frames()
    {
        std::lock_guard Lock(m_Lock);
        return m_Frames;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<SeenFrame> m_Frames;
};
