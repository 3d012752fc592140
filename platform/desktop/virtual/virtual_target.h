// Capture targets and frame sources of the virtual desktop.
#pragma once

#include "desktop/closed_signal.h"
#include "desktop/paced_delivery.h"
#include "desktop/virtual/virtual_desktop.h"

namespace Standin::Desktop::Virtual
{
    class VirtualTarget final : public CaptureTarget, public std::enable_shared_from_this<VirtualTarget>
    {
    public:
        VirtualTarget(VirtualDesktop& Desktop, TargetId Id, std::wstring DisplayName, SIZE Size);

        std::wstring DisplayName() override;
        SIZE Size() override;
        bool IsClosed() override;
        void SetClosedHandler(std::function<void()> Handler) override;
        std::unique_ptr<FrameSource> CreateFrameSource() override;

        const TargetId& Id() const { return m_Id; }
        // The window went away: runs the closed handler on this thread.
        void MarkClosed();

    private:
        VirtualDesktop& m_Desktop;
        const TargetId m_Id;
        std::mutex m_Lock;
        std::wstring m_DisplayName;
        SIZE m_Size;
        ClosedSignal m_Closed;
    };

    // The state of one frame source, shared with the desktop so that a test control can
    // deliver a change on its own thread while the source may be stopping.
    class SourceCore final
    {
    public:
        SourceCore(VirtualDesktop& Desktop, std::shared_ptr<VirtualTarget> Target, FrameSource& Owner);

        const TargetId& Id() const { return m_Target->Id(); }
        void Start(FrameSink& Sink);
        void Stop();
        void SetPolling(bool Polling) { m_Pacer.SetPolling(Polling); }
        // Offers a frame to the sink when the content differs from the last one offered.
        void DeliverIfChanged();
        CaptureOutcome Capture(const FrameBuffer& Buffer, SIZE& ContentSize);

    private:
        VirtualDesktop& m_Desktop;
        const std::shared_ptr<VirtualTarget> m_Target;
        FrameSource& m_Owner;
        std::mutex m_DeliveryLock; // one delivery at a time; Stop waits for the current one
        FrameSink* m_Sink = nullptr;
        bool m_Stopped = false;
        bool m_Offered = false;
        std::vector<UINT64> m_LastKey;
        PacedDelivery m_Pacer;
    };

    class VirtualFrameSource final : public FrameSource
    {
    public:
        VirtualFrameSource(VirtualDesktop& Desktop, std::shared_ptr<VirtualTarget> Target);
        ~VirtualFrameSource() override;

        void Start(FrameSink& Sink) override;
        void Stop() override;
        CaptureOutcome Capture(const FrameBuffer& Buffer, SIZE& ContentSize) override;

    private:
        std::shared_ptr<SourceCore> m_Core;
    };
} // namespace Standin::Desktop::Virtual
