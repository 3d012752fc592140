/*
 * Offers frames of a virtual window or monitor to a sink and renders them on request. A frame
 * source wraps a shared core, which compares the desktop's content key with the last one offered
 * and calls the sink when they differ; from inside that callback the sink can call Capture, which
 * has the desktop draw into its buffer. Start, the pacer and the desktop's controls can all
 * trigger a delivery, so m_DeliveryLock serializes them. A stopped core cannot be started again.
 */
#include "desktop/virtual/virtual_target.h"

namespace Standin::Desktop::Virtual
{
    VirtualTarget::VirtualTarget(VirtualDesktop& Desktop, TargetId Id, std::wstring DisplayName, SIZE Size)
        : m_Desktop(Desktop), m_Id(Id), m_DisplayName(std::move(DisplayName)), m_Size(Size)
    {
    }

    std::wstring VirtualTarget::DisplayName()
    {
        // The desktop is asked before m_Lock is taken, so that lock is not held across a call into
        // it. A closed target, or one the desktop has no title for, keeps its last known name.
        std::optional<std::wstring> Title = IsClosed() ? std::nullopt : m_Desktop.Title(m_Id);
        std::lock_guard Lock(m_Lock);
        if (Title)
        {
            m_DisplayName = std::move(*Title);
        }
        return m_DisplayName;
    }

    SIZE VirtualTarget::Size()
    {
        std::optional<SIZE> Current = IsClosed() ? std::nullopt : m_Desktop.Size(m_Id);
        std::lock_guard Lock(m_Lock);
        if (Current)
        {
            m_Size = *Current;
        }
        return m_Size;
    }

    bool VirtualTarget::IsClosed()
    {
        return m_Closed.IsClosed();
    }

    void VirtualTarget::SetClosedHandler(std::function<void()> Handler)
    {
        m_Closed.SetHandler(std::move(Handler));
    }

    std::unique_ptr<FrameSource> VirtualTarget::CreateFrameSource()
    {
        return std::make_unique<VirtualFrameSource>(m_Desktop, shared_from_this());
    }

    void VirtualTarget::MarkClosed()
    {
        // Must precede Close(): once closed, Size() no longer asks the desktop and returns only
        // what is cached.
        Size(); // keeps the last size
        m_Closed.Close();
    }

    SourceCore::SourceCore(VirtualDesktop& Desktop, std::shared_ptr<VirtualTarget> Target, FrameSource& Owner)
        : m_Desktop(Desktop), m_Target(std::move(Target)), m_Owner(Owner), m_Pacer([this] { DeliverIfChanged(); })
    {
    }

    void SourceCore::Start(FrameSink& Sink)
    {
        {
            std::lock_guard Lock(m_DeliveryLock);
            // A second Start, or one after Stop, changes nothing; the first sink stays.
            if (m_Sink != nullptr || m_Stopped)
            {
                return;
            }
            m_Sink = &Sink;
        }
        // The current content goes out at once, on the caller's thread; later changes come
        // from the pacing thread or from the test control that made them.
        DeliverIfChanged();
        m_Pacer.Start(!m_Desktop.ManualFrames());
    }

    void SourceCore::Stop()
    {
        {
            std::lock_guard Lock(m_DeliveryLock);
            m_Stopped = true;
        }
        // Called after m_DeliveryLock is released, so a pacer callback waiting for it can get in,
        // see m_Stopped and return.
        m_Pacer.Stop();
    }

    void SourceCore::DeliverIfChanged()
    {
        std::lock_guard Lock(m_DeliveryLock);
        if (m_Sink == nullptr || m_Stopped || m_Target->IsClosed())
        {
            return;
        }
        ContentState State = m_Desktop.Content(m_Target->Id());
        // m_Offered lets the first frame through even if its key equals the initially empty
        // m_LastKey. Being hidden leaves m_LastKey alone, so a window shown again with an equal
        // key is not offered again.
        if (!State.Exists || !State.Visible || (m_Offered && State.Key == m_LastKey))
        {
            return;
        }
        m_Offered = true;
        // Stored before the callback because Capture overwrites it. If frame 10 is offered but 11
        // gets rendered, the key of 11 remains and 11 is not offered twice; storing afterwards
        // would bring back the key of 10.
        m_LastKey = std::move(State.Key);
        m_Sink->OnFrameReady(m_Owner);
    }

    CaptureOutcome SourceCore::Capture(const FrameBuffer& Buffer, SIZE& ContentSize)
    {
        if (m_Target->IsClosed())
        {
            return CaptureOutcome::PermanentError;
        }
        // Called inside OnFrameReady, under m_DeliveryLock: the key is that of the frame
        // written, which may be newer than the one that triggered the offer.
        return m_Desktop.Render(m_Target->Id(), Buffer, ContentSize, m_LastKey);
    }

    VirtualFrameSource::VirtualFrameSource(VirtualDesktop& Desktop, std::shared_ptr<VirtualTarget> Target)
        : m_Core(std::make_shared<SourceCore>(Desktop, std::move(Target), *this))
    {
        Desktop.AddSource(m_Core);
    }

    VirtualFrameSource::~VirtualFrameSource()
    {
        // The desktop may briefly hold the core too, so it can outlive this object; stopping it
        // first keeps it from passing a destroyed m_Owner to the sink.
        m_Core->Stop();
    }

    void VirtualFrameSource::Start(FrameSink& Sink)
    {
        m_Core->Start(Sink);
    }

    void VirtualFrameSource::Stop()
    {
        m_Core->Stop();
    }

    CaptureOutcome VirtualFrameSource::Capture(const FrameBuffer& Buffer, SIZE& ContentSize)
    {
        return m_Core->Capture(Buffer, ContentSize);
    }
} // namespace Standin::Desktop::Virtual
