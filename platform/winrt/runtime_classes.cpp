// The runtime classes built into the stand-in, registered with the activation catalog
// before RoGetActivationFactory's first look-up. Each class adds one registration here:
//     RegisterActivationFactory(L"Windows.Graphics.Capture.GraphicsCaptureItem", CreateGraphicsCaptureItemFactory);
#include <standin/activation.h>

#include "graphics/capture/runtime_classes.h"

namespace Standin
{
    void RegisterBuiltInRuntimeClasses()
    {
        RegisterActivationFactory(L"Windows.Graphics.Capture.GraphicsCaptureItem", Capture::CreateGraphicsCaptureItemFactory);
        RegisterActivationFactory(L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", Capture::CreateFramePoolFactory);
        RegisterActivationFactory(L"Windows.Foundation.Metadata.ApiInformation", Capture::CreateApiInformationFactory);
    }
} // namespace Standin
