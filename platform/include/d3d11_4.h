#pragma once

#include <d3d11_3.h>
#include <dxgi1_5.h>

// The device's lock: Enter and Leave nest on one thread. While the protection is on,
// every call of the immediate context takes the same lock.
struct ID3D11Multithread : public IUnknown
{
    virtual void STDMETHODCALLTYPE Enter() = 0;
    virtual void STDMETHODCALLTYPE Leave() = 0;
    virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) = 0;
    virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;
};
