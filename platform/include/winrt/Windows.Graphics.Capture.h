// Windows.Graphics.Capture: capture items, the free-threaded Direct3D 11 frame pool, its
// frames and capture sessions, projected over the ABI interfaces of
// windows.graphics.capture.h. Items for windows and monitors come from the activation
// factory's IGraphicsCaptureItemInterop (windows.graphics.capture.interop.h).
#pragma once

#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.Graphics.DirectX.Direct3D11.h>
#include <winrt/Windows.Graphics.DirectX.h>
#include <winrt/Windows.Graphics.h>

#include <windows.graphics.capture.h>

namespace winrt::Windows::Graphics::Capture
{
    namespace abi_types = ABI::Windows::Graphics::Capture;

    // Declared ahead because the specializations below name these types, and they have to come
    // before the class definitions, whose event methods use the types as handler arguments.
    struct IGraphicsCaptureItem;
    struct GraphicsCaptureItem;
    struct Direct3D11CaptureFramePool;
    struct Direct3D11CaptureFrame;
    struct GraphicsCaptureSession;
} // namespace winrt::Windows::Graphics::Capture

namespace winrt::impl
{
    // Ties a projected type to the ABI interface its pointer refers to. IGraphicsCaptureItem and
    // GraphicsCaptureItem share one ABI interface, so either name leads to the same identifier.
    template <>
    struct abi<Windows::Graphics::Capture::IGraphicsCaptureItem>
    {
        using type = ABI::Windows::Graphics::Capture::IGraphicsCaptureItem;
    };
    template <>
    struct abi<Windows::Graphics::Capture::GraphicsCaptureItem>
    {
        using type = ABI::Windows::Graphics::Capture::IGraphicsCaptureItem;
    };
    // A runtime class is mapped to its default interface. The entry must agree with the cast in
    // that class's abi(), since both describe the same stored pointer.
    template <>
    struct abi<Windows::Graphics::Capture::Direct3D11CaptureFramePool>
    {
        using type = ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePool;
    };
    template <>
    struct abi<Windows::Graphics::Capture::Direct3D11CaptureFrame>
    {
        using type = ABI::Windows::Graphics::Capture::IDirect3D11CaptureFrame;
    };
    template <>
    struct abi<Windows::Graphics::Capture::GraphicsCaptureSession>
    {
        using type = ABI::Windows::Graphics::Capture::IGraphicsCaptureSession;
    };

    // The names of the runtime classes come from the ABI header's constants; a new class that is
    // to be activated by name needs an entry here as well.
    template <>
    inline constexpr wchar_t const* name_v<Windows::Graphics::Capture::GraphicsCaptureItem> = RuntimeClass_Windows_Graphics_Capture_GraphicsCaptureItem;
    template <>
    inline constexpr wchar_t const* name_v<Windows::Graphics::Capture::Direct3D11CaptureFramePool> =
        RuntimeClass_Windows_Graphics_Capture_Direct3D11CaptureFramePool;
    template <>
    inline constexpr wchar_t const* name_v<Windows::Graphics::Capture::Direct3D11CaptureFrame> =
        RuntimeClass_Windows_Graphics_Capture_Direct3D11CaptureFrame;
    template <>
    inline constexpr wchar_t const* name_v<Windows::Graphics::Capture::GraphicsCaptureSession> =
        RuntimeClass_Windows_Graphics_Capture_GraphicsCaptureSession;

    // The runtime classes as the ABI's delegate types name them.
    template <>
    struct delegate_arg<Windows::Graphics::Capture::GraphicsCaptureItem>
    {
        using type = ABI::Windows::Foundation::Internal::AggregateType<ABI::Windows::Graphics::Capture::GraphicsCaptureItem*,
                                                                       ABI::Windows::Graphics::Capture::IGraphicsCaptureItem*>;
    };
    // The first argument is the class that the delegate's signature names, the second the
    // interface that crosses the ABI as the sender. The handler's ABI type is built from this
    // pair, so it must match the one that add_FrameArrived expects.
    template <>
    struct delegate_arg<Windows::Graphics::Capture::Direct3D11CaptureFramePool>
    {
        using type = ABI::Windows::Foundation::Internal::AggregateType<ABI::Windows::Graphics::Capture::Direct3D11CaptureFramePool*,
                                                                       ABI::Windows::Graphics::Capture::IDirect3D11CaptureFramePool*>;
    };
} // namespace winrt::impl

namespace winrt::Windows::Graphics::Capture
{
    // The default interface of GraphicsCaptureItem, by name (CreateForWindow is given its
    // identifier).
    struct IGraphicsCaptureItem : Foundation::IInspectable
    {
        using IInspectable::IInspectable;
    };

    // Holds one interface pointer, m_ptr, which must be an IGraphicsCaptureItem: abi() casts it
    // without asking the object. Wrapping a pointer to another interface would send calls through
    // the wrong method table.
    struct GraphicsCaptureItem : Foundation::IInspectable
    {
        using IInspectable::IInspectable;

        hstring DisplayName() const
        {
            // Starts empty so that the ABI can store a new string handle in it. The handle then
            // belongs to value, which frees it on the way out if the check throws.
            hstring value;
            check_hresult(abi()->get_DisplayName(reinterpret_cast<HSTRING*>(put_abi(value))));
            return value;
        }

        SizeInt32 Size() const
        {
            SizeInt32 value{};
            // The ABI writes straight into the projected struct. This works only while both have
            // the same layout, Width before Height; Windows.Graphics.h checks their sizes.
            check_hresult(abi()->get_Size(reinterpret_cast<ABI::Windows::Graphics::SizeInt32*>(&value)));
            return value;
        }

        // Registers the handler and gives back the token that identifies the registration. The
        // token is the only means of removing it, so a caller who drops it leaves the handler
        // registered.
        event_token Closed(Foundation::TypedEventHandler<GraphicsCaptureItem, Foundation::IInspectable> const& handler) const
        {
            event_token token{};
            check_hresult(abi()->add_Closed(static_cast<abi_types::GraphicsCaptureItemClosedHandler*>(get_abi(handler)),
                                            reinterpret_cast<EventRegistrationToken*>(&token)));
            return token;
        }
        // The HRESULT of the removal is dropped, so this can be noexcept and be run during
        // clean-up. The braces build the ABI's token struct from the bare value.
        void Closed(event_token const& token) const noexcept { abi()->remove_Closed({token.value}); }

        using Closed_revoker = event_revoker;
        Closed_revoker Closed(auto_revoke_t, Foundation::TypedEventHandler<GraphicsCaptureItem, Foundation::IInspectable> const& handler) const
        {
            const event_token token = Closed(handler);
            // The closure copies the item and so holds a reference of its own: the object that
            // issued the token still exists when the removal runs, even if the caller has let go
            // of the item. The token argument picks the removing overload of Closed.
            return Closed_revoker([source = *this, token] { source.Closed(token); });
        }

    private:
        abi_types::IGraphicsCaptureItem* abi() const { return static_cast<abi_types::IGraphicsCaptureItem*>(m_ptr); }
    };

    // One captured image, taken from the pool by TryGetNextFrame. It occupies one of the pool's
    // buffers until it is closed, so read or copy the surface first and then close the frame
    // promptly; while all buffers are out, the pool has none for new frames.
    struct Direct3D11CaptureFrame : Foundation::IInspectable
    {
        using IInspectable::IInspectable;

        DirectX::Direct3D11::IDirect3DSurface Surface() const
        {
            // An empty wrapper whose address receives the reference returned by the call. No
            // AddRef follows, because the getter has already added one for its caller.
            DirectX::Direct3D11::IDirect3DSurface value{nullptr};
            check_hresult(abi()->get_Surface(reinterpret_cast<ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface**>(put_abi(value))));
            return value;
        }

        // Performance-counter time of the capture, in 100-nanosecond units.
        Foundation::TimeSpan SystemRelativeTime() const
        {
            // The ABI struct carries a plain 64-bit count in the same 100-nanosecond units as the
            // projected duration, so it is wrapped without scaling: a Duration of 10,000,000 is
            // one second.
            ABI::Windows::Foundation::TimeSpan value{};
            check_hresult(abi()->get_SystemRelativeTime(&value));
            return Foundation::TimeSpan(value.Duration);
        }

        // The size of the content, which may differ from the surface's.
        SizeInt32 ContentSize() const
        {
            SizeInt32 value{};
            check_hresult(abi()->get_ContentSize(reinterpret_cast<ABI::Windows::Graphics::SizeInt32*>(&value)));
            return value;
        }

        // Gives the frame's buffer back to its pool.
        void Close() const { as<Foundation::IClosable>().Close(); }

    private:
        abi_types::IDirect3D11CaptureFrame* abi() const { return static_cast<abi_types::IDirect3D11CaptureFrame*>(m_ptr); }
    };

    // Made by CreateCaptureSession on a pool and idle until StartCapture. The FrameArrived handler
    // should be registered before that call, or the first arrivals go unnoticed.
    struct GraphicsCaptureSession : Foundation::IInspectable
    {
        using IInspectable::IInspectable;

        void StartCapture() const { check_hresult(abi()->StartCapture()); }
        // Close belongs to IClosable, not to the session's default interface, so as<>() has to
        // query for it first.
        void Close() const { as<Foundation::IClosable>().Close(); }

    private:
        abi_types::IGraphicsCaptureSession* abi() const { return static_cast<abi_types::IGraphicsCaptureSession*>(m_ptr); }
    };

    // The centre of a capture. The usual order is to create the pool, register FrameArrived,
    // create a session for an item and start it. Each arrival is then answered with
    // TryGetNextFrame, and the frame is closed after use. When a frame's ContentSize no longer
    // equals the size the pool was made with, Recreate adapts the buffers.
    struct Direct3D11CaptureFramePool : Foundation::IInspectable
    {
        using IInspectable::IInspectable;

        // A pool that raises FrameArrived on worker threads of its own.
        static Direct3D11CaptureFramePool CreateFreeThreaded(DirectX::Direct3D11::IDirect3DDevice const& device,
                                                             DirectX::DirectXPixelFormat const& pixelFormat, int32_t numberOfBuffers,
                                                             SizeInt32 const& size);

        // Replaces the buffers but keeps the pool object, so registered handlers and the session
        // go on. For example, when a window shrinks from 1920 by 1080 to 1280 by 720, passing the
        // new size makes later surfaces fit it. The method is const because only the COM object
        // changes, not the pointer held here.
        void Recreate(DirectX::Direct3D11::IDirect3DDevice const& device, DirectX::DirectXPixelFormat const& pixelFormat,
                      int32_t numberOfBuffers, SizeInt32 const& size) const
        {
            check_hresult(abi()->Recreate(static_cast<ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice*>(get_abi(device)),
                                          static_cast<ABI::Windows::Graphics::DirectX::DirectXPixelFormat>(pixelFormat), numberOfBuffers,
                                          reinterpret_cast<ABI::Windows::Graphics::SizeInt32 const&>(size)));
        }

        // The oldest frame not yet taken; null when there is none.
        Direct3D11CaptureFrame TryGetNextFrame() const
        {
            // Having no frame is not an error: the call succeeds and leaves this null, and the
            // check passes. Callers must test the result before using it, since the frame's
            // methods call through the pointer without a test.
            Direct3D11CaptureFrame value{nullptr};
            check_hresult(abi()->TryGetNextFrame(reinterpret_cast<abi_types::IDirect3D11CaptureFrame**>(put_abi(value))));
            return value;
        }

        // With a free-threaded pool the handler runs on a worker thread, possibly while the
        // registering thread is still busy, so whatever state the two share needs its own
        // synchronization.
        event_token FrameArrived(Foundation::TypedEventHandler<Direct3D11CaptureFramePool, Foundation::IInspectable> const& handler) const
        {
            event_token token{};
            check_hresult(abi()->add_FrameArrived(static_cast<abi_types::FrameArrivedHandler*>(get_abi(handler)),
                                                  reinterpret_cast<EventRegistrationToken*>(&token)));
            return token;
        }
        // Ignores the HRESULT just as the removal of Closed does, which lets the revoker's closure
        // call it during clean-up.
        void FrameArrived(event_token const& token) const noexcept { abi()->remove_FrameArrived({token.value}); }

        using FrameArrived_revoker = event_revoker;
        FrameArrived_revoker FrameArrived(auto_revoke_t,
                                          Foundation::TypedEventHandler<Direct3D11CaptureFramePool, Foundation::IInspectable> const& handler) const
        {
            const event_token token = FrameArrived(handler);
            // The captured copy keeps the pool object referenced for as long as the closure
            // exists. It does not keep the pool open: Close may still be called on it earlier.
            return FrameArrived_revoker([source = *this, token] { source.FrameArrived(token); });
        }

        // Binds the item to this pool, whose buffers receive the session's frames. The item is
        // only lent to the call, while the session comes back as a reference that the caller owns.
        GraphicsCaptureSession CreateCaptureSession(GraphicsCaptureItem const& item) const
        {
            GraphicsCaptureSession value{nullptr};
            check_hresult(abi()->CreateCaptureSession(static_cast<abi_types::IGraphicsCaptureItem*>(get_abi(item)),
                                                      reinterpret_cast<abi_types::IGraphicsCaptureSession**>(put_abi(value))));
            return value;
        }

        void Close() const { as<Foundation::IClosable>().Close(); }

    private:
        // Relies on m_ptr being the pool's default interface, which is what CreateFreeThreaded
        // stores.
        abi_types::IDirect3D11CaptureFramePool* abi() const { return static_cast<abi_types::IDirect3D11CaptureFramePool*>(m_ptr); }
    };
} // namespace winrt::Windows::Graphics::Capture

namespace winrt::Windows::Graphics::Capture
{
    inline Direct3D11CaptureFramePool Direct3D11CaptureFramePool::CreateFreeThreaded(DirectX::Direct3D11::IDirect3DDevice const& device,
                                                                                     DirectX::DirectXPixelFormat const& pixelFormat,
                                                                                     int32_t numberOfBuffers, SizeInt32 const& size)
    {
        // CreateFreeThreaded is on the second statics interface of the class, so the factory is
        // requested as that interface and not as the first one.
        const auto statics = get_activation_factory<Direct3D11CaptureFramePool, abi_types::IDirect3D11CaptureFramePoolStatics2>();
        Direct3D11CaptureFramePool value{nullptr};
        // The pointer from get_abi is cast, not queried, so device must really wrap an
        // IDirect3DDevice. The format needs only a cast as well, because its enumerators are
        // defined from the ABI's values.
        check_hresult(statics->CreateFreeThreaded(static_cast<ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice*>(get_abi(device)),
                                                  static_cast<ABI::Windows::Graphics::DirectX::DirectXPixelFormat>(pixelFormat),
                                                  numberOfBuffers, reinterpret_cast<ABI::Windows::Graphics::SizeInt32 const&>(size),
                                                  reinterpret_cast<abi_types::IDirect3D11CaptureFramePool**>(put_abi(value))));
        return value;
    }
} // namespace winrt::Windows::Graphics::Capture
