// One capture of a window or monitor: a free-threaded frame pool of Direct3D 11 textures
// and the system's capture session, turning every frame into one call of a FrameHandler.
#pragma once

#include <windows.h>
#include <d3d11_4.h>
#include <winrt/Windows.Graphics.Capture.h>
#include <winrt/Windows.Graphics.DirectX.Direct3D11.h>

#include <atomic>
#include <cstdint>
#include <functional>

// Time in nanoseconds, the frame pool's texture, and the size of its content.
using FrameHandler = std::function<void(int64_t Time, ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> ContentSize)>;

winrt::Windows::Graphics::Capture::GraphicsCaptureItem CreateCaptureItemForWindow(HWND Window);
winrt::Windows::Graphics::Capture::GraphicsCaptureItem CreateCaptureItemForMonitor(HMONITOR Monitor);
winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice CreateDirect3DDevice(IDXGIDevice* Device);

class GraphicsCaptureSession
{
public:
    GraphicsCaptureSession(winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice const& Device,
                           winrt::Windows::Graphics::Capture::GraphicsCaptureItem const& Item);
    ~GraphicsCaptureSession();
    GraphicsCaptureSession(const GraphicsCaptureSession&) = delete;
    GraphicsCaptureSession& operator=(const GraphicsCaptureSession&) = delete;

    void Start(FrameHandler Handler);
    void Close();

    winrt::Windows::Graphics::Capture::GraphicsCaptureItem m_Item;
    winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice m_Device;
    const winrt::Windows::Graphics::DirectX::DirectXPixelFormat m_PixelFormat =
        winrt::Windows::Graphics::DirectX::DirectXPixelFormat::B8G8R8A8UIntNormalized;
    std::atomic<bool> m_Closed = false;
    winrt::Windows::Graphics::Capture::Direct3D11CaptureFramePool m_FramePool{nullptr};
    winrt::Windows::Graphics::Capture::GraphicsCaptureSession m_Session{nullptr};
    FrameHandler m_FrameArrivedHandler;

private:
    static constexpr int32_t BufferCount = 4;
    void OnFrameArrived(winrt::Windows::Graphics::Capture::Direct3D11CaptureFramePool const& FramePool);
};
