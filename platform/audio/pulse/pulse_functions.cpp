// The functions of libpulse that the stand-in calls, each forwarding to the library's own
// (kernel/modules/deferred_library.h).
#include "audio/pulse/pulse_library.h"

#include <pulse/pulseaudio.h>

namespace Standin::Audio::Pulse
{
    DeferredLibrary& PulseLibrary()
    {
        static DeferredLibrary Library(STANDIN_SONAME_PULSE);
        return Library;
    }
} // namespace Standin::Audio::Pulse

#define PULSE_FUNCTION(Return, Name, Parameters, Arguments)                                                        \
    STANDIN_DEFERRED_FUNCTION(Standin::Audio::Pulse::PulseLibrary(), Return, Name, Parameters, Arguments)

PULSE_FUNCTION(int, pa_context_connect, (pa_context* Context, const char* Server, pa_context_flags_t Flags, const pa_spawn_api* Spawn),
               (Context, Server, Flags, Spawn))
PULSE_FUNCTION(void, pa_context_disconnect, (pa_context* Context), (Context))
PULSE_FUNCTION(int, pa_context_errno, (const pa_context* Context), (Context))
PULSE_FUNCTION(pa_operation*, pa_context_get_server_info, (pa_context* Context, pa_server_info_cb_t Callback, void* User),
               (Context, Callback, User))
PULSE_FUNCTION(pa_operation*, pa_context_get_sink_info_by_name,
               (pa_context* Context, const char* Name, pa_sink_info_cb_t Callback, void* User), (Context, Name, Callback, User))
PULSE_FUNCTION(pa_context_state_t, pa_context_get_state, (const pa_context* Context), (Context))
PULSE_FUNCTION(pa_context*, pa_context_new, (pa_mainloop_api* Api, const char* Name), (Api, Name))
PULSE_FUNCTION(void, pa_context_set_state_callback, (pa_context* Context, pa_context_notify_cb_t Callback, void* User),
               (Context, Callback, User))
PULSE_FUNCTION(void, pa_context_unref, (pa_context* Context), (Context))
PULSE_FUNCTION(size_t, pa_frame_size, (const pa_sample_spec* Spec), (Spec))
PULSE_FUNCTION(void, pa_operation_cancel, (pa_operation* Operation), (Operation))
PULSE_FUNCTION(pa_operation_state_t, pa_operation_get_state, (const pa_operation* Operation), (Operation))
PULSE_FUNCTION(void, pa_operation_unref, (pa_operation* Operation), (Operation))
PULSE_FUNCTION(int, pa_stream_connect_record, (pa_stream* Stream, const char* Device, const pa_buffer_attr* Attributes, pa_stream_flags_t Flags),
               (Stream, Device, Attributes, Flags))
PULSE_FUNCTION(pa_operation*, pa_stream_cork, (pa_stream* Stream, int Cork, pa_stream_success_cb_t Callback, void* User),
               (Stream, Cork, Callback, User))
PULSE_FUNCTION(int, pa_stream_disconnect, (pa_stream* Stream), (Stream))
PULSE_FUNCTION(int, pa_stream_drop, (pa_stream* Stream), (Stream))
PULSE_FUNCTION(const pa_timing_info*, pa_stream_get_timing_info, (pa_stream* Stream), (Stream))
PULSE_FUNCTION(int, pa_stream_get_latency, (pa_stream* Stream, pa_usec_t* Latency, int* Negative), (Stream, Latency, Negative))
PULSE_FUNCTION(pa_stream_state_t, pa_stream_get_state, (const pa_stream* Stream), (Stream))
PULSE_FUNCTION(pa_stream*, pa_stream_new, (pa_context* Context, const char* Name, const pa_sample_spec* Spec, const pa_channel_map* Map),
               (Context, Name, Spec, Map))
PULSE_FUNCTION(int, pa_stream_peek, (pa_stream* Stream, const void** Data, size_t* Bytes), (Stream, Data, Bytes))
PULSE_FUNCTION(size_t, pa_stream_readable_size, (const pa_stream* Stream), (Stream))
PULSE_FUNCTION(void, pa_stream_set_read_callback, (pa_stream* Stream, pa_stream_request_cb_t Callback, void* User), (Stream, Callback, User))
PULSE_FUNCTION(void, pa_stream_set_state_callback, (pa_stream* Stream, pa_stream_notify_cb_t Callback, void* User), (Stream, Callback, User))
PULSE_FUNCTION(void, pa_stream_unref, (pa_stream* Stream), (Stream))
PULSE_FUNCTION(const char*, pa_strerror, (int Error), (Error))
PULSE_FUNCTION(void, pa_threaded_mainloop_free, (pa_threaded_mainloop* Loop), (Loop))
PULSE_FUNCTION(pa_mainloop_api*, pa_threaded_mainloop_get_api, (pa_threaded_mainloop* Loop), (Loop))
PULSE_FUNCTION(void, pa_threaded_mainloop_lock, (pa_threaded_mainloop* Loop), (Loop))
PULSE_FUNCTION(pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), ())
PULSE_FUNCTION(void, pa_threaded_mainloop_signal, (pa_threaded_mainloop* Loop, int WaitForAccept), (Loop, WaitForAccept))
PULSE_FUNCTION(int, pa_threaded_mainloop_start, (pa_threaded_mainloop* Loop), (Loop))
PULSE_FUNCTION(void, pa_threaded_mainloop_stop, (pa_threaded_mainloop* Loop), (Loop))
PULSE_FUNCTION(void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop* Loop), (Loop))
PULSE_FUNCTION(void, pa_threaded_mainloop_wait, (pa_threaded_mainloop* Loop), (Loop))
PULSE_FUNCTION(pa_operation*, pa_stream_update_timing_info, (pa_stream* Stream, pa_stream_success_cb_t Callback, void* User),
               (Stream, Callback, User))
PULSE_FUNCTION(pa_usec_t, pa_timeval_age, (const struct timeval* Time), (Time))
