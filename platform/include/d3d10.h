// Of Direct3D 10, only the device lock that Direct3D 11 devices also expose.
#pragma once

#include <d3dcommon.h>

struct ID3D10Multithread : public IUnknown
{
    virtual void STDMETHODCALLTYPE Enter() = 0;
    virtual void STDMETHODCALLTYPE Leave() = 0;
    virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) = 0;
    virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;
};
