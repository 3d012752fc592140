#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

struct ID3D11Device1 : public ID3D11Device
{
    STANDIN_UNUSED_SLOT(GetImmediateContext1)
    STANDIN_UNUSED_SLOT(CreateDeferredContext1)
    STANDIN_UNUSED_SLOT(CreateBlendState1)
    STANDIN_UNUSED_SLOT(CreateRasterizerState1)
    STANDIN_UNUSED_SLOT(CreateDeviceContextState)
    // Opens a texture of another device on the same adapter from a kernel handle made by
    // IDXGIResource1::CreateSharedHandle; the caller still owns (and closes) the handle.
    virtual HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface, void** ppResource) = 0;
    STANDIN_UNUSED_SLOT(OpenSharedResourceByName)
};
