// ABI of Windows.Graphics.Capture: capture items, the Direct3D 11 frame pool and its
// frames, and capture sessions. Each runtime class implements its default interface below
// and IClosable where it has a Close (frame pool, frame, session).
#pragma once

#include <eventtoken.h>
#include <inspectable.h>
#include <windows.foundation.h>
#include <windows.graphics.directx.direct3d11.h>
#include <windows.graphics.h>

#define RuntimeClass_Windows_Graphics_Capture_GraphicsCaptureItem L"Windows.Graphics.Capture.GraphicsCaptureItem"
#define RuntimeClass_Windows_Graphics_Capture_Direct3D11CaptureFramePool L"Windows.Graphics.Capture.Direct3D11CaptureFramePool"
#define RuntimeClass_Windows_Graphics_Capture_Direct3D11CaptureFrame L"Windows.Graphics.Capture.Direct3D11CaptureFrame"
#define RuntimeClass_Windows_Graphics_Capture_GraphicsCaptureSession L"Windows.Graphics.Capture.GraphicsCaptureSession"

namespace ABI::Windows::System
{
    struct IDispatcherQueue;
} // namespace ABI::Windows::System

namespace ABI::Windows::Graphics::Capture
{
    // The runtime classes, as the ABI names them in delegate types.
    class GraphicsCaptureItem;
    class Direct3D11CaptureFramePool;
    class Direct3D11CaptureFrame;
    class GraphicsCaptureSession;

    struct IGraphicsCaptureItem;
    struct IDirect3D11CaptureFramePool;
    struct IDirect3D11CaptureFrame;
    struct IGraphicsCaptureSession;

    using GraphicsCaptureItemClosedHandler =
        Foundation::ITypedEventHandler<Foundation::Internal::AggregateType<GraphicsCaptureItem*, IGraphicsCaptureItem*>, ::IInspectable*>;
    using FrameArrivedHandler =
        Foundation::ITypedEventHandler<Foundation::Internal::AggregateType<Direct3D11CaptureFramePool*, IDirect3D11CaptureFramePool*>,
                                       ::IInspectable*>;

    struct IGraphicsCaptureItem : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
        virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
        virtual HRESULT STDMETHODCALLTYPE add_Closed(GraphicsCaptureItemClosedHandler* handler, EventRegistrationToken* token) = 0;
        virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
    };

    struct IDirect3D11CaptureFrame : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE get_Surface(DirectX::Direct3D11::IDirect3DSurface** value) = 0;
        virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(Foundation::TimeSpan* value) = 0;
        virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
    };

    struct IGraphicsCaptureSession : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
    };

    struct IDirect3D11CaptureFramePool : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE Recreate(DirectX::Direct3D11::IDirect3DDevice* device, DirectX::DirectXPixelFormat pixelFormat,
                                                   INT32 numberOfBuffers, SizeInt32 size) = 0;
        virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
        virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(FrameArrivedHandler* handler, EventRegistrationToken* token) = 0;
        virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
        virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item, IGraphicsCaptureSession** result) = 0;
        virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(System::IDispatcherQueue** value) = 0;
    };

    // A pool that raises FrameArrived on its own worker threads, with no dispatcher queue.
    struct IDirect3D11CaptureFramePoolStatics2 : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(DirectX::Direct3D11::IDirect3DDevice* device,
                                                             DirectX::DirectXPixelFormat pixelFormat, INT32 numberOfBuffers,
                                                             SizeInt32 size, IDirect3D11CaptureFramePool** result) = 0;
    };
} // namespace ABI::Windows::Graphics::Capture
