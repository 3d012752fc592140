// Test controls of the stand-in's graphics: where DXGI finds the machine's adapters.
#pragma once

namespace Standin::Testing
{
    // Hardware adapters are read from this directory, laid out as /sys/class/drm is
    // (cardN/device/{vendor,device,subsystem_vendor,subsystem_device,revision,driver}).
    // nullptr goes back to the default: $CORVISTO_DRM_ROOT when set, else /sys/class/drm.
    // Factories made afterwards see the new list.
    void SetDrmRoot(const char* Path);
} // namespace Standin::Testing
