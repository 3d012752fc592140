// Direct3D 11: the device, its immediate context and 2D textures, all in CPU memory.
// Slots follow the order Windows gives each interface; methods nothing here implements
// keep their slot (STANDIN_UNUSED_SLOT).
#pragma once

#include <d3dcommon.h>
#include <dxgi.h>
#include <standin/com_slots.h>

typedef struct D3D11_TEXTURE2D_DESC
{
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
} D3D11_TEXTURE2D_DESC;

typedef struct D3D11_SUBRESOURCE_DATA
{
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
} D3D11_SUBRESOURCE_DATA;

typedef struct D3D11_MAPPED_SUBRESOURCE
{
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
} D3D11_MAPPED_SUBRESOURCE;

typedef struct D3D11_BOX
{
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
} D3D11_BOX;

static_assert(sizeof(D3D11_TEXTURE2D_DESC) == STANDIN_SIZEOF_D3D11_TEXTURE2D_DESC, "D3D11_TEXTURE2D_DESC layout");
static_assert(sizeof(D3D11_MAPPED_SUBRESOURCE) == STANDIN_SIZEOF_D3D11_MAPPED_SUBRESOURCE, "D3D11_MAPPED_SUBRESOURCE layout");

inline UINT D3D11CalcSubresource(UINT MipSlice, UINT ArraySlice, UINT MipLevels)
{
    return MipSlice + ArraySlice * MipLevels;
}

struct CD3D11_TEXTURE2D_DESC : public D3D11_TEXTURE2D_DESC
{
    CD3D11_TEXTURE2D_DESC() = default;
    explicit CD3D11_TEXTURE2D_DESC(const D3D11_TEXTURE2D_DESC& Other) : D3D11_TEXTURE2D_DESC(Other) {}
    CD3D11_TEXTURE2D_DESC(DXGI_FORMAT format, UINT width, UINT height, UINT arraySize = 1, UINT mipLevels = 0,
                          UINT bindFlags = D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE usage = D3D11_USAGE_DEFAULT,
                          UINT cpuaccessFlags = 0, UINT sampleCount = 1, UINT sampleQuality = 0, UINT miscFlags = 0)
    {
        Width = width;
        Height = height;
        MipLevels = mipLevels;
        ArraySize = arraySize;
        Format = format;
        SampleDesc.Count = sampleCount;
        SampleDesc.Quality = sampleQuality;
        Usage = usage;
        BindFlags = bindFlags;
        CPUAccessFlags = cpuaccessFlags;
        MiscFlags = miscFlags;
    }
};

struct CD3D11_BOX : public D3D11_BOX
{
    CD3D11_BOX() = default;
    CD3D11_BOX(LONG Left, LONG Top, LONG Front, LONG Right, LONG Bottom, LONG Back)
    {
        left = Left;
        top = Top;
        front = Front;
        right = Right;
        bottom = Bottom;
        back = Back;
    }
};

struct ID3D11Device;

struct ID3D11DeviceChild : public IUnknown
{
    virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) = 0;
    STANDIN_UNUSED_SLOT(GetPrivateData)
    STANDIN_UNUSED_SLOT(SetPrivateData)
    STANDIN_UNUSED_SLOT(SetPrivateDataInterface)
};

struct ID3D11Resource : public ID3D11DeviceChild
{
    STANDIN_UNUSED_SLOT(GetType)
    STANDIN_UNUSED_SLOT(SetEvictionPriority)
    STANDIN_UNUSED_SLOT(GetEvictionPriority)
};

struct ID3D11Texture2D : public ID3D11Resource
{
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;
};

struct ID3D11DeviceContext : public ID3D11DeviceChild
{
    STANDIN_UNUSED_SLOT(VSSetConstantBuffers)
    STANDIN_UNUSED_SLOT(PSSetShaderResources)
    STANDIN_UNUSED_SLOT(PSSetShader)
    STANDIN_UNUSED_SLOT(PSSetSamplers)
    STANDIN_UNUSED_SLOT(VSSetShader)
    STANDIN_UNUSED_SLOT(DrawIndexed)
    STANDIN_UNUSED_SLOT(Draw)
    virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                          D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
    virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;
    STANDIN_UNUSED_SLOT(PSSetConstantBuffers)
    STANDIN_UNUSED_SLOT(IASetInputLayout)
    STANDIN_UNUSED_SLOT(IASetVertexBuffers)
    STANDIN_UNUSED_SLOT(IASetIndexBuffer)
    STANDIN_UNUSED_SLOT(DrawIndexedInstanced)
    STANDIN_UNUSED_SLOT(DrawInstanced)
    STANDIN_UNUSED_SLOT(GSSetConstantBuffers)
    STANDIN_UNUSED_SLOT(GSSetShader)
    STANDIN_UNUSED_SLOT(IASetPrimitiveTopology)
    STANDIN_UNUSED_SLOT(VSSetShaderResources)
    STANDIN_UNUSED_SLOT(VSSetSamplers)
    STANDIN_UNUSED_SLOT(Begin)
    STANDIN_UNUSED_SLOT(End)
    STANDIN_UNUSED_SLOT(GetData)
    STANDIN_UNUSED_SLOT(SetPredication)
    STANDIN_UNUSED_SLOT(GSSetShaderResources)
    STANDIN_UNUSED_SLOT(GSSetSamplers)
    STANDIN_UNUSED_SLOT(OMSetRenderTargets)
    STANDIN_UNUSED_SLOT(OMSetRenderTargetsAndUnorderedAccessViews)
    STANDIN_UNUSED_SLOT(OMSetBlendState)
    STANDIN_UNUSED_SLOT(OMSetDepthStencilState)
    STANDIN_UNUSED_SLOT(SOSetTargets)
    STANDIN_UNUSED_SLOT(DrawAuto)
    STANDIN_UNUSED_SLOT(DrawIndexedInstancedIndirect)
    STANDIN_UNUSED_SLOT(DrawInstancedIndirect)
    STANDIN_UNUSED_SLOT(Dispatch)
    STANDIN_UNUSED_SLOT(DispatchIndirect)
    STANDIN_UNUSED_SLOT(RSSetState)
    STANDIN_UNUSED_SLOT(RSSetViewports)
    STANDIN_UNUSED_SLOT(RSSetScissorRects)
    virtual void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
                                                         UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                                         const D3D11_BOX* pSrcBox) = 0;
    virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) = 0;
    virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                                     const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) = 0;
    STANDIN_UNUSED_SLOT(CopyStructureCount)
    STANDIN_UNUSED_SLOT(ClearRenderTargetView)
    STANDIN_UNUSED_SLOT(ClearUnorderedAccessViewUint)
    STANDIN_UNUSED_SLOT(ClearUnorderedAccessViewFloat)
    STANDIN_UNUSED_SLOT(ClearDepthStencilView)
    STANDIN_UNUSED_SLOT(GenerateMips)
    STANDIN_UNUSED_SLOT(SetResourceMinLOD)
    STANDIN_UNUSED_SLOT(GetResourceMinLOD)
    STANDIN_UNUSED_SLOT(ResolveSubresource)
    STANDIN_UNUSED_SLOT(ExecuteCommandList)
    STANDIN_UNUSED_SLOT(HSSetShaderResources)
    STANDIN_UNUSED_SLOT(HSSetShader)
    STANDIN_UNUSED_SLOT(HSSetSamplers)
    STANDIN_UNUSED_SLOT(HSSetConstantBuffers)
    STANDIN_UNUSED_SLOT(DSSetShaderResources)
    STANDIN_UNUSED_SLOT(DSSetShader)
    STANDIN_UNUSED_SLOT(DSSetSamplers)
    STANDIN_UNUSED_SLOT(DSSetConstantBuffers)
    STANDIN_UNUSED_SLOT(CSSetShaderResources)
    STANDIN_UNUSED_SLOT(CSSetUnorderedAccessViews)
    STANDIN_UNUSED_SLOT(CSSetShader)
    STANDIN_UNUSED_SLOT(CSSetSamplers)
    STANDIN_UNUSED_SLOT(CSSetConstantBuffers)
    STANDIN_UNUSED_SLOT(VSGetConstantBuffers)
    STANDIN_UNUSED_SLOT(PSGetShaderResources)
    STANDIN_UNUSED_SLOT(PSGetShader)
    STANDIN_UNUSED_SLOT(PSGetSamplers)
    STANDIN_UNUSED_SLOT(VSGetShader)
    STANDIN_UNUSED_SLOT(PSGetConstantBuffers)
    STANDIN_UNUSED_SLOT(IAGetInputLayout)
    STANDIN_UNUSED_SLOT(IAGetVertexBuffers)
    STANDIN_UNUSED_SLOT(IAGetIndexBuffer)
    STANDIN_UNUSED_SLOT(GSGetConstantBuffers)
    STANDIN_UNUSED_SLOT(GSGetShader)
    STANDIN_UNUSED_SLOT(IAGetPrimitiveTopology)
    STANDIN_UNUSED_SLOT(VSGetShaderResources)
    STANDIN_UNUSED_SLOT(VSGetSamplers)
    STANDIN_UNUSED_SLOT(GetPredication)
    STANDIN_UNUSED_SLOT(GSGetShaderResources)
    STANDIN_UNUSED_SLOT(GSGetSamplers)
    STANDIN_UNUSED_SLOT(OMGetRenderTargets)
    STANDIN_UNUSED_SLOT(OMGetRenderTargetsAndUnorderedAccessViews)
    STANDIN_UNUSED_SLOT(OMGetBlendState)
    STANDIN_UNUSED_SLOT(OMGetDepthStencilState)
    STANDIN_UNUSED_SLOT(SOGetTargets)
    STANDIN_UNUSED_SLOT(RSGetState)
    STANDIN_UNUSED_SLOT(RSGetViewports)
    STANDIN_UNUSED_SLOT(RSGetScissorRects)
    STANDIN_UNUSED_SLOT(HSGetShaderResources)
    STANDIN_UNUSED_SLOT(HSGetShader)
    STANDIN_UNUSED_SLOT(HSGetSamplers)
    STANDIN_UNUSED_SLOT(HSGetConstantBuffers)
    STANDIN_UNUSED_SLOT(DSGetShaderResources)
    STANDIN_UNUSED_SLOT(DSGetShader)
    STANDIN_UNUSED_SLOT(DSGetSamplers)
    STANDIN_UNUSED_SLOT(DSGetConstantBuffers)
    STANDIN_UNUSED_SLOT(CSGetShaderResources)
    STANDIN_UNUSED_SLOT(CSGetUnorderedAccessViews)
    STANDIN_UNUSED_SLOT(CSGetShader)
    STANDIN_UNUSED_SLOT(CSGetSamplers)
    STANDIN_UNUSED_SLOT(CSGetConstantBuffers)
    STANDIN_UNUSED_SLOT(ClearState)
    virtual void STDMETHODCALLTYPE Flush() = 0;
    STANDIN_UNUSED_SLOT(GetType)
    STANDIN_UNUSED_SLOT(GetContextFlags)
    STANDIN_UNUSED_SLOT(FinishCommandList)
};

struct ID3D11Device : public IUnknown
{
    STANDIN_UNUSED_SLOT(CreateBuffer)
    STANDIN_UNUSED_SLOT(CreateTexture1D)
    virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                      ID3D11Texture2D** ppTexture2D) = 0;
    STANDIN_UNUSED_SLOT(CreateTexture3D)
    STANDIN_UNUSED_SLOT(CreateShaderResourceView)
    STANDIN_UNUSED_SLOT(CreateUnorderedAccessView)
    STANDIN_UNUSED_SLOT(CreateRenderTargetView)
    STANDIN_UNUSED_SLOT(CreateDepthStencilView)
    STANDIN_UNUSED_SLOT(CreateInputLayout)
    STANDIN_UNUSED_SLOT(CreateVertexShader)
    STANDIN_UNUSED_SLOT(CreateGeometryShader)
    STANDIN_UNUSED_SLOT(CreateGeometryShaderWithStreamOutput)
    STANDIN_UNUSED_SLOT(CreatePixelShader)
    STANDIN_UNUSED_SLOT(CreateHullShader)
    STANDIN_UNUSED_SLOT(CreateDomainShader)
    STANDIN_UNUSED_SLOT(CreateComputeShader)
    STANDIN_UNUSED_SLOT(CreateClassLinkage)
    STANDIN_UNUSED_SLOT(CreateBlendState)
    STANDIN_UNUSED_SLOT(CreateDepthStencilState)
    STANDIN_UNUSED_SLOT(CreateRasterizerState)
    STANDIN_UNUSED_SLOT(CreateSamplerState)
    STANDIN_UNUSED_SLOT(CreateQuery)
    STANDIN_UNUSED_SLOT(CreatePredicate)
    STANDIN_UNUSED_SLOT(CreateCounter)
    STANDIN_UNUSED_SLOT(CreateDeferredContext)
    // Opens a texture of another device on the same adapter from its legacy shared handle.
    virtual HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface, void** ppResource) = 0;
    STANDIN_UNUSED_SLOT(CheckFormatSupport)
    STANDIN_UNUSED_SLOT(CheckMultisampleQualityLevels)
    STANDIN_UNUSED_SLOT(CheckCounterInfo)
    STANDIN_UNUSED_SLOT(CheckCounter)
    STANDIN_UNUSED_SLOT(CheckFeatureSupport)
    STANDIN_UNUSED_SLOT(GetPrivateData)
    STANDIN_UNUSED_SLOT(SetPrivateData)
    STANDIN_UNUSED_SLOT(SetPrivateDataInterface)
    virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
    virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() = 0;
    virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) = 0;
    virtual UINT STDMETHODCALLTYPE GetExceptionMode() = 0;
};

typedef HRESULT(WINAPI* PFN_D3D11_CREATE_DEVICE)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                                                 ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

EXTERN_C HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                                          const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                          ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                          ID3D11DeviceContext** ppImmediateContext);
