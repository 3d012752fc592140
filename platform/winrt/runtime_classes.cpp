// The runtime classes built into the stand-in, registered with the activation catalog
// before RoGetActivationFactory's first look-up. Each class adds one registration here:
//     RegisterActivationFactory(L"Windows.Graphics.Capture.GraphicsCaptureItem", CreateGraphicsCaptureItemFactory);
#include <standin/activation.h>

namespace Standin
{
    void RegisterBuiltInRuntimeClasses()
    {
    }
} // namespace Standin
