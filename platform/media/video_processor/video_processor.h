// The platform's video processor transform (CLSID_VideoProcessorMFT), as CoCreateInstance
// makes it: B8G8R8A8 frames on a DXGI device manager's device, scaled from a source
// rectangle onto the whole output frame.
#pragma once

#include <unknwn.h>

namespace Standin::Media
{
    HRESULT CreateVideoProcessor(REFIID riid, void** ppv);
} // namespace Standin::Media
