#include "GraphicsCaptureSession.h"

#include <Common/Trace.h>

#include <windows.graphics.capture.interop.h>
#include <windows.graphics.directx.direct3d11.interop.h>
#include <wil/result.h>

namespace Capture = winrt::Windows::Graphics::Capture;
namespace Direct3D11 = winrt::Windows::Graphics::DirectX::Direct3D11;

namespace
{
    template <typename Create>
    Capture::GraphicsCaptureItem CreateCaptureItem(Create&& CreateFor)
    {
        const auto Interop = winrt::get_activation_factory<Capture::GraphicsCaptureItem, IGraphicsCaptureItemInterop>();
        Capture::GraphicsCaptureItem Item{nullptr};
        winrt::check_hresult(CreateFor(Interop.get(), winrt::guid_of<ABI::Windows::Graphics::Capture::IGraphicsCaptureItem>(),
                                       winrt::put_abi(Item)));
        return Item;
    }
} // namespace

Capture::GraphicsCaptureItem CreateCaptureItemForWindow(HWND Window)
{
    return CreateCaptureItem([Window](IGraphicsCaptureItemInterop* Interop, REFIID Identifier, void** Item) {
        return Interop->CreateForWindow(Window, Identifier, Item);
    });
}

Capture::GraphicsCaptureItem CreateCaptureItemForMonitor(HMONITOR Monitor)
{
    return CreateCaptureItem([Monitor](IGraphicsCaptureItemInterop* Interop, REFIID Identifier, void** Item) {
        return Interop->CreateForMonitor(Monitor, Identifier, Item);
    });
}

Direct3D11::IDirect3DDevice CreateDirect3DDevice(IDXGIDevice* Device)
{
    winrt::com_ptr<::IInspectable> Inspectable;
    winrt::check_hresult(CreateDirect3D11DeviceFromDXGIDevice(Device, Inspectable.put()));
    return Inspectable.as<Direct3D11::IDirect3DDevice>();
}

GraphicsCaptureSession::GraphicsCaptureSession(Direct3D11::IDirect3DDevice const& Device, Capture::GraphicsCaptureItem const& Item)
    : m_Item(Item), m_Device(Device)
{
    const winrt::Windows::Graphics::SizeInt32 Size = m_Item.Size();
    const winrt::hstring DisplayName = m_Item.DisplayName();
    TRACE(L"this 0x%p, DisplayName \"%ls\", Width %d, Height %d\n", this, DisplayName.c_str(), Size.Width, Size.Height);
    m_FramePool = Capture::Direct3D11CaptureFramePool::CreateFreeThreaded(m_Device, m_PixelFormat, BufferCount, Size);
    m_FramePool.FrameArrived([this](Capture::Direct3D11CaptureFramePool const& FramePool, winrt::Windows::Foundation::IInspectable const&) {
        OnFrameArrived(FramePool);
    });
    m_Session = m_FramePool.CreateCaptureSession(m_Item);
}

GraphicsCaptureSession::~GraphicsCaptureSession()
{
    Close();
}

void GraphicsCaptureSession::Start(FrameHandler Handler)
{
    m_FrameArrivedHandler = std::move(Handler);
    m_Session.StartCapture();
}

void GraphicsCaptureSession::Close()
{
    if (m_Closed.exchange(true))
        return;
    TRACE(L"this 0x%p\n", this);
    m_Session.Close();
    m_FramePool.Close();
    m_FramePool = nullptr;
    m_Session = nullptr;
}

void GraphicsCaptureSession::OnFrameArrived(Capture::Direct3D11CaptureFramePool const& FramePool)
{
    if (m_Closed)
        return;
    const Capture::Direct3D11CaptureFrame Frame = FramePool.TryGetNextFrame();
    if (!Frame)
        return;
    const int64_t Time = Frame.SystemRelativeTime().count();
    const winrt::Windows::Graphics::SizeInt32 ContentSize = Frame.ContentSize();
    const auto Access = Frame.Surface().as<::Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess>();
    winrt::com_ptr<ID3D11Texture2D> Texture;
    winrt::check_hresult(Access->GetInterface(IID_PPV_ARGS(Texture.put())));
    m_FrameArrivedHandler(Time * 100, Texture.get(), {ContentSize.Width, ContentSize.Height});

    // The buffers only grow: a frame whose content outgrew its texture recreates them.
    D3D11_TEXTURE2D_DESC Description;
    Texture->GetDesc(&Description);
    if (static_cast<UINT>(ContentSize.Width) > Description.Width || static_cast<UINT>(ContentSize.Height) > Description.Height)
        FramePool.Recreate(m_Device, m_PixelFormat, BufferCount, ContentSize);
}
