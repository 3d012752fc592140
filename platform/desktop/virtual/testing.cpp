// The test controls of standin/testing/desktop.h.
#include <standin/testing/desktop.h>

#include "desktop/backend_factory.h"
#include "desktop/virtual/virtual_desktop.h"

namespace Standin::Testing
{
    namespace
    {
        // The first control that comes through here creates the desktop, which also installs the
        // SIGUSR1 handler.
        Desktop::Virtual::VirtualDesktop& Desktop()
        {
            return Desktop::Virtual::VirtualDesktop::Instance();
        }
    } // namespace

    void UseVirtualDesktop()
    {
        Desktop::UseVirtualBackend();
    }

    void ResetVirtualDesktop()
    {
        Desktop().Reset();
    }

    void SetManualFrames(bool Manual)
    {
        Desktop().SetManualFrames(Manual);
    }

    // An unknown window gives 0. StepFrame returns the new frame number after the live sources
    // have been asked to deliver it.
    UINT64 StepFrame(HWND Window)
    {
        return Desktop().StepFrame(Window);
    }

    UINT64 CurrentFrame(HWND Window)
    {
        return Desktop().CurrentFrame(Window);
    }

    void RepaintWindow(HWND Window)
    {
        Desktop().Repaint(Window);
    }

    void ResizeWindow(HWND Window, LONG Width, LONG Height)
    {
        Desktop().Resize(Window, Width, Height);
    }

    void SetWindowVisible(HWND Window, bool Visible)
    {
        Desktop().Show(Window, Visible);
    }

    // The window is gone for lookups and captures until ResetVirtualDesktop restores the starting
    // layout.
    void CloseVirtualWindow(HWND Window)
    {
        Desktop().Close(Window);
    }

    UINT32 ExpectedWindowPixel(HWND Window, UINT64 Frame, LONG X, LONG Y)
    {
        return Desktop().ExpectedWindowPixel(Window, Frame, X, Y);
    }

    // A point outside the monitor or an unknown handle gives 0. Pattern pixels have full alpha, so
    // 0 cannot be mistaken for one of them.
    UINT32 ExpectedMonitorPixel(HMONITOR Monitor, LONG X, LONG Y)
    {
        return Desktop().ExpectedMonitorPixel(Monitor, X, Y);
    }

    bool IsDisplayRequired()
    {
        return Desktop().IsDisplayRequired();
    }
} // namespace Standin::Testing
