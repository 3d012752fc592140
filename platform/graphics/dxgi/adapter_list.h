// The adapters DXGI lists: the machine's graphics devices as the kernel's DRM subsystem
// shows them, then one software adapter. Every adapter keeps its LUID for the process life.
#pragma once

#include <dxgi1_6.h>

#include <string>
#include <vector>

namespace Standin::Dxgi
{
    struct AdapterInfo
    {
        std::wstring Description;
        UINT VendorId = 0;
        UINT DeviceId = 0;
        UINT SubSysId = 0;
        UINT Revision = 0;
        SIZE_T DedicatedVideoMemory = 0;
        SIZE_T DedicatedSystemMemory = 0;
        SIZE_T SharedSystemMemory = 0;
        LUID Luid = {};
        bool Software = false;
    };

    // Hardware adapters in card order, then the software adapter; never empty.
    std::vector<AdapterInfo> EnumerateAdapters();

    bool SameLuid(const LUID& A, const LUID& B);
} // namespace Standin::Dxgi
