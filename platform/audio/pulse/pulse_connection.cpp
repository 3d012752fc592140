#include "audio/pulse/pulse_connection.h"

#include "audio/pulse/pulse_library.h"

namespace Standin::Audio::Pulse
{
    namespace
    {
        void Signal(pa_context*, void* Loop)
        {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(Loop), 0);
        }
    } // namespace

    std::unique_ptr<Connection> Connection::Open(std::string& Why)
    {
        if (!PulseLibrary().Load(Why))
        {
            return nullptr;
        }
        std::unique_ptr<Connection> Opened(new Connection);
        Opened->m_Loop = pa_threaded_mainloop_new();
        if (!Opened->m_Loop)
        {
            Why = "libpulse cannot make a main loop";
            return nullptr;
        }
        Opened->m_Context = pa_context_new(pa_threaded_mainloop_get_api(Opened->m_Loop), "Corvisto");
        if (!Opened->m_Context)
        {
            Why = "libpulse cannot make a context";
            return nullptr;
        }
        pa_context_set_state_callback(Opened->m_Context, &Signal, Opened->m_Loop);
        if (pa_context_connect(Opened->m_Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        {
            Why = std::string("no PulseAudio server answers (") + pa_strerror(pa_context_errno(Opened->m_Context)) + ")";
            return nullptr;
        }
        if (pa_threaded_mainloop_start(Opened->m_Loop) < 0)
        {
            Why = "libpulse cannot start its main loop";
            return nullptr;
        }
        Lock Held(*Opened);
        for (;;)
        {
            const pa_context_state_t State = pa_context_get_state(Opened->m_Context);
            if (State == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(State))
            {
                Why = std::string("no PulseAudio server answers (") + pa_strerror(pa_context_errno(Opened->m_Context)) + ")";
                return nullptr; // the destructor needs the lock released: Held goes first
            }
            pa_threaded_mainloop_wait(Opened->m_Loop);
        }
        // Later state changes (a server that dies) wake waiters too.
        return Opened;
    }

    Connection::~Connection()
    {
        if (m_Loop)
            pa_threaded_mainloop_stop(m_Loop);
        if (m_Context)
        {
            pa_context_set_state_callback(m_Context, nullptr, nullptr);
            pa_context_disconnect(m_Context);
            pa_context_unref(m_Context);
        }
        if (m_Loop)
            pa_threaded_mainloop_free(m_Loop);
    }

    bool Connection::Good() const
    {
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_Context));
    }

    bool Connection::Wait(pa_operation* Operation)
    {
        if (!Operation)
            return false;
        while (pa_operation_get_state(Operation) == PA_OPERATION_RUNNING && Good())
            pa_threaded_mainloop_wait(m_Loop);
        const bool Done = pa_operation_get_state(Operation) == PA_OPERATION_DONE;
        pa_operation_unref(Operation);
        return Done;
    }
} // namespace Standin::Audio::Pulse
