// The machinery of a free-threaded capture frame pool, below its runtime class: N buffers,
// the queue of captured frames, and the pool's worker thread that raises FrameArrived one
// event at a time. Sources write into a free buffer on their own thread; when every buffer
// is held (by a frame in the queue or by one the application took), new content is dropped.
#pragma once

#include "desktop/desktop_backend.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Standin::Capture
{
    // RO_E_CLOSED, the failure of a closed object's methods; the platform value tables do
    // not have it.
    inline constexpr HRESULT RoErrorClosed = RO_E_CLOSED;

    // A buffer of the pool: a texture whose memory a source writes frames into.
    class PoolBuffer
    {
    public:
        virtual ~PoolBuffer() = default;
        virtual SIZE Size() const = 0;
        // Runs Writer on the buffer's memory, under whatever lock the texture needs.
        virtual Desktop::CaptureOutcome Write(const std::function<Desktop::CaptureOutcome(const Desktop::FrameBuffer&)>& Writer) = 0;
        // Gets fresh memory ready to be written (its page faults taken), ahead of a first
        // frame; the content stays as it is. False when the buffer holds a frame already, so
        // that there is nothing to prepare.
        virtual bool Prepare() { return true; }
    };

    // Makes one buffer of the given size; a failure code when the device cannot.
    using BufferFactory = std::function<HRESULT(SIZE Size, std::shared_ptr<PoolBuffer>& Buffer)>;

    // A captured frame: it holds its buffer until it is given back.
    struct PoolFrame
    {
        std::shared_ptr<PoolBuffer> Buffer;
        INT64 SystemRelativeTime; // 100-nanosecond units of the performance counter
        SIZE ContentSize;
        UINT64 Generation;
    };

    class SessionCore;

    class FramePoolCore final : public Desktop::FrameSink, public std::enable_shared_from_this<FramePoolCore>
    {
    public:
        // RaiseFrameArrived runs on the pool's worker thread once for every captured frame.
        // The pool lives until it is closed (its worker holds it), and as long as references
        // to it remain after that.
        static HRESULT Create(BufferFactory Factory, UINT Count, SIZE Size, std::function<void()> RaiseFrameArrived,
                              std::shared_ptr<FramePoolCore>& Pool);
        ~FramePoolCore();

        // The oldest captured frame not yet taken.
        std::optional<PoolFrame> TryGetNextFrame();
        // A frame taken is closed: its buffer becomes free again (unless the pool has been
        // recreated or closed since).
        void GiveBack(PoolFrame& Frame);
        // New buffers; frames in the queue are dropped, frames held keep their old buffers.
        HRESULT Recreate(BufferFactory Factory, UINT Count, SIZE Size);
        // Has the worker prepare the buffer the next frame goes into, while the source that
        // is starting connects: the first frame then writes memory that is ready. The buffer
        // is the one a frame would take now, even if one takes it before the worker runs.
        void PrepareNextBuffer();
        // Stops the sessions and the worker. From another thread it waits for a running
        // FrameArrived to return; from inside one the worker ends when it returns.
        void Close();
        bool IsClosed();

        void AddSession(const std::shared_ptr<SessionCore>& Session);

        // FrameSink: a source offers a frame.
        void OnFrameReady(Desktop::FrameSource& Source) override;

        // For Create only (make_shared needs a public constructor).
        struct Token
        {
        };
        FramePoolCore(Token, std::function<void()> RaiseFrameArrived);

    private:
        HRESULT MakeBuffers(const BufferFactory& Factory, UINT Count, SIZE Size, std::vector<std::shared_ptr<PoolBuffer>>& Buffers);
        void Run(std::shared_ptr<FramePoolCore> Self);

        std::mutex m_Lock;
        std::condition_variable m_Pending;
        std::function<void()> m_RaiseFrameArrived;
        std::vector<std::shared_ptr<PoolBuffer>> m_Free;
        std::deque<PoolFrame> m_Ready;
        UINT64 m_Generation = 0;
        size_t m_PendingEvents = 0;
        std::shared_ptr<PoolBuffer> m_ToPrepare;
        bool m_Closed = false;
        std::vector<std::weak_ptr<SessionCore>> m_Sessions;
        std::thread m_Worker;
    };

    // One capture session: a frame source of the item's target, delivering into the pool.
    class SessionCore final
    {
    public:
        SessionCore(std::shared_ptr<FramePoolCore> Pool, std::shared_ptr<Desktop::CaptureTarget> Target);
        ~SessionCore();

        HRESULT StartCapture();
        // Stops frame delivery; later calls do nothing.
        void Close();

    private:
        std::mutex m_Lock;
        std::shared_ptr<FramePoolCore> m_Pool;
        const std::shared_ptr<Desktop::CaptureTarget> m_Target;
        std::unique_ptr<Desktop::FrameSource> m_Source;
        bool m_Closed = false;
    };

    // The performance counter now, in 100-nanosecond units.
    INT64 SystemRelativeTimeNow();
} // namespace Standin::Capture
