/*
 * Plays tone bursts over one long-lived PulseAudio stream and works out when a burst was heard.
 * Open connects a context on a threaded main loop, and the first Play creates the stream. From
 * then on the server's write requests drive Writable on the loop's thread, which turns a frame
 * counter into tone and then silence. Play and HeardAt run on the caller's thread and share State
 * with those callbacks under the main loop's lock. HeardAt relates the server's read index to the
 * frame where the latest burst began, so it needs an earlier Play.
 */
#include "burst_player.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace PulseTest
{
    namespace
    {
        constexpr uint32_t Rate = 48000;
        constexpr uint32_t FrameBytes = 2 * sizeof(float);

        int64_t CounterNow()
        {
            timespec Now{};
            clock_gettime(CLOCK_MONOTONIC, &Now); // the performance counter's clock
            // Seconds and nanoseconds both become 100 ns units: 2 s and 500,000,000 ns give
            // 20,000,000 + 5,000,000 = 25,000,000.
            return static_cast<int64_t>(Now.tv_sec) * 10'000'000 + Now.tv_nsec / 100;
        }
    } // namespace

    // The callbacks hold a raw pointer to this object, so it must stay at one address until the
    // loop has stopped. The library runs them with the loop's lock held, so callers take the same
    // lock before touching these fields.
    struct BurstPlayer::State
    {
        pa_threaded_mainloop* Loop = nullptr;
        pa_context* Context = nullptr;
        pa_stream* Stream = nullptr;
        uint64_t BurstFrames = 0; // still to play
        uint64_t Written = 0;     // frames
        uint64_t BurstStart = 0;  // frame index of the burst's first frame
        double Phase = 0;
        bool TimingDone = false;
        bool TimingGood = false;

        void Lock()
        {
            pa_threaded_mainloop_lock(Loop);
        }
        void Unlock()
        {
            pa_threaded_mainloop_unlock(Loop);
        }

        // Wakes a caller blocked in pa_threaded_mainloop_wait. It carries no result, so the waiter
        // checks the state again itself.
        static void Signal(pa_context*, void* User)
        {
            pa_threaded_mainloop_signal(static_cast<State*>(User)->Loop, 0);
        }
        static void StreamSignal(pa_stream*, void* User)
        {
            pa_threaded_mainloop_signal(static_cast<State*>(User)->Loop, 0);
        }

        // Fills the whole request even when no burst is left, which keeps the stream fed with
        // silence. At 1 kHz and 48000 Hz one cycle takes 48 frames.
        static void Writable(pa_stream* Stream, size_t Bytes, void* User)
        {
            auto* Self = static_cast<State*>(User);
            std::vector<float> Data(Bytes / sizeof(float));
            for (size_t Frame = 0; Frame < Data.size() / 2; ++Frame)
            {
                float Value = 0;
                if (Self->BurstFrames > 0)
                {
                    Value = 0.5f * static_cast<float>(std::sin(Self->Phase));
                    Self->Phase += 2 * M_PI * 1000.0 / Rate;
                    --Self->BurstFrames;
                }
                Data[Frame * 2] = Data[Frame * 2 + 1] = Value;
            }
            // With no free callback the library copies the data, so the local vector may go away.
            // Offset 0 relative to the write index appends, which is what lets Written serve as a
            // frame index.
            pa_stream_write(Stream, Data.data(), Data.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            Self->Written += Data.size() / 2;
        }

        static void TimingUpdated(pa_stream*, int Success, void* User)
        {
            auto* Self = static_cast<State*>(User);
            Self->TimingGood = Success != 0;
            Self->TimingDone = true;
            pa_threaded_mainloop_signal(Self->Loop, 0);
        }
    };

    BurstPlayer::BurstPlayer(std::unique_ptr<State> Opened) : m_State(std::move(Opened))
    {
    }

    std::unique_ptr<BurstPlayer> BurstPlayer::Open(std::string& Why)
    {
        auto Made = std::make_unique<State>();
        Made->Loop = pa_threaded_mainloop_new();
        Made->Context = pa_context_new(pa_threaded_mainloop_get_api(Made->Loop), "burst player");
        pa_context_set_state_callback(Made->Context, &State::Signal, Made.get());
        // Moving the pointer leaves the State where it is, so the address given to the callback
        // stays valid. From here each failing return cleans up through the destructor.
        std::unique_ptr<BurstPlayer> Player(new BurstPlayer(std::move(Made)));
        State& Held = *Player->m_State;
        if (pa_context_connect(Held.Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(Held.Loop) < 0)
        {
            Why = "cannot connect to the server";
            return nullptr;
        }
        Held.Lock();
        while (pa_context_get_state(Held.Context) != PA_CONTEXT_READY)
        {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(Held.Context)))
            {
                // The returning Player is destroyed here, and its destructor stops the loop, which
                // must not be done while holding the lock the loop's thread needs.
                Held.Unlock();
                Why = "the server refused the connection";
                return nullptr;
            }
            // The wait releases the lock while it sleeps, so the loop's thread can go on with the
            // connection.
            pa_threaded_mainloop_wait(Held.Loop);
        }
        Held.Unlock();
        return Player;
    }

    BurstPlayer::~BurstPlayer()
    {
        State& Held = *m_State;
        // Stopping joins the loop's thread, so no callback can run during the teardown below and
        // no lock is needed. The loop goes last because the context and stream use its API.
        if (Held.Loop)
            pa_threaded_mainloop_stop(Held.Loop);
        if (Held.Stream)
        {
            pa_stream_disconnect(Held.Stream);
            pa_stream_unref(Held.Stream);
        }
        if (Held.Context)
        {
            pa_context_disconnect(Held.Context);
            pa_context_unref(Held.Context);
        }
        if (Held.Loop)
            pa_threaded_mainloop_free(Held.Loop);
    }

    // Returns once the burst is queued, not when it has been heard. 0.2 s makes 9600 frames, which
    // Writable counts down. A call during an unfinished burst replaces its remaining frames.
    bool BurstPlayer::Play(double Seconds)
    {
        State& Held = *m_State;
        Held.Lock();
        bool Good = true;
        if (!Held.Stream)
        {
            // A stream that starts at once (no prebuffering) with 20 ms of buffer: the burst
            // is heard about when it is written.
            const pa_sample_spec Spec{PA_SAMPLE_FLOAT32LE, Rate, 2};
            Held.Stream = pa_stream_new(Held.Context, "burst", &Spec, nullptr);
            pa_stream_set_state_callback(Held.Stream, &State::StreamSignal, &Held);
            pa_stream_set_write_callback(Held.Stream, &State::Writable, &Held);
            pa_buffer_attr Attributes;
            // All bits set means "server's default" for the fields not assigned below.
            std::memset(&Attributes, 0xFF, sizeof(Attributes));
            // 20 ms is 960 frames, or 7680 bytes at 8 bytes a frame; minreq is 240 frames, or 1920
            // bytes.
            Attributes.tlength = 20 * Rate / 1000 * FrameBytes;
            Attributes.minreq = 5 * Rate / 1000 * FrameBytes;
            Attributes.prebuf = 0;
            // Set before connecting, because the first write request can arrive while the loop
            // below waits.
            Held.BurstFrames = static_cast<uint64_t>(Seconds * Rate);
            Held.BurstStart = 0;
            Good = pa_stream_connect_playback(Held.Stream, nullptr, &Attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0;
            while (Good && pa_stream_get_state(Held.Stream) != PA_STREAM_READY)
            {
                Good = PA_STREAM_IS_GOOD(pa_stream_get_state(Held.Stream));
                if (Good)
                    pa_threaded_mainloop_wait(Held.Loop);
            }
        }
        else
        {
            // Written data plays in order: the burst starts after what was written already.
            Held.BurstStart = Held.Written;
            Held.BurstFrames = static_cast<uint64_t>(Seconds * Rate);
            Held.Phase = 0;
        }
        Held.Unlock();
        return Good;
    }

    std::optional<int64_t> BurstPlayer::HeardAt()
    {
        State& Held = *m_State;
        Held.Lock();
        // Cleared under the lock before asking, so an earlier answer can't end the wait and the
        // new one can't be missed.
        Held.TimingDone = false;
        pa_operation* Asked = Held.Stream ? pa_stream_update_timing_info(Held.Stream, &State::TimingUpdated, &Held) : nullptr;
        if (!Asked)
        {
            Held.Unlock();
            return std::nullopt;
        }
        while (!Held.TimingDone)
            pa_threaded_mainloop_wait(Held.Loop);
        pa_operation_unref(Asked);
        std::optional<int64_t> Heard;
        const pa_timing_info* Timing = pa_stream_get_timing_info(Held.Stream);
        if (Held.TimingGood && Timing && Timing->read_index >= 0)
        {
            // The report's timestamp is wall-clock time, so only its age in microseconds is used,
            // taken off the monotonic clock to match CounterNow's scale.
            const int64_t Reported = CounterNow() - static_cast<int64_t>(pa_timeval_age(&Timing->timestamp)) * 10;
            const int64_t ReadFrame = Timing->read_index / FrameBytes;
            // The frame at the read index is heard after the sink's latency, less the time the
            // report's data spent in transport; the burst's first frame came earlier by the frames
            // between them. With read index 76800 bytes (frame 9600), BurstStart 0, 10 ms sink
            // latency and no transport time, that is Reported + 100,000 - 2,000,000.
            Heard = Reported + (static_cast<int64_t>(Timing->sink_usec) - static_cast<int64_t>(Timing->transport_usec)) * 10 -
                    (ReadFrame - static_cast<int64_t>(Held.BurstStart)) * 10'000'000 / Rate;
        }
        Held.Unlock();
        return Heard;
    }
} // namespace PulseTest
