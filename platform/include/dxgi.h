// DXGI: factories, adapters, devices and resources. Slots follow the order Windows gives
// each interface; methods nothing here implements keep their slot (STANDIN_UNUSED_SLOT).
#pragma once

#include <dxgitype.h>
#include <standin/com_slots.h>
#include <unknwn.h>

typedef UINT DXGI_USAGE;

// Description holds WCHAR text, 32 bits a character on this host, so the structure is
// larger than on Windows by that difference only; the other members keep their order.
typedef struct DXGI_ADAPTER_DESC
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
} DXGI_ADAPTER_DESC;

typedef struct DXGI_ADAPTER_DESC1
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
} DXGI_ADAPTER_DESC1;

static_assert(sizeof(DXGI_ADAPTER_DESC1) == STANDIN_SIZEOF_DXGI_ADAPTER_DESC1 + 128 * (sizeof(WCHAR) - 2),
              "DXGI_ADAPTER_DESC1 differs from the Windows layout beyond its wide text");
static_assert(sizeof(LUID) == STANDIN_SIZEOF_LUID, "LUID layout");

struct IDXGIObject : public IUnknown
{
    STANDIN_UNUSED_SLOT(SetPrivateData)
    STANDIN_UNUSED_SLOT(SetPrivateDataInterface)
    STANDIN_UNUSED_SLOT(GetPrivateData)
    virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) = 0;
};

struct IDXGIDeviceSubObject : public IDXGIObject
{
    virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) = 0;
};

struct IDXGIResource : public IDXGIDeviceSubObject
{
    // A legacy shared handle: a value, not a kernel handle; it is never closed.
    virtual HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) = 0;
    STANDIN_UNUSED_SLOT(GetUsage)
    STANDIN_UNUSED_SLOT(SetEvictionPriority)
    STANDIN_UNUSED_SLOT(GetEvictionPriority)
};

struct IDXGIOutput;

struct IDXGIAdapter : public IDXGIObject
{
    virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion) = 0;
};

struct IDXGIAdapter1 : public IDXGIAdapter
{
    virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;
};

struct IDXGIDevice : public IDXGIObject
{
    virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) = 0;
    STANDIN_UNUSED_SLOT(CreateSurface)
    STANDIN_UNUSED_SLOT(QueryResourceResidency)
    STANDIN_UNUSED_SLOT(SetGPUThreadPriority)
    STANDIN_UNUSED_SLOT(GetGPUThreadPriority)
};

struct IDXGIFactory : public IDXGIObject
{
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) = 0;
    STANDIN_UNUSED_SLOT(MakeWindowAssociation)
    STANDIN_UNUSED_SLOT(GetWindowAssociation)
    STANDIN_UNUSED_SLOT(CreateSwapChain)
    STANDIN_UNUSED_SLOT(CreateSoftwareAdapter)
};

struct IDXGIFactory1 : public IDXGIFactory
{
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
    virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;
};

EXTERN_C HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory);
EXTERN_C HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
