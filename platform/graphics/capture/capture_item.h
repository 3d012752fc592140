// Windows.Graphics.Capture.GraphicsCaptureItem: a window or monitor of the desktop
// backend, with its Closed event; and its activation factory, which makes items from
// window and monitor handles (IGraphicsCaptureItemInterop).
#pragma once

#include "graphics/capture/event_source.h"
#include "graphics/capture/runtime_object.h"

#include "desktop/desktop_backend.h"

#include <windows.graphics.capture.h>
#include <windows.graphics.capture.interop.h>

namespace Standin::Capture
{
    class GraphicsCaptureItem final : public RuntimeObject<GraphicsCaptureItem, ABI::Windows::Graphics::Capture::IGraphicsCaptureItem>
    {
    public:
        static constexpr const wchar_t* RuntimeClassName = RuntimeClass_Windows_Graphics_Capture_GraphicsCaptureItem;

        explicit GraphicsCaptureItem(std::shared_ptr<Desktop::CaptureTarget> Target);
        ~GraphicsCaptureItem() override;

        HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) override;
        HRESULT STDMETHODCALLTYPE get_Size(ABI::Windows::Graphics::SizeInt32* value) override;
        HRESULT STDMETHODCALLTYPE add_Closed(ABI::Windows::Graphics::Capture::GraphicsCaptureItemClosedHandler* handler,
                                             EventRegistrationToken* token) override;
        HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) override;

        const std::shared_ptr<Desktop::CaptureTarget>& Target() const { return m_Target; }

    private:
        struct Shared
        {
            explicit Shared(GraphicsCaptureItem* Item) : Link(Item) {}
            WeakLink<GraphicsCaptureItem> Link;
            EventSource<ABI::Windows::Graphics::Capture::GraphicsCaptureItemClosedHandler> Closed;
        };

        const std::shared_ptr<Desktop::CaptureTarget> m_Target;
        // Reached from the target's closed handler, which may run while the item goes.
        const std::shared_ptr<Shared> m_Shared;
    };

} // namespace Standin::Capture
