#include "capture.h"

#include <standin/testing/debug_output.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Standin::DebugOutput
{
    std::atomic<bool> g_CaptureActive{false};

    namespace
    {
        struct CaptureState
        {
            std::mutex Lock;
            std::condition_variable Arrived;
            std::vector<std::wstring> Strings;
        };

        CaptureState& State()
        {
            static CaptureState Instance;
            return Instance;
        }
    } // namespace

    void CaptureString(std::wstring Text)
    {
        CaptureState& Capture = State();
        {
            std::lock_guard Guard(Capture.Lock);
            // A string that raced with the end of the capture is not kept.
            if (!CaptureActive())
                return;
            Capture.Strings.push_back(std::move(Text));
        }
        Capture.Arrived.notify_all();
    }
} // namespace Standin::DebugOutput

namespace Standin::Testing
{
    using namespace Standin::DebugOutput;

    DebugOutputCapture::DebugOutputCapture()
    {
        std::lock_guard Guard(State().Lock);
        if (g_CaptureActive.exchange(true))
            throw std::logic_error("a debug-output capture is already running in this process");
        State().Strings.clear();
    }

    DebugOutputCapture::~DebugOutputCapture()
    {
        std::lock_guard Guard(State().Lock);
        g_CaptureActive.store(false);
        State().Strings.clear();
    }

    std::vector<std::wstring> DebugOutputCapture::TakeLines()
    {
        std::lock_guard Guard(State().Lock);
        return std::exchange(State().Strings, {});
    }

    bool DebugOutputCapture::WaitForLines(size_t Count, std::chrono::milliseconds Timeout)
    {
        std::unique_lock Guard(State().Lock);
        return State().Arrived.wait_for(Guard, Timeout, [&] { return State().Strings.size() >= Count; });
    }
} // namespace Standin::Testing
