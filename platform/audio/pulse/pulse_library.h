// libpulse, loaded on the first call of one of its functions (pulse_functions.cpp), so that
// a process that captures no sound never loads it.
#pragma once

#include "kernel/modules/deferred_library.h"

namespace Standin::Audio::Pulse
{
    DeferredLibrary& PulseLibrary();
} // namespace Standin::Audio::Pulse
