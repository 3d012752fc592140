// Property bags (IPropertyBag2). VARIANT is only named here: nothing in the stand-in
// builds one, and the encoder-options bag it hands out holds no properties.
#pragma once

#include <objidl.h>
#include <standin/com_slots.h>
#include <wtypes.h>

typedef WORD CLIPFORMAT;
typedef struct tagVARIANT VARIANT;
struct IErrorLog;

typedef struct tagPROPBAG2
{
    DWORD dwType;
    VARTYPE vt;
    CLIPFORMAT cfType;
    DWORD dwHint;
    LPOLESTR pstrName;
    CLSID clsid;
} PROPBAG2;

struct IPropertyBag2 : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Read(ULONG cProperties, PROPBAG2* pPropBag, IErrorLog* pErrLog, VARIANT* pvarValue,
                                           HRESULT* phrError) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(ULONG cProperties, PROPBAG2* pPropBag, VARIANT* pvarValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CountProperties(ULONG* pcProperties) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG iProperty, ULONG cProperties, PROPBAG2* pPropBag, ULONG* pcProperties) = 0;
    STANDIN_UNUSED_SLOT(LoadObject)
};
