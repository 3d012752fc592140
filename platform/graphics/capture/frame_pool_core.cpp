#include "graphics/capture/frame_pool_core.h"

namespace Standin::Capture
{
    INT64 SystemRelativeTimeNow()
    {
        LARGE_INTEGER Counter = {};
        LARGE_INTEGER Frequency = {};
        QueryPerformanceCounter(&Counter);
        QueryPerformanceFrequency(&Frequency);
        constexpr INT64 Units = 10'000'000;
        // Whole seconds and the rest apart, so that the product cannot overflow.
        return Counter.QuadPart / Frequency.QuadPart * Units + Counter.QuadPart % Frequency.QuadPart * Units / Frequency.QuadPart;
    }

    FramePoolCore::FramePoolCore(Token, std::function<void()> RaiseFrameArrived) : m_RaiseFrameArrived(std::move(RaiseFrameArrived))
    {
    }

    HRESULT FramePoolCore::Create(BufferFactory Factory, UINT Count, SIZE Size, std::function<void()> RaiseFrameArrived,
                                  std::shared_ptr<FramePoolCore>& Pool)
    {
        auto Created = std::make_shared<FramePoolCore>(Token{}, std::move(RaiseFrameArrived));
        const HRESULT Result = Created->MakeBuffers(Factory, Count, Size, Created->m_Free);
        if (FAILED(Result))
        {
            return Result;
        }
        // The worker keeps the pool alive until Close ends it.
        Created->m_Worker = std::thread(&FramePoolCore::Run, Created.get(), Created);
        Pool = std::move(Created);
        return S_OK;
    }

    FramePoolCore::~FramePoolCore() = default;

    HRESULT FramePoolCore::MakeBuffers(const BufferFactory& Factory, UINT Count, SIZE Size, std::vector<std::shared_ptr<PoolBuffer>>& Buffers)
    {
        if (Count == 0 || Size.cx <= 0 || Size.cy <= 0 || !Factory)
        {
            return E_INVALIDARG;
        }
        std::vector<std::shared_ptr<PoolBuffer>> Made;
        for (UINT Index = 0; Index < Count; ++Index)
        {
            std::shared_ptr<PoolBuffer> Buffer;
            const HRESULT Result = Factory(Size, Buffer);
            if (FAILED(Result))
            {
                return Result;
            }
            Made.push_back(std::move(Buffer));
        }
        Buffers = std::move(Made);
        return S_OK;
    }

    std::optional<PoolFrame> FramePoolCore::TryGetNextFrame()
    {
        std::lock_guard Lock(m_Lock);
        if (m_Ready.empty())
        {
            return std::nullopt;
        }
        PoolFrame Frame = std::move(m_Ready.front());
        m_Ready.pop_front();
        return Frame;
    }

    void FramePoolCore::GiveBack(PoolFrame& Frame)
    {
        std::shared_ptr<PoolBuffer> Buffer = std::move(Frame.Buffer);
        if (!Buffer)
        {
            return;
        }
        std::lock_guard Lock(m_Lock);
        if (!m_Closed && Frame.Generation == m_Generation)
        {
            m_Free.push_back(std::move(Buffer));
        }
    }

    HRESULT FramePoolCore::Recreate(BufferFactory Factory, UINT Count, SIZE Size)
    {
        if (IsClosed())
        {
            return RoErrorClosed;
        }
        std::vector<std::shared_ptr<PoolBuffer>> Buffers;
        const HRESULT Result = MakeBuffers(Factory, Count, Size, Buffers);
        if (FAILED(Result))
        {
            return Result;
        }
        std::deque<PoolFrame> Dropped;
        {
            std::lock_guard Lock(m_Lock);
            ++m_Generation;
            m_Free = std::move(Buffers);
            Dropped.swap(m_Ready);
        }
        return S_OK; // the old buffers go with Dropped, outside the lock
    }

    void FramePoolCore::Close()
    {
        std::vector<std::shared_ptr<SessionCore>> Sessions;
        std::deque<PoolFrame> Dropped;
        std::vector<std::shared_ptr<PoolBuffer>> Free;
        {
            std::lock_guard Lock(m_Lock);
            if (!m_Closed)
            {
                m_Closed = true;
                for (const std::weak_ptr<SessionCore>& Entry : m_Sessions)
                {
                    if (std::shared_ptr<SessionCore> Session = Entry.lock())
                    {
                        Sessions.push_back(std::move(Session));
                    }
                }
                m_Sessions.clear();
                Dropped.swap(m_Ready);
                Free.swap(m_Free);
                if (m_ToPrepare)
                {
                    Free.push_back(std::move(m_ToPrepare));
                }
            }
        }
        m_Pending.notify_all();
        // Outside the lock: a source stopping may be waiting for it in OnFrameReady.
        for (const std::shared_ptr<SessionCore>& Session : Sessions)
        {
            Session->Close();
        }
        std::thread Worker;
        {
            std::lock_guard Lock(m_Lock);
            Worker.swap(m_Worker);
        }
        if (Worker.joinable())
        {
            if (Worker.get_id() == std::this_thread::get_id())
            {
                Worker.detach(); // a FrameArrived handler closed the pool; the worker ends after it
            }
            else
            {
                Worker.join();
            }
        }
    }

    void FramePoolCore::PrepareNextBuffer()
    {
        {
            std::lock_guard Lock(m_Lock);
            if (m_Free.empty())
            {
                return;
            }
            m_ToPrepare = m_Free.back();
        }
        m_Pending.notify_all();
    }

    bool FramePoolCore::IsClosed()
    {
        std::lock_guard Lock(m_Lock);
        return m_Closed;
    }

    void FramePoolCore::AddSession(const std::shared_ptr<SessionCore>& Session)
    {
        std::lock_guard Lock(m_Lock);
        std::erase_if(m_Sessions, [](const std::weak_ptr<SessionCore>& Entry) { return Entry.expired(); });
        m_Sessions.push_back(Session);
    }

    void FramePoolCore::OnFrameReady(Desktop::FrameSource& Source)
    {
        // A recreation while the source writes retires the buffer the frame went into. The
        // source has handed over that change and would not offer it again, so it is captured
        // again into a buffer of the new generation.
        for (;;)
        {
            std::shared_ptr<PoolBuffer> Buffer;
            UINT64 Generation = 0;
            {
                std::lock_guard Lock(m_Lock);
                if (m_Closed || m_Free.empty())
                {
                    return; // every buffer is held: this content is dropped
                }
                Buffer = std::move(m_Free.back());
                m_Free.pop_back();
                Generation = m_Generation;
            }
            const INT64 Time = SystemRelativeTimeNow();
            SIZE ContentSize = {};
            const Desktop::CaptureOutcome Outcome =
                Buffer->Write([&Source, &ContentSize](const Desktop::FrameBuffer& Memory) { return Source.Capture(Memory, ContentSize); });
            std::lock_guard Lock(m_Lock);
            if (m_Closed)
            {
                return;
            }
            if (Generation != m_Generation)
            {
                if (Outcome == Desktop::CaptureOutcome::Success)
                {
                    continue;
                }
                return;
            }
            if (Outcome != Desktop::CaptureOutcome::Success)
            {
                m_Free.push_back(std::move(Buffer));
                return;
            }
            m_Ready.push_back({std::move(Buffer), Time, ContentSize, Generation});
            ++m_PendingEvents;
            m_Pending.notify_all();
            return;
        }
    }

    void FramePoolCore::Run(std::shared_ptr<FramePoolCore> Self)
    {
        std::unique_lock Lock(m_Lock);
        for (;;)
        {
            m_Pending.wait(Lock, [this] { return m_Closed || m_PendingEvents > 0 || m_ToPrepare; });
            if (m_Closed)
            {
                break;
            }
            if (m_PendingEvents == 0)
            {
                // Nothing to raise: the buffer a source takes next is prepared, even when the
                // source took it meanwhile (preparing writes nothing). One that holds a frame
                // already (a first frame delivered as the capture started) leaves the next one
                // free to be prepared instead.
                std::shared_ptr<PoolBuffer> Next = std::move(m_ToPrepare);
                Lock.unlock();
                if (!Next->Prepare())
                {
                    Lock.lock();
                    Next = m_Free.empty() ? nullptr : m_Free.back();
                    Lock.unlock();
                    if (Next)
                    {
                        Next->Prepare();
                    }
                }
                Next = nullptr;
                Lock.lock();
                continue;
            }
            --m_PendingEvents;
            // A copy: a handler that closes the pool must not destroy what is running.
            std::function<void()> Raise = m_RaiseFrameArrived;
            Lock.unlock();
            Raise();
            Raise = nullptr;
            Lock.lock();
        }
        Lock.unlock();
        // Self may be the last reference; nothing of the pool is touched after it goes.
    }

    SessionCore::SessionCore(std::shared_ptr<FramePoolCore> Pool, std::shared_ptr<Desktop::CaptureTarget> Target)
        : m_Pool(std::move(Pool)), m_Target(std::move(Target))
    {
    }

    SessionCore::~SessionCore()
    {
        Close();
    }

    HRESULT SessionCore::StartCapture()
    {
        std::lock_guard Lock(m_Lock);
        if (m_Closed || m_Pool->IsClosed())
        {
            return RoErrorClosed;
        }
        if (m_Source)
        {
            return S_OK; // already capturing
        }
        m_Source = m_Target->CreateFrameSource();
        // Before the source starts, so that the buffer prepared is the one its first frame
        // takes.
        m_Pool->PrepareNextBuffer();
        // The first frame may be delivered right here, on this thread. The lock keeps Close
        // from destroying the source while it starts.
        m_Source->Start(*m_Pool);
        return S_OK;
    }

    void SessionCore::Close()
    {
        std::unique_ptr<Desktop::FrameSource> Source;
        {
            std::lock_guard Lock(m_Lock);
            if (m_Closed)
            {
                return;
            }
            m_Closed = true;
            Source = std::move(m_Source);
        }
        if (Source)
        {
            Source->Stop();
        }
    }
} // namespace Standin::Capture
