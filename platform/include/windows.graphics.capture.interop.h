// Capture items for desktop windows and monitors, through the activation factory of
// Windows.Graphics.Capture.GraphicsCaptureItem.
#pragma once

#include <windows.h>

struct IGraphicsCaptureItemInterop : public IUnknown
{
    // riid is the interface identifier of IGraphicsCaptureItem. A handle that names no
    // window (or monitor) fails with E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid, void** result) = 0;
};
