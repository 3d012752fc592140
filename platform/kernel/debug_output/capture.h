// The in-process capture behind Standin::Testing::DebugOutputCapture.
#pragma once

#include <atomic>
#include <string>

namespace Standin::DebugOutput
{
    extern std::atomic<bool> g_CaptureActive;

    inline bool CaptureActive() { return g_CaptureActive.load(std::memory_order_relaxed); }
    void CaptureString(std::wstring Text);
} // namespace Standin::DebugOutput
