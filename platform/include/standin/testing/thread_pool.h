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
    // While paused, queued callbacks wait in the queue (running ones go on), so a test can
    // hold callbacks pending; resuming lets them run.
    void PauseThreadPool();
    void ResumeThreadPool();
} // namespace Standin::Testing
