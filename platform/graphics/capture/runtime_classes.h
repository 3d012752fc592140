// The activation factories of the capture runtime classes, for the runtime's catalog
// (platform/winrt/runtime_classes.cpp). Each answers as QueryInterface does.
#pragma once

#include <windows.h>

namespace Standin::Capture
{
    // Windows.Graphics.Capture.GraphicsCaptureItem: IGraphicsCaptureItemInterop.
    HRESULT CreateGraphicsCaptureItemFactory(REFIID Iid, void** Factory);
    // Windows.Graphics.Capture.Direct3D11CaptureFramePool: IDirect3D11CaptureFramePoolStatics2.
    HRESULT CreateFramePoolFactory(REFIID Iid, void** Factory);
    // Windows.Foundation.Metadata.ApiInformation: IApiInformationStatics.
    HRESULT CreateApiInformationFactory(REFIID Iid, void** Factory);
} // namespace Standin::Capture
