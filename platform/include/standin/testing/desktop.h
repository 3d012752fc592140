// Test controls of the virtual desktop. Every change reaches the frame sources it concerns
// (a capture in progress captures the new content, or drops it when it has no free
// buffer) before the control returns, so a test never waits for real time.
#pragma once

#include <windows.h>

namespace Standin::Testing
{
    // Makes the virtual desktop the process's desktop whatever the environment says. Call it
    // before the first use of the desktop, or with nothing of another backend in use.
    void UseVirtualDesktop();

    // Brings the windows back as they were at start (closed ones reopen under the same
    // handle), frame 0 everywhere, real-time frames, Scroll Lock off. Items of windows that
    // were closed stay closed.
    void ResetVirtualDesktop();

    // With manual frames the windows show a new frame only when a test steps them; without,
    // animated windows advance one frame every 1/60 s. The frames shown stay when it changes.
    void SetManualFrames(bool Manual);
    // Advances the window by one frame and returns its new frame number.
    UINT64 StepFrame(HWND Window);
    UINT64 CurrentFrame(HWND Window);

    // The window redraws the same picture: its sources deliver it again as new content.
    void RepaintWindow(HWND Window);
    // Keeps the top left corner.
    void ResizeWindow(HWND Window, LONG Width, LONG Height);
    void SetWindowVisible(HWND Window, bool Visible);
    // The window goes away: its capture items raise Closed and its sources stop.
    void CloseVirtualWindow(HWND Window);

    // The pixel (B8G8R8A8 as 0xAARRGGBB) at X, Y of the window's given frame at its current
    // size; 0 outside the window.
    UINT32 ExpectedWindowPixel(HWND Window, UINT64 Frame, LONG X, LONG Y);
    // The pixel at X, Y of the monitor (relative to its top left corner) as the desktop is now.
    UINT32 ExpectedMonitorPixel(HMONITOR Monitor, LONG X, LONG Y);

    // Whether some thread holds ES_CONTINUOUS | ES_DISPLAY_REQUIRED (SetThreadExecutionState).
    bool IsDisplayRequired();
} // namespace Standin::Testing
