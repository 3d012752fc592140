// Windows.Graphics.Capture.Direct3D11CaptureFramePool (free-threaded), its frames
// (Direct3D11CaptureFrame) and sessions (GraphicsCaptureSession), over the frame pool
// machinery of frame_pool_core.h.
#pragma once

#include "graphics/capture/event_source.h"
#include "graphics/capture/frame_pool_core.h"
#include "graphics/capture/runtime_object.h"

#include <d3d11.h>
#include <windows.graphics.capture.h>

namespace Standin::Capture
{
    // The pool as callers see it. Frames, sessions and the closed state are kept in m_Core, while
    // m_Shared carries the handlers. The constructor is private because CreateFreeThreaded has to
    // start the core, build the object and set the link in that order.
    class Direct3D11CaptureFramePool final
        : public RuntimeObject<Direct3D11CaptureFramePool, ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePool,
                               ABI::Windows::Foundation::IClosable>
    {
    public:
        static constexpr const wchar_t* RuntimeClassName = RuntimeClass_Windows_Graphics_Capture_Direct3D11CaptureFramePool;

        static HRESULT CreateFreeThreaded(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* Device,
                                          ABI::Windows::Graphics::DirectX::DirectXPixelFormat PixelFormat, INT32 Buffers,
                                          ABI::Windows::Graphics::SizeInt32 Size,
                                          ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePool** Result);
        ~Direct3D11CaptureFramePool() override;

        HRESULT STDMETHODCALLTYPE Recreate(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* device,
                                           ABI::Windows::Graphics::DirectX::DirectXPixelFormat pixelFormat, INT32 numberOfBuffers,
                                           ABI::Windows::Graphics::SizeInt32 size) override;
        HRESULT STDMETHODCALLTYPE TryGetNextFrame(ABI::Windows::Graphics::Capture::IDirect3D11CaptureFrame** result) override;
        HRESULT STDMETHODCALLTYPE add_FrameArrived(ABI::Windows::Graphics::Capture::FrameArrivedHandler* handler,
                                                   EventRegistrationToken* token) override;
        HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) override;
        HRESULT STDMETHODCALLTYPE CreateCaptureSession(ABI::Windows::Graphics::Capture::IGraphicsCaptureItem* item,
                                                       ABI::Windows::Graphics::Capture::IGraphicsCaptureSession** result) override;
        // A free-threaded pool has no dispatcher queue.
        HRESULT STDMETHODCALLTYPE get_DispatcherQueue(ABI::Windows::System::IDispatcherQueue** value) override;
        HRESULT STDMETHODCALLTYPE Close() override;

    private:
        // The part of the pool that the core's callback may reach. It is a separate object because
        // the callback can come before the pool exists or after it has begun to go: the callback
        // locks a weak reference to this state and then asks Link for the pool.
        struct Shared
        {
            explicit Shared(Direct3D11CaptureFramePool* Pool) : Link(Pool) {}
            // Null until CreateFreeThreaded sets it, and cleared at the start of the pool's
            // destructor.
            WeakLink<Direct3D11CaptureFramePool> Link;
            EventSource<ABI::Windows::Graphics::Capture::FrameArrivedHandler> FrameArrived;
        };

        Direct3D11CaptureFramePool(std::shared_ptr<Shared> State, std::shared_ptr<FramePoolCore> Core);
        static void RaiseFrameArrived(const std::weak_ptr<Shared>& State);

        const std::shared_ptr<Shared> m_Shared;
        // The same core for the object's whole life. Closing changes the state inside the core and
        // not this pointer, so methods read it without a lock.
        const std::shared_ptr<FramePoolCore> m_Core;
    };

    // One captured frame, holding its pool buffer until Close or destruction; after Close the
    // getters return RoErrorClosed. A caller that keeps frames open keeps their buffers away from
    // the pool.
    class Direct3D11CaptureFrame final
        : public RuntimeObject<Direct3D11CaptureFrame, ABI::Windows::Graphics::Capture::IDirect3D11CaptureFrame,
                               ABI::Windows::Foundation::IClosable>
    {
    public:
        static constexpr const wchar_t* RuntimeClassName = RuntimeClass_Windows_Graphics_Capture_Direct3D11CaptureFrame;

        Direct3D11CaptureFrame(std::weak_ptr<FramePoolCore> Pool, PoolFrame Frame);
        ~Direct3D11CaptureFrame() override;

        HRESULT STDMETHODCALLTYPE get_Surface(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface** value) override;
        HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(ABI::Windows::Foundation::TimeSpan* value) override;
        HRESULT STDMETHODCALLTYPE get_ContentSize(ABI::Windows::Graphics::SizeInt32* value) override;
        // Gives the frame's buffer back to the pool.
        HRESULT STDMETHODCALLTYPE Close() override;

    private:
        // Guards m_Frame, m_Closed and m_Surface; m_Pool is const and is read without needing it.
        std::mutex m_Lock;
        // Weak, so that a frame which a caller holds on to does not keep the core alive.
        const std::weak_ptr<FramePoolCore> m_Pool;
        PoolFrame m_Frame;
        bool m_Closed = false;
        // Empty until get_Surface is first called, and again after Close.
        ComRef<ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface> m_Surface;
    };

    // Ties a SessionCore to the lifetime of a runtime object. Letting the object go closes the
    // core, so a caller has to hold on to the session for as long as it wants frames.
    class GraphicsCaptureSession final
        : public RuntimeObject<GraphicsCaptureSession, ABI::Windows::Graphics::Capture::IGraphicsCaptureSession,
                               ABI::Windows::Foundation::IClosable>
    {
    public:
        static constexpr const wchar_t* RuntimeClassName = RuntimeClass_Windows_Graphics_Capture_GraphicsCaptureSession;

        explicit GraphicsCaptureSession(std::shared_ptr<SessionCore> Core);
        ~GraphicsCaptureSession() override;

        HRESULT STDMETHODCALLTYPE StartCapture() override;
        // Stops frame delivery.
        HRESULT STDMETHODCALLTYPE Close() override;

    private:
        const std::shared_ptr<SessionCore> m_Core;
    };

} // namespace Standin::Capture
