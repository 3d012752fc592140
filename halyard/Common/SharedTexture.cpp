#include "SharedTexture.h"

#include <d3d11_1.h>
#include <dxgi1_2.h>
#include <wil/resource.h>
#include <wil/result.h>

winrt::com_ptr<ID3D11Texture2D> OpenSharedTexture(ID3D11Texture2D* Texture, ID3D11Device* Device)
{
    D3D11_TEXTURE2D_DESC Description{};
    Texture->GetDesc(&Description);
    winrt::com_ptr<ID3D11Texture2D> Opened;
    if (Description.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE)
    {
        winrt::com_ptr<IDXGIResource1> Resource;
        THROW_IF_FAILED(Texture->QueryInterface(IID_PPV_ARGS(Resource.put())));
        wil::unique_handle SharedHandle;
        THROW_IF_FAILED(Resource->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, SharedHandle.put()));
        winrt::com_ptr<ID3D11Device1> Device1;
        THROW_IF_FAILED(Device->QueryInterface(IID_PPV_ARGS(Device1.put())));
        THROW_IF_FAILED(Device1->OpenSharedResource1(SharedHandle.get(), IID_PPV_ARGS(Opened.put())));
    }
    else
    {
        winrt::com_ptr<IDXGIResource> Resource;
        THROW_IF_FAILED(Texture->QueryInterface(IID_PPV_ARGS(Resource.put())));
        HANDLE SharedHandle = nullptr;
        THROW_IF_FAILED(Resource->GetSharedHandle(&SharedHandle));
        THROW_IF_FAILED(Device->OpenSharedResource(SharedHandle, IID_PPV_ARGS(Opened.put())));
    }
    return Opened;
}
