/*
 * Wraps a capture target of the desktop backend as a Windows Runtime object and passes the
 * target's closing on to Closed handlers. The interop factory opens a target from a window or
 * monitor handle and builds the item around it; name and size are read from the target on each
 * call. The target's closed handler reaches the item only through a small shared state, so it can
 * run while the item is being destroyed. The destructor therefore cuts the link in that state
 * before it removes the handler.
 */
#include "graphics/capture/capture_item.h"

#include "graphics/capture/runtime_classes.h"

#include <activation.h>

namespace Standin::Capture
{
    GraphicsCaptureItem::GraphicsCaptureItem(std::shared_ptr<Desktop::CaptureTarget> Target)
        : m_Target(std::move(Target)), m_Shared(std::make_shared<Shared>(this))
    {
        // The target is shared (a capture session takes it too) and may outlive the item, so its
        // handler holds the state weakly and does nothing once the state has gone.
        std::weak_ptr<Shared> Weak = m_Shared;
        m_Target->SetClosedHandler([Weak] {
            std::shared_ptr<Shared> State = Weak.lock();
            if (!State)
            {
                return;
            }
            // The reference taken here keeps the item alive while the handlers run; it is empty
            // once the destructor has cleared the link.
            if (ComRef<GraphicsCaptureItem> Item = State->Link.Reference())
            {
                State->Closed.Raise(static_cast<ABI::Windows::Graphics::Capture::IGraphicsCaptureItem*>(Item.Get()),
                                    static_cast<::IInspectable*>(nullptr));
            }
        });
    }

    GraphicsCaptureItem::~GraphicsCaptureItem()
    {
        // Cleared first, so that a closed handler already running finds no item, where it could
        // otherwise reach one half destroyed.
        m_Shared->Link.Clear();
        m_Target->SetClosedHandler(nullptr);
    }

    HRESULT STDMETHODCALLTYPE GraphicsCaptureItem::get_DisplayName(HSTRING* value)
    {
        if (value == nullptr)
        {
            return E_POINTER;
        }
        const std::wstring Name = m_Target->DisplayName();
        // WindowsCreateString copies the characters, so the local string may go when the method
        // returns.
        return WindowsCreateString(Name.c_str(), static_cast<UINT32>(Name.size()), value);
    }

    HRESULT STDMETHODCALLTYPE GraphicsCaptureItem::get_Size(ABI::Windows::Graphics::SizeInt32* value)
    {
        if (value == nullptr)
        {
            return E_POINTER;
        }
        const SIZE Size = m_Target->Size();
        *value = {Size.cx, Size.cy};
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GraphicsCaptureItem::add_Closed(ABI::Windows::Graphics::Capture::GraphicsCaptureItemClosedHandler* handler,
                                                              EventRegistrationToken* token)
    {
        return m_Shared->Closed.Add(handler, token);
    }

    HRESULT STDMETHODCALLTYPE GraphicsCaptureItem::remove_Closed(EventRegistrationToken token)
    {
        return m_Shared->Closed.Remove(token);
    }

    namespace
    {
        // The activation factory: items from window and monitor handles. Items have no
        // default constructor, so ActivateInstance is not implemented.
        class GraphicsCaptureItemFactory final : public RuntimeObject<GraphicsCaptureItemFactory, IActivationFactory, IGraphicsCaptureItemInterop>
        {
        public:
            static constexpr const wchar_t* RuntimeClassName = RuntimeClass_Windows_Graphics_Capture_GraphicsCaptureItem;

            HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override
            {
                if (instance != nullptr)
                {
                    *instance = nullptr;
                }
                return E_NOTIMPL;
            }

            HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) override
            {
                // A null handle skips the backend and goes on as an empty target, which Create
                // turns into E_INVALIDARG.
                return Create(window == nullptr ? nullptr : Desktop::Backend().OpenWindow(window), riid, result);
            }

            HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid, void** result) override
            {
                return Create(monitor == nullptr ? nullptr : Desktop::Backend().OpenMonitor(monitor), riid, result);
            }

        private:
            // A handle that names no window or monitor is an invalid argument, as Windows has it.
            static HRESULT Create(std::shared_ptr<Desktop::CaptureTarget> Target, REFIID riid, void** result)
            {
                if (result == nullptr)
                {
                    return E_POINTER;
                }
                *result = nullptr;
                if (!Target)
                {
                    return E_INVALIDARG;
                }
                ComRef<ABI::Windows::Graphics::Capture::IGraphicsCaptureItem> Item;
                const HRESULT Made = MakeRuntimeObject<GraphicsCaptureItem>(Item.Put(), std::move(Target));
                // The caller's reference comes from QueryInterface. Item drops its own on return,
                // so if riid is not supported the new item is destroyed here.
                return FAILED(Made) ? Made : Item->QueryInterface(riid, result);
            }
        };
    } // namespace

    HRESULT CreateGraphicsCaptureItemFactory(REFIID Iid, void** Factory)
    {
        // Built through IActivationFactory and then asked for Iid, so a caller can request
        // IGraphicsCaptureItemInterop directly.
        ComRef<IActivationFactory> Made;
        const HRESULT Result = MakeRuntimeObject<GraphicsCaptureItemFactory>(Made.Put());
        return FAILED(Result) ? Result : Made->QueryInterface(Iid, Factory);
    }
} // namespace Standin::Capture
