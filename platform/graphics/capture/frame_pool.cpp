/*
 * Gives callers captured frames as Windows Runtime objects, leaving buffers and delivery to the
 * pool and session cores. A pool is created from a device, and a session from the pool and an
 * item; the callback given to the pool core raises FrameArrived, and callers take frames with
 * TryGetNextFrame. A frame has to be closed or released for its buffer to go back to the core. The
 * callback reaches the pool only through weakly held shared state, so it can run while the pool is
 * being created or destroyed.
 */
#include "graphics/capture/frame_pool.h"

#include "graphics/capture/capture_item.h"
#include "graphics/capture/direct3d_objects.h"
#include "graphics/capture/texture_buffer.h"

#include "graphics/capture/runtime_classes.h"

#include <activation.h>

#include <cstdio>

namespace Standin::Capture
{
    namespace
    {
        // Used by creation and Recreate alike. A size of 1920 by 0 gives E_INVALIDARG, and as
        // counts below 1 are refused, the later casts to UINT cannot turn -1 into 4294967295.
        HRESULT CheckPoolArguments(ABI::Windows::Graphics::DirectX::DirectXPixelFormat PixelFormat, INT32 Buffers,
                                   ABI::Windows::Graphics::SizeInt32 Size)
        {
            // The stand-in's textures carry one pixel format.
            if (PixelFormat != DirectXPixelFormat_B8G8R8A8UIntNormalized || Buffers <= 0 || Size.Width <= 0 || Size.Height <= 0)
            {
                return E_INVALIDARG;
            }
            return S_OK;
        }

        void TraceHandlerFailure(HRESULT Result)
        {
            // The text takes 64 characters with its eight hexadecimal digits, newline and
            // terminating null, so 96 leave room. E_FAIL, for one, is printed as 0x80004005.
            wchar_t Line[96];
            swprintf_s(Line, ARRAYSIZE(Line), L"Standin capture: a FrameArrived handler failed with 0x%08X\n", static_cast<unsigned>(Result));
            OutputDebugStringW(Line);
        }
    } // namespace

    Direct3D11CaptureFramePool::Direct3D11CaptureFramePool(std::shared_ptr<Shared> State, std::shared_ptr<FramePoolCore> Core)
        : m_Shared(std::move(State)), m_Core(std::move(Core))
    {
    }

    HRESULT Direct3D11CaptureFramePool::CreateFreeThreaded(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* Device,
                                                           ABI::Windows::Graphics::DirectX::DirectXPixelFormat PixelFormat, INT32 Buffers,
                                                           ABI::Windows::Graphics::SizeInt32 Size,
                                                           ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePool** Result)
    {
        if (Result == nullptr)
        {
            return E_POINTER;
        }
        *Result = nullptr;
        HRESULT Status = CheckPoolArguments(PixelFormat, Buffers, Size);
        ComRef<ID3D11Device> Native;
        if (SUCCEEDED(Status))
        {
            Status = NativeDevice(Device, Native);
        }
        if (FAILED(Status))
        {
            return Status;
        }
        // The pool object does not exist yet when the core starts; the link is set once it does.
        auto State = std::make_shared<Shared>(nullptr);
        std::shared_ptr<FramePoolCore> Core;
        // The callback gets a weak reference only, so a core that outlives the pool does not keep
        // the state and its handlers alive.
        std::weak_ptr<Shared> Weak = State;
        Status = FramePoolCore::Create(TextureBufferFactory(std::move(Native)), static_cast<UINT>(Buffers), {Size.Width, Size.Height},
                                       [Weak] { RaiseFrameArrived(Weak); }, Core);
        if (FAILED(Status))
        {
            return Status;
        }
        auto* Pool = new (std::nothrow) Direct3D11CaptureFramePool(State, Core);
        if (Pool == nullptr)
        {
            // There is no pool object whose destructor would do this.
            Core->Close();
            return E_OUTOFMEMORY;
        }
        // Until this line a callback finds an empty link and returns without raising. No caller
        // has the pool yet, so no handler can be registered that would miss it.
        State->Link.Set(Pool);
        *Result = Pool;
        return S_OK;
    }

    Direct3D11CaptureFramePool::~Direct3D11CaptureFramePool()
    {
        // Cleared before the core closes, so a callback still running cannot take a reference to a
        // pool already being destroyed. The core may be held elsewhere too, so it is closed
        // explicitly and not left to its last reference.
        m_Shared->Link.Clear();
        m_Core->Close();
    }

    void Direct3D11CaptureFramePool::RaiseFrameArrived(const std::weak_ptr<Shared>& State)
    {
        std::shared_ptr<Shared> Alive = State.lock();
        if (!Alive)
        {
            return;
        }
        // Turns the link into a counted reference, which keeps the pool alive until the handlers
        // return, even if one of them releases the caller's last reference. Alive is declared
        // first and so outlasts Pool, should the pool be destroyed as this method ends.
        ComRef<Direct3D11CaptureFramePool> Pool = Alive->Link.Reference();
        if (!Pool)
        {
            return;
        }
        const HRESULT Result = Alive->FrameArrived.Raise(
            static_cast<ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePool*>(Pool.Get()), static_cast<::IInspectable*>(nullptr));
        // One failing handler does not stop the others. The first failure is traced and goes no
        // further, since the callback returns nothing to the core.
        if (FAILED(Result))
        {
            TraceHandlerFailure(Result);
        }
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFramePool::Recreate(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* device,
                                                                   ABI::Windows::Graphics::DirectX::DirectXPixelFormat pixelFormat,
                                                                   INT32 numberOfBuffers, ABI::Windows::Graphics::SizeInt32 size)
    {
        // Tested before the arguments, so a closed pool answers RoErrorClosed even when they are
        // invalid. The core is changed only after the checks have passed, so arguments refused
        // here leave the pool as it was.
        if (m_Core->IsClosed())
        {
            return RoErrorClosed;
        }
        HRESULT Status = CheckPoolArguments(pixelFormat, numberOfBuffers, size);
        ComRef<ID3D11Device> Native;
        if (SUCCEEDED(Status))
        {
            Status = NativeDevice(device, Native);
        }
        if (FAILED(Status))
        {
            return Status;
        }
        return m_Core->Recreate(TextureBufferFactory(std::move(Native)), static_cast<UINT>(numberOfBuffers), {size.Width, size.Height});
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFramePool::TryGetNextFrame(ABI::Windows::Graphics::Capture::IDirect3D11CaptureFrame** result)
    {
        if (result == nullptr)
        {
            return E_POINTER;
        }
        *result = nullptr;
        if (m_Core->IsClosed())
        {
            return RoErrorClosed;
        }
        std::optional<PoolFrame> Frame = m_Core->TryGetNextFrame();
        if (!Frame)
        {
            return S_OK; // no frame: a null result
        }
        auto* Made = new (std::nothrow) Direct3D11CaptureFrame(m_Core, std::move(*Frame));
        if (Made == nullptr)
        {
            return E_OUTOFMEMORY;
        }
        *result = Made;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFramePool::add_FrameArrived(ABI::Windows::Graphics::Capture::FrameArrivedHandler* handler,
                                                                           EventRegistrationToken* token)
    {
        // A closed pool takes no new handlers, while remove_FrameArrived still succeeds.
        return m_Core->IsClosed() ? RoErrorClosed : m_Shared->FrameArrived.Add(handler, token);
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFramePool::remove_FrameArrived(EventRegistrationToken token)
    {
        return m_Shared->FrameArrived.Remove(token);
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFramePool::CreateCaptureSession(ABI::Windows::Graphics::Capture::IGraphicsCaptureItem* item,
                                                                               ABI::Windows::Graphics::Capture::IGraphicsCaptureSession** result)
    {
        if (result == nullptr)
        {
            return E_POINTER;
        }
        *result = nullptr;
        if (m_Core->IsClosed())
        {
            return RoErrorClosed;
        }
        // Only the stand-in's own items name something on its desktop.
        auto* Item = dynamic_cast<GraphicsCaptureItem*>(item);
        // A null item ends here too, since dynamic_cast of null gives null.
        if (Item == nullptr)
        {
            return E_INVALIDARG;
        }
        auto Core = std::make_shared<SessionCore>(m_Core, Item->Target());
        // Registered first, because the move below leaves Core empty.
        m_Core->AddSession(Core);
        return MakeRuntimeObject<GraphicsCaptureSession>(result, std::move(Core));
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFramePool::get_DispatcherQueue(ABI::Windows::System::IDispatcherQueue** value)
    {
        if (value != nullptr)
        {
            *value = nullptr;
        }
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFramePool::Close()
    {
        m_Core->Close();
        // Dropping the handlers breaks the cycle that arises when a handler holds a reference to
        // its pool. The core is closed first, so that add_FrameArrived refuses new ones by then. A
        // raise already under way works from its own copy of the list and still calls the rest.
        m_Shared->FrameArrived.Clear();
        return S_OK;
    }

    Direct3D11CaptureFrame::Direct3D11CaptureFrame(std::weak_ptr<FramePoolCore> Pool, PoolFrame Frame)
        : m_Pool(std::move(Pool)), m_Frame(std::move(Frame))
    {
    }

    Direct3D11CaptureFrame::~Direct3D11CaptureFrame()
    {
        // A frame released without Close still returns its buffer; after an explicit Close,
        // m_Closed makes this second call do nothing.
        Close();
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFrame::get_Surface(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface** value)
    {
        if (value == nullptr)
        {
            return E_POINTER;
        }
        *value = nullptr;
        std::lock_guard Lock(m_Lock);
        if (m_Closed)
        {
            return RoErrorClosed;
        }
        // Made on the first request and kept, so later calls give the same surface. The lock stops
        // two threads from each making one.
        if (!m_Surface)
        {
            // The pool's buffers are all textures (TextureBuffer).
            auto& Buffer = static_cast<TextureBuffer&>(*m_Frame.Buffer);
            // The cast above is unchecked. It holds because CreateFreeThreaded and Recreate both
            // give the core a TextureBufferFactory; another kind of buffer would break it.
            const HRESULT Result = MakeRuntimeObject<Direct3DSurface>(m_Surface.Put(), Buffer.Texture());
            if (FAILED(Result))
            {
                return Result;
            }
        }
        return ReturnInterface(m_Surface.Get(), reinterpret_cast<void**>(value));
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFrame::get_SystemRelativeTime(ABI::Windows::Foundation::TimeSpan* value)
    {
        if (value == nullptr)
        {
            return E_POINTER;
        }
        std::lock_guard Lock(m_Lock);
        if (m_Closed)
        {
            return RoErrorClosed;
        }
        // TimeSpan counts in units of 100 nanoseconds and the value is passed on unconverted, so
        // the frame's time must already use them: 10000000 is one second.
        value->Duration = m_Frame.SystemRelativeTime;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFrame::get_ContentSize(ABI::Windows::Graphics::SizeInt32* value)
    {
        if (value == nullptr)
        {
            return E_POINTER;
        }
        std::lock_guard Lock(m_Lock);
        if (m_Closed)
        {
            return RoErrorClosed;
        }
        *value = {m_Frame.ContentSize.cx, m_Frame.ContentSize.cy};
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Direct3D11CaptureFrame::Close()
    {
        // Declared before the lock, so the surface is released after the unlock.
        ComRef<ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface> Surface;
        std::lock_guard Lock(m_Lock);
        if (m_Closed)
        {
            return S_OK;
        }
        m_Closed = true;
        Surface = std::move(m_Surface);
        // GiveBack needs m_Frame with its buffer, hence its place before the reset below, and
        // m_Closed ensures that it runs just once. With the core gone there is nowhere to return
        // the buffer, and the frame simply drops it.
        if (std::shared_ptr<FramePoolCore> Pool = m_Pool.lock())
        {
            Pool->GiveBack(m_Frame);
        }
        m_Frame.Buffer.reset();
        return S_OK;
    }

    GraphicsCaptureSession::GraphicsCaptureSession(std::shared_ptr<SessionCore> Core) : m_Core(std::move(Core))
    {
    }

    GraphicsCaptureSession::~GraphicsCaptureSession()
    {
        // The core may be held by others, so letting the session object go closes it here. After
        // an explicit Close this is a second call, which SessionCore::Close has to accept.
        m_Core->Close();
    }

    HRESULT STDMETHODCALLTYPE GraphicsCaptureSession::StartCapture()
    {
        return m_Core->StartCapture();
    }

    HRESULT STDMETHODCALLTYPE GraphicsCaptureSession::Close()
    {
        m_Core->Close();
        return S_OK;
    }

    namespace
    {
        // The activation factory: free-threaded pools only (a pool bound to a dispatcher
        // queue, IDirect3D11CaptureFramePoolStatics, is not offered).
        class FramePoolFactory final : public RuntimeObject<FramePoolFactory, IActivationFactory,
                                                            ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePoolStatics2>
        {
        public:
            static constexpr const wchar_t* RuntimeClassName = RuntimeClass_Windows_Graphics_Capture_Direct3D11CaptureFramePool;

            HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override
            {
                if (instance != nullptr)
                {
                    *instance = nullptr;
                }
                return E_NOTIMPL;
            }

            HRESULT STDMETHODCALLTYPE CreateFreeThreaded(ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice* device,
                                                         ABI::Windows::Graphics::DirectX::DirectXPixelFormat pixelFormat, INT32 numberOfBuffers,
                                                         ABI::Windows::Graphics::SizeInt32 size,
                                                         ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePool** result) override
            {
                return Direct3D11CaptureFramePool::CreateFreeThreaded(device, pixelFormat, numberOfBuffers, size, result);
            }
        };
    } // namespace

    HRESULT CreateFramePoolFactory(REFIID Iid, void** Factory)
    {
        ComRef<IActivationFactory> Made;
        const HRESULT Result = MakeRuntimeObject<FramePoolFactory>(Made.Put());
        // A caller can request IDirect3D11CaptureFramePoolStatics2 directly through Iid. If the
        // query fails, Made holds the sole reference and the factory is destroyed on return.
        return FAILED(Result) ? Result : Made->QueryInterface(Iid, Factory);
    }
} // namespace Standin::Capture
