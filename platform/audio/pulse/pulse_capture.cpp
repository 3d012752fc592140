// The loopback capture of a sink: a record stream on its monitor source. Data is cut into
// packets of one period; positions count frames from the stream's start, and a packet's
// performance-counter time comes from its position on a timeline anchored once per start,
// at the first data, on the monotonic clock. The anchor comes from a timing report the
// server makes when the first data is there: the frame last written to the stream is
// heard the sink's latency after that report (the server's latency figures are rough, so
// they place the anchor and never a single packet). A report from before the data came
// is no good: a null sink renders up to two seconds ahead while nobody records its
// monitor, so its first data comes that late and the latency it reported before is stale.
// The stream does not follow a new default sink (as a Windows endpoint stays one device),
// and ends as invalidated when its sink or the server goes.
//
// Frames can go missing before they reach the stream: PipeWire's pulse server skips a
// graph cycle of the stream now and then (a quantum, 5 ms or more) when its thread comes
// late. The frame count would then put every later frame early by that much, adding up over
// a long recording. So the server's timing is asked for again once a second: where it puts
// its frames later on the timeline than the count does, in two reports in a row, the
// difference is delivered as silence at the point of reading, as the device would have
// played on. The positions stay continuous; an endpoint's loopback of a glitch is silence
// too.
#include "audio/pulse/pulse_capture.h"

#include "audio/packet_queue.h"
#include "audio/pulse/pulse_connection.h"

#include <kernel/time/clock.h>
#include <mfapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace Standin::Audio::Pulse
{
    namespace
    {
        LONGLONG CounterNow()
        {
            LARGE_INTEGER Counter{};
            QueryPerformanceCounter(&Counter);
            LARGE_INTEGER Frequency{};
            QueryPerformanceFrequency(&Frequency);
            return MFllMulDiv(Counter.QuadPart, TicksPerSecond, Frequency.QuadPart, 0);
        }

        class MonitorCapture final : public Capture
        {
        public:
            MonitorCapture(std::unique_ptr<Connection> Server, const std::string& Monitor, const pa_sample_spec& Spec,
                           const pa_channel_map& Map)
                : m_Server(std::move(Server)), m_Monitor(Monitor), m_Spec(Spec), m_Map(Map), m_Queue(Spec.rate),
                  m_FrameBytes(static_cast<UINT32>(pa_frame_size(&Spec))), m_PeriodFrames(Spec.rate / 100)
            {
            }

            ~MonitorCapture() override
            {
                {
                    Connection::Lock Held(*m_Server);
                    pa_context_set_state_callback(m_Server->Context(), nullptr, nullptr);
                    CancelRequest(m_TimingRequest);
                    CancelRequest(m_FollowRequest);
                    if (m_Stream)
                    {
                        pa_stream_set_state_callback(m_Stream, nullptr, nullptr);
                        pa_stream_set_read_callback(m_Stream, nullptr, nullptr);
                        pa_stream_disconnect(m_Stream);
                        pa_stream_unref(m_Stream);
                    }
                }
                m_Server.reset();
            }

            HRESULT Connect()
            {
                Connection::Lock Held(*m_Server);
                pa_context_set_state_callback(m_Server->Context(), &ContextChanged, this);
                m_Stream = pa_stream_new(m_Server->Context(), "Corvisto loopback", &m_Spec, &m_Map);
                if (!m_Stream)
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                pa_stream_set_state_callback(m_Stream, &StreamChanged, this);
                pa_stream_set_read_callback(m_Stream, &Readable, this);
                pa_buffer_attr Attributes;
                std::memset(&Attributes, 0xFF, sizeof(Attributes)); // (uint32_t)-1: the server's choice
                Attributes.fragsize = m_PeriodFrames * m_FrameBytes;
                // A small fragment with an adjusted latency also makes the sink render in
                // small blocks; timing is asked for at each start and once a second.
                const pa_stream_flags_t Flags =
                    static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
                if (pa_stream_connect_record(m_Stream, m_Monitor.c_str(), &Attributes, Flags) < 0)
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                for (;;)
                {
                    const pa_stream_state_t State = pa_stream_get_state(m_Stream);
                    if (State == PA_STREAM_READY)
                        return S_OK;
                    if (!PA_STREAM_IS_GOOD(State) || !m_Server->Good())
                        return AUDCLNT_E_DEVICE_INVALIDATED;
                    pa_threaded_mainloop_wait(m_Server->Loop());
                }
            }

            HRESULT Start() override
            {
                return Cork(false);
            }

            HRESULT Stop() override
            {
                return Cork(true);
            }

            HRESULT Peek(const Packet*& Next) override
            {
                return m_Queue.Peek(Next);
            }

            void Pop() override
            {
                m_Queue.Pop();
            }

        private:
            HRESULT Cork(bool Corked)
            {
                Connection::Lock Held(*m_Server);
                if (m_Queue.Invalidated())
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                if (!Corked)
                {
                    m_Discontinuity = true;
                    m_Anchored = false; // the time the stream was corked passed without frames
                    // A report asked for before the stop would place the new start.
                    CancelRequest(m_TimingRequest);
                    CancelRequest(m_FollowRequest);
                }
                pa_operation* Operation = pa_stream_cork(
                    m_Stream, Corked ? 1 : 0, [](pa_stream*, int, void* Loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(Loop), 0); },
                    m_Server->Loop());
                if (!m_Server->Wait(Operation))
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                if (Corked)
                {
                    // What a corked stream would still deliver belongs before the stop.
                    while (pa_stream_readable_size(m_Stream) > 0)
                    {
                        const void* Data = nullptr;
                        size_t Bytes = 0;
                        if (pa_stream_peek(m_Stream, &Data, &Bytes) < 0 || Bytes == 0)
                            break;
                        m_ReadBytes += Bytes;
                        pa_stream_drop(m_Stream);
                    }
                    m_Pending.clear();
                }
                return S_OK;
            }

            static void CancelRequest(pa_operation*& Request)
            {
                if (!Request)
                    return;
                pa_operation_cancel(Request);
                pa_operation_unref(Request);
                Request = nullptr;
            }

            static void ContextChanged(pa_context* Context, void* User)
            {
                auto* Self = static_cast<MonitorCapture*>(User);
                if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(Context)))
                    Self->m_Queue.Invalidate();
                pa_threaded_mainloop_signal(Self->m_Server->Loop(), 0);
            }

            static void StreamChanged(pa_stream* Stream, void* User)
            {
                auto* Self = static_cast<MonitorCapture*>(User);
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(Stream)))
                    Self->m_Queue.Invalidate();
                pa_threaded_mainloop_signal(Self->m_Server->Loop(), 0);
            }

            static void Readable(pa_stream* Stream, size_t, void* User)
            {
                static_cast<MonitorCapture*>(User)->Read(Stream);
            }

            // On the loop's thread.
            void Read(pa_stream* Stream)
            {
                if (!m_Anchored)
                {
                    RequestAnchor(Stream);
                    return;
                }
                while (pa_stream_readable_size(Stream) > 0)
                {
                    const void* Data = nullptr;
                    size_t Bytes = 0;
                    if (pa_stream_peek(Stream, &Data, &Bytes) < 0 || Bytes == 0)
                        break;
                    const size_t At = m_Pending.size();
                    m_Pending.resize(At + Bytes);
                    m_ReadBytes += Bytes;
                    if (Data)
                        std::memcpy(m_Pending.data() + At, Data, Bytes);
                    else
                        std::memset(m_Pending.data() + At, 0, Bytes); // a hole: silence in its place
                    pa_stream_drop(Stream);
                }
                CutPackets();
                Follow(Stream);
            }

            void CutPackets()
            {
                const size_t PacketBytes = static_cast<size_t>(m_PeriodFrames) * m_FrameBytes;
                size_t Used = 0;
                while (m_Pending.size() - Used >= PacketBytes)
                {
                    Packet Cut;
                    Cut.Frames = m_PeriodFrames;
                    Cut.Position = m_Position;
                    Cut.PositionTime = static_cast<UINT64>(m_AnchorTime + FramesToTime(static_cast<LONGLONG>(m_Position - m_AnchorPosition)));
                    Cut.Flags = m_Discontinuity ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
                    m_Discontinuity = false;
                    Cut.Data.assign(m_Pending.begin() + static_cast<std::ptrdiff_t>(Used),
                                    m_Pending.begin() + static_cast<std::ptrdiff_t>(Used + PacketBytes));
                    Used += PacketBytes;
                    m_Position += m_PeriodFrames;
                    m_Queue.Push(std::move(Cut));
                }
                m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(Used));
            }

            LONGLONG FramesToTime(LONGLONG Frames) const
            {
                return MFllMulDiv(Frames, TicksPerSecond, m_Spec.rate, 0);
            }

            // The counter time at which a report says the frame at its write index was
            // heard: the sink's latency after the report was made (the report's time stamp
            // less the transport), less the source's latency (a monitor has none).
            static LONGLONG HeardTime(const pa_timing_info& Timing, LONGLONG Now)
            {
                const LONGLONG Reported = Now - static_cast<LONGLONG>(pa_timeval_age(&Timing.timestamp)) * 10;
                return Reported + (static_cast<LONGLONG>(Timing.sink_usec) - static_cast<LONGLONG>(Timing.source_usec) -
                                   static_cast<LONGLONG>(Timing.transport_usec)) *
                                      10;
            }

            // Once a second of frames read, the server's timing again.
            void Follow(pa_stream* Stream)
            {
                const UINT64 ReadFrames = m_ReadBytes / m_FrameBytes;
                if (m_FollowRequest || m_TimingRequest || ReadFrames < m_NextFollow)
                    return;
                m_NextFollow = ReadFrames + m_Spec.rate;
                m_FollowRequest = pa_stream_update_timing_info(Stream, &FollowUpdated, this);
            }

            static void FollowUpdated(pa_stream* Stream, int Success, void* User)
            {
                auto* Self = static_cast<MonitorCapture*>(User);
                pa_operation_unref(Self->m_FollowRequest);
                Self->m_FollowRequest = nullptr;
                const pa_timing_info* Timing = Success ? pa_stream_get_timing_info(Stream) : nullptr;
                if (Timing && Timing->write_index >= 0 && Self->m_Anchored)
                    Self->CatchUp(*Timing);
            }

            // How far the server puts the frame at its write index past where the timeline
            // does; frames it lost before the stream make this grow, a cycle at a time.
            // Reports scatter by far less than a millisecond, so a lag of 2 ms in two
            // reports in a row is frames lost, and the smaller of the two is filled.
            void CatchUp(const pa_timing_info& Timing)
            {
                constexpr LONGLONG LeastLoss = 2 * TicksPerSecond / 1000;
                // A second or more without frames is a sink that stopped delivering (one
                // that suspended), no loss: the time keeping of the stream re-anchors itself
                // there, and later losses count from it.
                constexpr LONGLONG LargestLoss = TicksPerSecond;
                const LONGLONG Written = Timing.write_index / m_FrameBytes;
                const LONGLONG Stamped =
                    m_AnchorTime + FramesToTime(Written - static_cast<LONGLONG>(m_AnchorReadFrame) + m_FilledFrames);
                const LONGLONG Lag = HeardTime(Timing, CounterNow()) - Stamped - m_Unfollowed;
                if (Lag >= LargestLoss)
                {
                    m_Unfollowed += Lag;
                    m_LastLag.reset();
                    return;
                }
                const std::optional<LONGLONG> Before = m_LastLag;
                m_LastLag = Lag;
                if (++m_Reports % 60 == 0)
                {
                    char Line[160];
                    std::snprintf(Line, sizeof(Line), "Standin audio: the server's timing puts its frames %+.2f ms from the timeline, %.1f ms filled\n",
                                  Lag / 1e4, FramesToTime(m_FilledFrames) / 1e4);
                    OutputDebugStringA(Line);
                }
                if (!Before || Lag < LeastLoss || *Before < LeastLoss)
                    return;
                const LONGLONG Lost = MFllMulDiv(std::min(Lag, *Before), m_Spec.rate, TicksPerSecond, TicksPerSecond / 2);
                if (Lost <= 0)
                    return;
                m_Pending.resize(m_Pending.size() + static_cast<size_t>(Lost) * m_FrameBytes, 0);
                m_FilledFrames += Lost;
                m_LastLag.reset(); // the next report is the first against the filled timeline
                char Line[240];
                std::snprintf(Line, sizeof(Line),
                              "Standin audio: the server lost %lld frames (%.1f ms; its frames %.2f and %.2f ms late in two reports) "
                              "before they reached the stream; silence in their place at position %llu\n",
                              static_cast<long long>(Lost), FramesToTime(Lost) / 1e4, *Before / 1e4, Lag / 1e4,
                              static_cast<unsigned long long>(m_Position + m_Pending.size() / m_FrameBytes - static_cast<size_t>(Lost)));
                OutputDebugStringA(Line);
                CutPackets();
            }

            // Data is there: the server reports its timing now, and reading waits for it.
            void RequestAnchor(pa_stream* Stream)
            {
                if (m_TimingRequest)
                    return;
                m_TimingRequest = pa_stream_update_timing_info(Stream, &TimingUpdated, this);
                if (!m_TimingRequest)
                    Anchor(nullptr);
            }

            static void TimingUpdated(pa_stream* Stream, int Success, void* User)
            {
                auto* Self = static_cast<MonitorCapture*>(User);
                pa_operation_unref(Self->m_TimingRequest);
                Self->m_TimingRequest = nullptr;
                Self->Anchor(Success ? pa_stream_get_timing_info(Stream) : nullptr);
                Self->Read(Stream);
            }

            // Places the next frame to be read on the counter's timeline. In the server's
            // report the frame last written to the stream (write_index) is heard at
            // HeardTime; later frames follow at the sample rate. Without a report: the data
            // waiting was played just now.
            void Anchor(const pa_timing_info* Timing)
            {
                const UINT64 NextFrame = m_ReadBytes / m_FrameBytes;
                m_AnchorReadFrame = NextFrame;
                m_AnchorPosition = m_Position + m_Pending.size() / m_FrameBytes;
                m_FilledFrames = 0;
                m_Unfollowed = 0;
                m_LastLag.reset();
                m_NextFollow = NextFrame + m_Spec.rate;
                const LONGLONG Now = CounterNow();
                if (Timing && Timing->write_index >= 0)
                {
                    const LONGLONG Written = Timing->write_index / m_FrameBytes;
                    m_AnchorTime = HeardTime(*Timing, Now) - FramesToTime(Written - static_cast<LONGLONG>(NextFrame));
                }
                else
                {
                    const size_t Readable = m_Stream ? pa_stream_readable_size(m_Stream) : 0;
                    m_AnchorTime = Now - (Readable != static_cast<size_t>(-1) ? FramesToTime(static_cast<LONGLONG>(Readable / m_FrameBytes)) : 0);
                }
                m_Anchored = true;
            }

            std::unique_ptr<Connection> m_Server;
            std::string m_Monitor;
            pa_sample_spec m_Spec;
            pa_channel_map m_Map;
            PacketQueue m_Queue;
            UINT32 m_FrameBytes;
            UINT32 m_PeriodFrames;
            pa_stream* m_Stream = nullptr;
            // The loop thread's, under the loop's lock:
            std::vector<BYTE> m_Pending;
            UINT64 m_Position = 0;
            UINT64 m_ReadBytes = 0;          // every byte taken from the stream, holes too
            UINT64 m_AnchorPosition = 0;     // the position whose frame is heard at m_AnchorTime
            LONGLONG m_AnchorTime = 0;
            pa_operation* m_TimingRequest = nullptr;
            UINT64 m_AnchorReadFrame = 0;    // the frame read next when the anchor was placed
            LONGLONG m_FilledFrames = 0;     // silence delivered since, for frames the server lost
            LONGLONG m_Unfollowed = 0;       // time the sink delivered nothing, left to the stream
            std::optional<LONGLONG> m_LastLag;
            UINT64 m_Reports = 0;
            pa_operation* m_FollowRequest = nullptr;
            UINT64 m_NextFollow = 0;         // the frame read after which the timing is asked for again
            bool m_Anchored = false;
            bool m_Discontinuity = true;
        };
    } // namespace

    HRESULT OpenMonitorCapture(const std::string& Monitor, const pa_sample_spec& Spec, const pa_channel_map& Map,
                               std::unique_ptr<Capture>& Opened)
    {
        std::string Why;
        std::unique_ptr<Connection> Server = Connection::Open(Why);
        if (!Server)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        auto Made = std::make_unique<MonitorCapture>(std::move(Server), Monitor, Spec, Map);
        const HRESULT Result = Made->Connect();
        if (FAILED(Result))
            return Result;
        Opened = std::move(Made);
        return S_OK;
    }
} // namespace Standin::Audio::Pulse
