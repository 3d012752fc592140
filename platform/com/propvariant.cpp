// Property values: clearing and deep copies. What a value owns comes from CoTaskMemAlloc.
#include <propidl.h>
#include <propvarutil.h>

#include <cstring>
#include <cwchar>

namespace
{
    bool IsScalar(VARTYPE Type)
    {
        switch (Type)
        {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_ERROR:
        case VT_CY:
        case VT_DATE:
        case VT_FILETIME:
        case VT_HRESULT:
        case VT_INT_PTR:
        case VT_UINT_PTR:
            return true;
        default:
            // A by-reference value points at memory it does not own.
            return (Type & VT_BYREF) != 0;
        }
    }

    // Vectors of these element types are held as one CoTaskMemAlloc block.
    size_t VectorElementSize(VARTYPE Type)
    {
        switch (Type)
        {
        case VT_VECTOR | VT_UI1: return sizeof(UCHAR);
        case VT_VECTOR | VT_UI2: return sizeof(USHORT);
        case VT_VECTOR | VT_UI4: return sizeof(ULONG);
        default: return 0;
        }
    }

    // IDispatch begins with IUnknown's three slots.
    IUnknown* AsUnknown(const PROPVARIANT& Value)
    {
        return Value.vt == VT_UNKNOWN ? Value.punkVal : reinterpret_cast<IUnknown*>(Value.pdispVal);
    }

    void* CopyBlock(const void* Source, size_t Size)
    {
        void* Copy = CoTaskMemAlloc(Size ? Size : 1);
        if (Copy && Size)
            std::memcpy(Copy, Source, Size);
        return Copy;
    }
} // namespace

EXTERN_C HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar)
{
    if (!pvar)
        return S_OK;
    switch (pvar->vt)
    {
    case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
    case VT_LPSTR: CoTaskMemFree(pvar->pszVal); break;
    case VT_CLSID: CoTaskMemFree(pvar->puuid); break;
    case VT_BLOB: CoTaskMemFree(pvar->blob.pBlobData); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (IUnknown* Object = AsUnknown(*pvar))
            Object->Release();
        break;
    default:
        if (VectorElementSize(pvar->vt))
            CoTaskMemFree(pvar->caub.pElems);
        else if (!IsScalar(pvar->vt))
            return E_INVALIDARG;
        break;
    }
    PropVariantInit(pvar);
    return S_OK;
}

EXTERN_C HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc)
{
    if (!pvarDest || !pvarSrc)
        return E_POINTER;
    PROPVARIANT Copy = *pvarSrc;
    const PROPVARIANT& Source = *pvarSrc;
    void* Block = nullptr;
    bool Owned = false; // the copy holds memory of its own that must be allocated
    switch (Source.vt)
    {
    case VT_LPWSTR:
        Owned = Source.pwszVal != nullptr;
        Block = Copy.pwszVal = Owned ? static_cast<LPWSTR>(CopyBlock(Source.pwszVal, (std::wcslen(Source.pwszVal) + 1) * sizeof(WCHAR))) : nullptr;
        break;
    case VT_LPSTR:
        Owned = Source.pszVal != nullptr;
        Block = Copy.pszVal = Owned ? static_cast<LPSTR>(CopyBlock(Source.pszVal, std::strlen(Source.pszVal) + 1)) : nullptr;
        break;
    case VT_CLSID:
        Owned = Source.puuid != nullptr;
        Block = Copy.puuid = Owned ? static_cast<CLSID*>(CopyBlock(Source.puuid, sizeof(CLSID))) : nullptr;
        break;
    case VT_BLOB:
        Owned = Source.blob.pBlobData != nullptr;
        Block = Copy.blob.pBlobData = Owned ? static_cast<BYTE*>(CopyBlock(Source.blob.pBlobData, Source.blob.cbSize)) : nullptr;
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (IUnknown* Object = AsUnknown(Source))
            Object->AddRef();
        break;
    default:
        if (const size_t ElementSize = VectorElementSize(Source.vt))
        {
            Owned = Source.caub.pElems != nullptr;
            Block = Copy.caub.pElems =
                Owned ? static_cast<UCHAR*>(CopyBlock(Source.caub.pElems, size_t(Source.caub.cElems) * ElementSize)) : nullptr;
        }
        else if (!IsScalar(Source.vt))
        {
            PropVariantInit(pvarDest);
            return E_INVALIDARG;
        }
        break;
    }
    if (Owned && !Block)
    {
        PropVariantInit(pvarDest);
        return E_OUTOFMEMORY;
    }
    *pvarDest = Copy;
    return S_OK;
}

EXTERN_C HRESULT WINAPI FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars)
{
    if (!rgvars)
        return E_INVALIDARG;
    for (ULONG Index = 0; Index < cVariants; ++Index)
        PropVariantClear(&rgvars[Index]);
    return S_OK;
}

EXTERN_C HRESULT WINAPI InitPropVariantFromCLSID(REFCLSID clsid, PROPVARIANT* ppropvar)
{
    PropVariantInit(ppropvar);
    ppropvar->puuid = static_cast<CLSID*>(CopyBlock(&clsid, sizeof(CLSID)));
    if (!ppropvar->puuid)
        return E_OUTOFMEMORY;
    ppropvar->vt = VT_CLSID;
    return S_OK;
}

EXTERN_C HRESULT WINAPI InitPropVariantFromString(PCWSTR psz, PROPVARIANT* ppropvar)
{
    PropVariantInit(ppropvar);
    if (!psz)
        return E_INVALIDARG;
    ppropvar->pwszVal = static_cast<LPWSTR>(CopyBlock(psz, (std::wcslen(psz) + 1) * sizeof(WCHAR)));
    if (!ppropvar->pwszVal)
        return E_OUTOFMEMORY;
    ppropvar->vt = VT_LPWSTR;
    return S_OK;
}

EXTERN_C HRESULT WINAPI InitPropVariantFromBuffer(const void* pv, UINT cb, PROPVARIANT* ppropvar)
{
    PropVariantInit(ppropvar);
    if (!pv && cb)
        return E_INVALIDARG;
    ppropvar->caub.pElems = static_cast<UCHAR*>(CopyBlock(pv, cb));
    if (!ppropvar->caub.pElems)
        return E_OUTOFMEMORY;
    ppropvar->caub.cElems = cb;
    ppropvar->vt = VT_VECTOR | VT_UI1;
    return S_OK;
}
