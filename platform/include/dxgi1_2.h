#pragma once

#include <dxgi.h>

// Preemption granularities; the stand-in reports 0, the finest level, for every adapter.
enum DXGI_GRAPHICS_PREEMPTION_GRANULARITY : int
{
};
enum DXGI_COMPUTE_PREEMPTION_GRANULARITY : int
{
};

typedef struct DXGI_ADAPTER_DESC2
{
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
    UINT Flags;
    DXGI_GRAPHICS_PREEMPTION_GRANULARITY GraphicsPreemptionGranularity;
    DXGI_COMPUTE_PREEMPTION_GRANULARITY ComputePreemptionGranularity;
} DXGI_ADAPTER_DESC2;

struct IDXGIResource1 : public IDXGIResource
{
    STANDIN_UNUSED_SLOT(CreateSubresourceSurface)
    // A kernel handle to the resource's memory; the caller closes it with CloseHandle.
    virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* pAttributes, DWORD dwAccess, LPCWSTR lpName,
                                                         HANDLE* pHandle) = 0;
};

struct IDXGIAdapter2 : public IDXGIAdapter1
{
    virtual HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* pDesc) = 0;
};

struct IDXGIFactory2 : public IDXGIFactory1
{
    STANDIN_UNUSED_SLOT(IsWindowedStereoEnabled)
    STANDIN_UNUSED_SLOT(CreateSwapChainForHwnd)
    STANDIN_UNUSED_SLOT(CreateSwapChainForCoreWindow)
    STANDIN_UNUSED_SLOT(GetSharedResourceAdapterLuid)
    STANDIN_UNUSED_SLOT(RegisterStereoStatusWindow)
    STANDIN_UNUSED_SLOT(RegisterStereoStatusEvent)
    STANDIN_UNUSED_SLOT(UnregisterStereoStatus)
    STANDIN_UNUSED_SLOT(RegisterOcclusionStatusWindow)
    STANDIN_UNUSED_SLOT(RegisterOcclusionStatusEvent)
    STANDIN_UNUSED_SLOT(UnregisterOcclusionStatus)
    STANDIN_UNUSED_SLOT(CreateSwapChainForComposition)
};
