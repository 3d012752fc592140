// Property values (PROPVARIANT). Memory a value owns (strings, GUIDs, blobs, vectors) comes
// from CoTaskMemAlloc; objects are held with a reference. PropVariantClear frees what the
// value owns and leaves it VT_EMPTY; PropVariantCopy makes a deep copy.
#pragma once

#include <wtypes.h>
#include <combaseapi.h>

#include <cstring>

struct IDispatch;

typedef struct tagCAUB
{
    ULONG cElems;
    UCHAR* pElems;
} CAUB;

typedef struct tagCAUI
{
    ULONG cElems;
    USHORT* pElems;
} CAUI;

typedef struct tagCAUL
{
    ULONG cElems;
    ULONG* pElems;
} CAUL;

typedef struct tagPROPVARIANT
{
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union
    {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        FILETIME filetime;
        CLSID* puuid;
        BLOB blob;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        CAUB caub;
        CAUI caui;
        CAUL caul;
        PVOID byref;
    };
} PROPVARIANT, *LPPROPVARIANT;
typedef const PROPVARIANT* REFPROPVARIANT_PTR;
typedef const PROPVARIANT& REFPROPVARIANT;

static_assert(sizeof(PROPVARIANT) == STANDIN_SIZEOF_PROPVARIANT, "PROPVARIANT must have the platform's size");

inline void PropVariantInit(PROPVARIANT* pvar)
{
    std::memset(pvar, 0, sizeof(PROPVARIANT));
}

EXTERN_C HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);
EXTERN_C HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
EXTERN_C HRESULT WINAPI FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);
