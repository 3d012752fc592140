// Test control: capture the debug strings that this process writes, without a viewer.
//
//   Standin::Testing::DebugOutputCapture Capture;   // starts capturing
//   OutputDebugStringW(L"line\n");
//   std::vector<std::wstring> Lines = Capture.TakeLines();   // {L"line\n"}
//   // capture stops when Capture goes out of scope
//
// Each OutputDebugStringW or OutputDebugStringA call is one entry, its text exactly as
// written (a trailing "\n" included); narrow strings are UTF-8 and arrive converted.
// Strings still go where they would go without the capture (debugger or channel).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace Standin::Testing
{
    class DebugOutputCapture
    {
    public:
        // One capture at a time per process; a second throws std::logic_error.
        DebugOutputCapture();
        ~DebugOutputCapture();
        DebugOutputCapture(const DebugOutputCapture&) = delete;
        DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

        // The strings written since the capture started or since the last take, in the
        // order they were written.
        std::vector<std::wstring> TakeLines();

        // Waits until at least Count strings are there to take (from any thread), or
        // until Timeout has passed; true when they are.
        bool WaitForLines(size_t Count, std::chrono::milliseconds Timeout);
    };
} // namespace Standin::Testing
