// The shutdown state of a media object, which also holds its running state while it is
// alive. The owner reads and changes it under its own lock.
#pragma once

#include "Trace.h"

#include <mferror.h>
#include <mfobjects.h>

#include <cstdint>

namespace MF
{
    template <typename T>
    class ShutdownAwareT
    {
    public:
        // Fails with the shutdown state (MF_E_SHUTDOWN) once the owner is shut down.
        void NotShutdownNeeded() const
        {
            CHECK_RESULT(m_ShutdownState);
        }

        // A second shutdown fails as NotShutdownNeeded does.
        void Shutdown()
        {
            CHECK_RESULT(m_ShutdownState);
            m_ShutdownState = MF_E_SHUTDOWN;
        }

        // The running state, which must fit in 16 bits (0 stopped, 2 started).
        void SetState(uint32_t State)
        {
            NotShutdownNeeded();
            ASSERT(SUCCEEDED(m_ShutdownState));
            ASSERT(!(State & 0xFFFF0000));
            m_ShutdownState = static_cast<HRESULT>(State);
        }

        // MF_E_SHUTDOWN once shut down, else the running state.
        HRESULT GetShutdownState() const
        {
            return m_ShutdownState;
        }

    protected:
        ShutdownAwareT() = default;
        ~ShutdownAwareT() = default;

        HRESULT m_ShutdownState = S_OK;
    };
} // namespace MF
