// IInspectable, the root of every Windows Runtime interface.
#pragma once

#include <unknwn.h>
#include <winstring.h>

// The numbers of TrustLevel are private to this platform: no object that carries one
// leaves the process.
typedef enum TrustLevel
{
    BaseTrust,
    PartialTrust,
    FullTrust
} TrustLevel;

struct IInspectable : public IUnknown
{
    // Iids is allocated with CoTaskMemAlloc; the caller frees it.
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* iidCount, IID** iids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) = 0;
};
