// Test controls of the thread pool's workers.
#pragma once

#include <windows.h>

#include <cstddef>

namespace Standin::Testing
{
    // Worker threads alive now, busy or idle.
    size_t ThreadPoolWorkerCount();
    // How long an idle worker waits for work before it retires (10 seconds unless set).
    void SetThreadPoolIdleTimeout(DWORD Milliseconds);
} // namespace Standin::Testing
