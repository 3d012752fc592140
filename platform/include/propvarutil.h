// Helpers that fill and read property values.
#pragma once

#include <propidl.h>

inline HRESULT InitPropVariantFromUInt32(ULONG ulVal, PROPVARIANT* ppropvar)
{
    PropVariantInit(ppropvar);
    ppropvar->vt = VT_UI4;
    ppropvar->ulVal = ulVal;
    return S_OK;
}

inline HRESULT InitPropVariantFromInt64(LONGLONG llVal, PROPVARIANT* ppropvar)
{
    PropVariantInit(ppropvar);
    ppropvar->vt = VT_I8;
    ppropvar->hVal.QuadPart = llVal;
    return S_OK;
}

inline HRESULT InitPropVariantFromUInt64(ULONGLONG ullVal, PROPVARIANT* ppropvar)
{
    PropVariantInit(ppropvar);
    ppropvar->vt = VT_UI8;
    ppropvar->uhVal.QuadPart = ullVal;
    return S_OK;
}

inline HRESULT InitPropVariantFromDouble(DOUBLE dblVal, PROPVARIANT* ppropvar)
{
    PropVariantInit(ppropvar);
    ppropvar->vt = VT_R8;
    ppropvar->dblVal = dblVal;
    return S_OK;
}

// The GUID is held as VT_CLSID in memory of the value's own.
EXTERN_C HRESULT WINAPI InitPropVariantFromCLSID(REFCLSID clsid, PROPVARIANT* ppropvar);
EXTERN_C HRESULT WINAPI InitPropVariantFromString(PCWSTR psz, PROPVARIANT* ppropvar);
EXTERN_C HRESULT WINAPI InitPropVariantFromBuffer(const void* pv, UINT cb, PROPVARIANT* ppropvar);
