// D3D11CreateDevice: picks the adapter and the feature level and makes the device.
#include "device.h"

#include <graphics/dxgi/factory.h>

namespace Standin::D3D11
{
    namespace
    {
        // The highest level the stand-in's devices reach.
        constexpr D3D_FEATURE_LEVEL kHighestLevel = D3D_FEATURE_LEVEL_11_1;

        // Used when the caller passes no list. It starts at 11_0, so a caller that wants 11_1 has
        // to name it, although kHighestLevel allows it.
        constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                        D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

        // The flags a caller may pass. D3D11CreateDevice refuses a call with a bit outside this
        // mask, so a newly supported flag must be added here too.
        constexpr UINT kKnownFlags = D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG | D3D11_CREATE_DEVICE_SWITCH_TO_REF |
                                     D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS | D3D11_CREATE_DEVICE_BGRA_SUPPORT |
                                     D3D11_CREATE_DEVICE_DEBUGGABLE |
                                     D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY |
                                     D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

        // Tells a real feature level from a garbage value, whether or not a device can reach it:
        // 12_0 is known here, yet GraphicsLevel turns it down.
        bool KnownLevel(D3D_FEATURE_LEVEL Level)
        {
            switch (Level)
            {
            case D3D_FEATURE_LEVEL_9_1:
            case D3D_FEATURE_LEVEL_9_2:
            case D3D_FEATURE_LEVEL_9_3:
            case D3D_FEATURE_LEVEL_10_0:
            case D3D_FEATURE_LEVEL_10_1:
            case D3D_FEATURE_LEVEL_11_0:
            case D3D_FEATURE_LEVEL_11_1:
            case D3D_FEATURE_LEVEL_12_0:
            case D3D_FEATURE_LEVEL_12_1:
            case D3D_FEATURE_LEVEL_12_2:
            case D3D_FEATURE_LEVEL_1_0_CORE:
            case D3D_FEATURE_LEVEL_1_0_GENERIC:
                return true;
            default:
                return false;
            }
        }

        bool GraphicsLevel(D3D_FEATURE_LEVEL Level)
        {
            // The enumerators grow with the level, so a range check is enough. The two 1_0 levels
            // lie below 9_1 and the 12_x levels above 11_1, which leaves 9_1 to 11_1.
            return Level >= D3D_FEATURE_LEVEL_9_1 && Level <= kHighestLevel;
        }

        // The first requested level the device can reach.
        HRESULT ChooseLevel(const D3D_FEATURE_LEVEL* Levels, UINT Count, D3D_FEATURE_LEVEL* Chosen)
        {
            // A null list selects the defaults whatever Count says; an empty list that is not null
            // is an error.
            if (!Levels)
            {
                Levels = kDefaultLevels;
                Count = ARRAYSIZE(kDefaultLevels);
            }
            else if (Count == 0)
                return E_INVALIDARG;
            // The whole list is checked before a level is chosen, so an unknown value fails the
            // call even when it follows a usable level.
            for (UINT Index = 0; Index < Count; ++Index)
            {
                if (!KnownLevel(Levels[Index]))
                    return E_INVALIDARG;
            }
            // The caller's order decides, not the highest level: {12_1, 11_0, 11_1} skips 12_1 and
            // gives 11_0.
            for (UINT Index = 0; Index < Count; ++Index)
            {
                if (GraphicsLevel(Levels[Index]))
                {
                    *Chosen = Levels[Index];
                    return S_OK;
                }
            }
            // Reached when each entry is valid but out of reach, for example a list of 12_0 alone.
            return DXGI_ERROR_UNSUPPORTED;
        }

        // The adapter a device of this driver type runs on.
        HRESULT ChooseAdapter(IDXGIAdapter* Given, D3D_DRIVER_TYPE DriverType, HMODULE Software, ComRef<Dxgi::Adapter>* Chosen)
        {
            if (Given)
            {
                // An explicit adapter comes with the unknown driver type.
                auto* Own = dynamic_cast<Dxgi::Adapter*>(Given);
                // The cast gives null for an adapter that is not a Dxgi::Adapter, and such an
                // adapter is refused, since the device is made from that class.
                if (DriverType != D3D_DRIVER_TYPE_UNKNOWN || Software || !Own)
                    return E_INVALIDARG;
                *Chosen = Own;
                return S_OK;
            }
            // A rasterizer module makes sense only with the software driver type; this is refused
            // before a factory is made.
            if (Software && DriverType != D3D_DRIVER_TYPE_SOFTWARE)
                return E_INVALIDARG;

            ComRef<Dxgi::Factory> Factory = Dxgi::Factory::Create();
            ComRef<IDXGIAdapter1> Adapter;
            switch (DriverType)
            {
            case D3D_DRIVER_TYPE_HARDWARE:
                // The default adapter: the first one listed.
                if (HRESULT Result = Factory->EnumAdapters1(0, Adapter.Put()); FAILED(Result))
                    return Result;
                break;
            case D3D_DRIVER_TYPE_WARP:
                // The software adapter is listed last.
                for (UINT Index = 0; SUCCEEDED(Factory->EnumAdapters1(Index, Adapter.Put())); ++Index)
                {
                    if (static_cast<Dxgi::Adapter*>(Adapter.Get())->Info().Software)
                        break;
                }
                // The loop also ends when the enumeration runs out. The failed call then leaves
                // Adapter empty, which is how a missing software adapter is told from a found one.
                if (!Adapter)
                    return DXGI_ERROR_UNSUPPORTED;
                break;
            // With a module the request is well formed but cannot be met; without one the
            // arguments themselves are wrong.
            case D3D_DRIVER_TYPE_SOFTWARE:
                // Rasterizer modules are not loaded by the stand-in.
                return Software ? DXGI_ERROR_UNSUPPORTED : E_INVALIDARG;
            case D3D_DRIVER_TYPE_REFERENCE:
            case D3D_DRIVER_TYPE_NULL:
                return DXGI_ERROR_UNSUPPORTED;
            default:
                return E_INVALIDARG;
            }
            *Chosen = static_cast<Dxgi::Adapter*>(Adapter.Get());
            return S_OK;
        }
    } // namespace
} // namespace Standin::D3D11

// Arguments are checked first, then the adapter is chosen, then the level, and only then is a
// device made. With several bad arguments, the earliest check decides the error code.
EXTERN_C HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                                          const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                          ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                          ID3D11DeviceContext** ppImmediateContext)
{
    using namespace Standin;
    using namespace Standin::D3D11;

    // Both out-pointers are cleared ahead of the checks, so a caller finds null in them after a
    // failure. pFeatureLevel is written only once a level has been chosen.
    if (ppDevice)
        *ppDevice = nullptr;
    if (ppImmediateContext)
        *ppImmediateContext = nullptr;
    if (SDKVersion != D3D11_SDK_VERSION || (Flags & ~kKnownFlags) != 0)
        return E_INVALIDARG;

    ComRef<Dxgi::Adapter> Adapter;
    if (HRESULT Result = ChooseAdapter(pAdapter, DriverType, Software, &Adapter); FAILED(Result))
        return Result;
    D3D_FEATURE_LEVEL Level;
    if (HRESULT Result = ChooseLevel(pFeatureLevels, FeatureLevels, &Level); FAILED(Result))
        return Result;
    if (pFeatureLevel)
        *pFeatureLevel = Level;
    // Without out-pointers for device and context the call only answers the level.
    if (!ppDevice && !ppImmediateContext)
        return S_FALSE;

    ComRef<Device> Created = Device::Create(Adapter.Get(), Level, Flags);
    // The context is fetched first because Detach below empties Created.
    if (ppImmediateContext)
        Created->GetImmediateContext(ppImmediateContext);
    // Detach passes the local reference on to the caller, so no AddRef is needed. If only the
    // context was asked for, Created drops that reference on return.
    if (ppDevice)
        *ppDevice = static_cast<ID3D11Device1*>(Created.Detach());
    return S_OK;
}
