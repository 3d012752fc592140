// IMFAttributes for any interface derived from it, over an AttributeStore.
#pragma once

#include "attribute_store.h"

namespace Standin::Media
{
    template <typename Base>
    class AttributesT : public Base
    {
    public:
        HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) override { return m_Attributes.GetItem(guidKey, pValue); }
        HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override
        {
            return m_Attributes.GetItemType(guidKey, pType);
        }
        HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override
        {
            return m_Attributes.CompareItem(guidKey, Value, pbResult);
        }
        HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) override
        {
            return m_Attributes.Compare(pTheirs, MatchType, pbResult);
        }
        HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) override { return m_Attributes.GetUINT32(guidKey, punValue); }
        HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) override { return m_Attributes.GetUINT64(guidKey, punValue); }
        HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) override { return m_Attributes.GetDouble(guidKey, pfValue); }
        HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) override { return m_Attributes.GetGUID(guidKey, pguidValue); }
        HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) override
        {
            return m_Attributes.GetStringLength(guidKey, pcchLength);
        }
        HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) override
        {
            return m_Attributes.GetString(guidKey, pwszValue, cchBufSize, pcchLength);
        }
        HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) override
        {
            return m_Attributes.GetAllocatedString(guidKey, ppwszValue, pcchLength);
        }
        HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override
        {
            return m_Attributes.GetBlobSize(guidKey, pcbBlobSize);
        }
        HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) override
        {
            return m_Attributes.GetBlob(guidKey, pBuf, cbBufSize, pcbBlobSize);
        }
        HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override
        {
            return m_Attributes.GetAllocatedBlob(guidKey, ppBuf, pcbSize);
        }
        HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override
        {
            return m_Attributes.GetUnknown(guidKey, riid, ppv);
        }
        HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) override { return m_Attributes.SetItem(guidKey, Value); }
        HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) override { return m_Attributes.DeleteItem(guidKey); }
        HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return m_Attributes.DeleteAllItems(); }
        HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) override { return m_Attributes.SetUINT32(guidKey, unValue); }
        HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) override { return m_Attributes.SetUINT64(guidKey, unValue); }
        HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) override { return m_Attributes.SetDouble(guidKey, fValue); }
        HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) override { return m_Attributes.SetGUID(guidKey, guidValue); }
        HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) override { return m_Attributes.SetString(guidKey, wszValue); }
        HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override
        {
            return m_Attributes.SetBlob(guidKey, pBuf, cbBufSize);
        }
        HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override { return m_Attributes.SetUnknown(guidKey, pUnknown); }
        HRESULT STDMETHODCALLTYPE LockStore() override { return m_Attributes.LockStore(); }
        HRESULT STDMETHODCALLTYPE UnlockStore() override { return m_Attributes.UnlockStore(); }
        HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) override { return m_Attributes.GetCount(pcItems); }
        HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override
        {
            return m_Attributes.GetItemByIndex(unIndex, pguidKey, pValue);
        }
        HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) override { return m_Attributes.CopyAllItems(pDest); }

    protected:
        AttributeStore m_Attributes;
    };
} // namespace Standin::Media
