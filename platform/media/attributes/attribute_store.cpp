#include "attribute_store.h"

#include <combaseapi.h>

#include <cstring>
#include <cwchar>

namespace Standin::Media
{
    namespace
    {
        bool IsAttributeType(VARTYPE Type)
        {
            switch (Type)
            {
            case MF_ATTRIBUTE_UINT32:
            case MF_ATTRIBUTE_UINT64:
            case MF_ATTRIBUTE_DOUBLE:
            case MF_ATTRIBUTE_GUID:
            case MF_ATTRIBUTE_STRING:
            case MF_ATTRIBUTE_BLOB:
            case MF_ATTRIBUTE_IUNKNOWN:
                return true;
            default:
                return false;
            }
        }

        const AttributeStore::Item* FindIn(const std::vector<AttributeStore::Item>& Items, REFGUID Key)
        {
            for (const auto& Item : Items)
                if (Item.first == Key)
                    return &Item;
            return nullptr;
        }

        // Every item of First is in Second with an equal value.
        bool Contains(const std::vector<AttributeStore::Item>& Second, const std::vector<AttributeStore::Item>& First)
        {
            for (const auto& [Key, Value] : First)
            {
                const auto* Other = FindIn(Second, Key);
                if (!Other || !AttributeStore::AreEqual(Value.get(), Other->second.get()))
                    return false;
            }
            return true;
        }

        const HRESULT BufferTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    } // namespace

    bool AttributeStore::AreEqual(const PROPVARIANT& A, const PROPVARIANT& B)
    {
        if (A.vt != B.vt)
            return false;
        switch (A.vt)
        {
        case VT_EMPTY: return true;
        case VT_UI4: return A.ulVal == B.ulVal;
        case VT_UI8: return A.uhVal.QuadPart == B.uhVal.QuadPart;
        case VT_R8: return A.dblVal == B.dblVal;
        case VT_CLSID: return A.puuid && B.puuid && *A.puuid == *B.puuid;
        case VT_LPWSTR: return A.pwszVal && B.pwszVal && std::wcscmp(A.pwszVal, B.pwszVal) == 0;
        case VT_VECTOR | VT_UI1:
            return A.caub.cElems == B.caub.cElems && (A.caub.cElems == 0 || std::memcmp(A.caub.pElems, B.caub.pElems, A.caub.cElems) == 0);
        case VT_UNKNOWN: return A.punkVal == B.punkVal;
        default: return false;
        }
    }

    const AttributeStore::Item* AttributeStore::Find(REFGUID Key) const
    {
        return FindIn(m_Items, Key);
    }

    template <typename Reader>
    HRESULT AttributeStore::Read(REFGUID Key, VARTYPE Type, Reader&& Reading) const
    {
        std::lock_guard Lock(m_Mutex);
        const Item* Found = Find(Key);
        if (!Found)
            return MF_E_ATTRIBUTENOTFOUND;
        if (Found->second->vt != Type)
            return MF_E_INVALIDTYPE;
        return Reading(Found->second.get());
    }

    HRESULT AttributeStore::GetItem(REFGUID Key, PROPVARIANT* Value) const
    {
        std::lock_guard Lock(m_Mutex);
        const Item* Found = Find(Key);
        if (!Found)
            return MF_E_ATTRIBUTENOTFOUND;
        return Value ? PropVariantCopy(Value, &Found->second.get()) : S_OK;
    }

    HRESULT AttributeStore::GetItemType(REFGUID Key, MF_ATTRIBUTE_TYPE* Type) const
    {
        if (!Type)
            return E_POINTER;
        std::lock_guard Lock(m_Mutex);
        const Item* Found = Find(Key);
        if (!Found)
            return MF_E_ATTRIBUTENOTFOUND;
        *Type = static_cast<MF_ATTRIBUTE_TYPE>(Found->second->vt);
        return S_OK;
    }

    HRESULT AttributeStore::CompareItem(REFGUID Key, REFPROPVARIANT Value, BOOL* Result) const
    {
        if (!Result)
            return E_POINTER;
        std::lock_guard Lock(m_Mutex);
        const Item* Found = Find(Key);
        *Result = Found && AreEqual(Found->second.get(), Value);
        return S_OK;
    }

    HRESULT AttributeStore::Compare(IMFAttributes* Theirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* Result) const
    {
        if (!Theirs || !Result)
            return E_POINTER;
        *Result = FALSE;
        // Their items are read first, without holding this store, so two stores compared
        // with each other from two threads cannot deadlock.
        std::vector<Item> TheirItems;
        HRESULT hr = ReadItems(Theirs, TheirItems);
        if (FAILED(hr))
            return hr;
        std::lock_guard Lock(m_Mutex);
        switch (MatchType)
        {
        case STANDIN_MF_ATTRIBUTES_MATCH_OUR_ITEMS: *Result = Contains(TheirItems, m_Items); break;
        case STANDIN_MF_ATTRIBUTES_MATCH_THEIR_ITEMS: *Result = Contains(m_Items, TheirItems); break;
        case STANDIN_MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            *Result = m_Items.size() == TheirItems.size() && Contains(TheirItems, m_Items);
            break;
        case STANDIN_MF_ATTRIBUTES_MATCH_INTERSECTION:
            *Result = TRUE;
            for (const auto& [Key, Value] : m_Items)
                if (const Item* Other = FindIn(TheirItems, Key); Other && !AreEqual(Value.get(), Other->second.get()))
                    *Result = FALSE;
            break;
        case STANDIN_MF_ATTRIBUTES_MATCH_SMALLER:
            *Result = m_Items.size() <= TheirItems.size() ? Contains(TheirItems, m_Items) : Contains(m_Items, TheirItems);
            break;
        default: return E_INVALIDARG;
        }
        return S_OK;
    }

    HRESULT AttributeStore::GetUINT32(REFGUID Key, UINT32* Value) const
    {
        if (!Value)
            return E_POINTER;
        return Read(Key, VT_UI4, [&](const PROPVARIANT& Item) { *Value = Item.ulVal; return S_OK; });
    }

    HRESULT AttributeStore::GetUINT64(REFGUID Key, UINT64* Value) const
    {
        if (!Value)
            return E_POINTER;
        return Read(Key, VT_UI8, [&](const PROPVARIANT& Item) { *Value = Item.uhVal.QuadPart; return S_OK; });
    }

    HRESULT AttributeStore::GetDouble(REFGUID Key, double* Value) const
    {
        if (!Value)
            return E_POINTER;
        return Read(Key, VT_R8, [&](const PROPVARIANT& Item) { *Value = Item.dblVal; return S_OK; });
    }

    HRESULT AttributeStore::GetGUID(REFGUID Key, GUID* Value) const
    {
        if (!Value)
            return E_POINTER;
        return Read(Key, VT_CLSID, [&](const PROPVARIANT& Item) { *Value = *Item.puuid; return S_OK; });
    }

    HRESULT AttributeStore::GetStringLength(REFGUID Key, UINT32* Length) const
    {
        if (!Length)
            return E_POINTER;
        return Read(Key, VT_LPWSTR, [&](const PROPVARIANT& Item) { *Length = UINT32(std::wcslen(Item.pwszVal)); return S_OK; });
    }

    HRESULT AttributeStore::GetString(REFGUID Key, LPWSTR Buffer, UINT32 BufferSize, UINT32* Length) const
    {
        if (!Buffer)
            return E_POINTER;
        return Read(Key, VT_LPWSTR, [&](const PROPVARIANT& Item) {
            const size_t Characters = std::wcslen(Item.pwszVal);
            if (Length)
                *Length = UINT32(Characters);
            if (BufferSize < Characters + 1)
                return BufferTooSmall;
            std::wmemcpy(Buffer, Item.pwszVal, Characters + 1);
            return S_OK;
        });
    }

    HRESULT AttributeStore::GetAllocatedString(REFGUID Key, LPWSTR* Value, UINT32* Length) const
    {
        if (!Value)
            return E_POINTER;
        *Value = nullptr;
        return Read(Key, VT_LPWSTR, [&](const PROPVARIANT& Item) {
            const size_t Characters = std::wcslen(Item.pwszVal);
            auto* Copy = static_cast<LPWSTR>(CoTaskMemAlloc((Characters + 1) * sizeof(WCHAR)));
            if (!Copy)
                return E_OUTOFMEMORY;
            std::wmemcpy(Copy, Item.pwszVal, Characters + 1);
            *Value = Copy;
            if (Length)
                *Length = UINT32(Characters);
            return S_OK;
        });
    }

    HRESULT AttributeStore::GetBlobSize(REFGUID Key, UINT32* Size) const
    {
        if (!Size)
            return E_POINTER;
        return Read(Key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& Item) { *Size = Item.caub.cElems; return S_OK; });
    }

    HRESULT AttributeStore::GetBlob(REFGUID Key, UINT8* Buffer, UINT32 BufferSize, UINT32* Size) const
    {
        if (!Buffer)
            return E_POINTER;
        return Read(Key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& Item) {
            if (Size)
                *Size = Item.caub.cElems;
            if (BufferSize < Item.caub.cElems)
                return BufferTooSmall;
            if (Item.caub.cElems)
                std::memcpy(Buffer, Item.caub.pElems, Item.caub.cElems);
            return S_OK;
        });
    }

    HRESULT AttributeStore::GetAllocatedBlob(REFGUID Key, UINT8** Buffer, UINT32* Size) const
    {
        if (!Buffer || !Size)
            return E_POINTER;
        *Buffer = nullptr;
        *Size = 0;
        return Read(Key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& Item) {
            auto* Copy = static_cast<UINT8*>(CoTaskMemAlloc(Item.caub.cElems ? Item.caub.cElems : 1));
            if (!Copy)
                return E_OUTOFMEMORY;
            if (Item.caub.cElems)
                std::memcpy(Copy, Item.caub.pElems, Item.caub.cElems);
            *Buffer = Copy;
            *Size = Item.caub.cElems;
            return S_OK;
        });
    }

    HRESULT AttributeStore::GetUnknown(REFGUID Key, REFIID Iid, LPVOID* Object) const
    {
        if (!Object)
            return E_POINTER;
        *Object = nullptr;
        return Read(Key, VT_UNKNOWN, [&](const PROPVARIANT& Item) {
            return Item.punkVal ? Item.punkVal->QueryInterface(Iid, Object) : E_NOINTERFACE;
        });
    }

    HRESULT AttributeStore::SetItem(REFGUID Key, REFPROPVARIANT Value)
    {
        if (!IsAttributeType(Value.vt))
            return MF_E_INVALIDTYPE;
        PropVariant Copy;
        HRESULT hr = Copy.CopyFrom(Value);
        if (FAILED(hr))
            return hr;
        std::lock_guard Lock(m_Mutex);
        if (Item* Found = const_cast<Item*>(Find(Key)))
            Found->second = std::move(Copy);
        else
            m_Items.emplace_back(Key, std::move(Copy));
        return S_OK;
    }

    HRESULT AttributeStore::DeleteItem(REFGUID Key)
    {
        std::lock_guard Lock(m_Mutex);
        for (auto Position = m_Items.begin(); Position != m_Items.end(); ++Position)
            if (Position->first == Key)
            {
                m_Items.erase(Position);
                break;
            }
        return S_OK;
    }

    HRESULT AttributeStore::DeleteAllItems()
    {
        std::vector<Item> Removed;
        {
            std::lock_guard Lock(m_Mutex);
            Removed.swap(m_Items);
        }
        // Values that hold objects are released outside the lock.
        return S_OK;
    }

    HRESULT AttributeStore::SetUINT32(REFGUID Key, UINT32 Value)
    {
        PROPVARIANT Item;
        PropVariantInit(&Item);
        Item.vt = VT_UI4;
        Item.ulVal = Value;
        return SetItem(Key, Item);
    }

    HRESULT AttributeStore::SetUINT64(REFGUID Key, UINT64 Value)
    {
        PROPVARIANT Item;
        PropVariantInit(&Item);
        Item.vt = VT_UI8;
        Item.uhVal.QuadPart = Value;
        return SetItem(Key, Item);
    }

    HRESULT AttributeStore::SetDouble(REFGUID Key, double Value)
    {
        PROPVARIANT Item;
        PropVariantInit(&Item);
        Item.vt = VT_R8;
        Item.dblVal = Value;
        return SetItem(Key, Item);
    }

    HRESULT AttributeStore::SetGUID(REFGUID Key, REFGUID Value)
    {
        GUID Copy = Value;
        PROPVARIANT Item;
        PropVariantInit(&Item);
        Item.vt = VT_CLSID;
        Item.puuid = &Copy;
        return SetItem(Key, Item);
    }

    HRESULT AttributeStore::SetString(REFGUID Key, LPCWSTR Value)
    {
        if (!Value)
            return E_POINTER;
        PROPVARIANT Item;
        PropVariantInit(&Item);
        Item.vt = VT_LPWSTR;
        Item.pwszVal = const_cast<LPWSTR>(Value);
        return SetItem(Key, Item);
    }

    HRESULT AttributeStore::SetBlob(REFGUID Key, const UINT8* Buffer, UINT32 Size)
    {
        if (!Buffer && Size)
            return E_POINTER;
        UINT8 Empty = 0;
        PROPVARIANT Item;
        PropVariantInit(&Item);
        Item.vt = VT_VECTOR | VT_UI1;
        Item.caub.cElems = Size;
        Item.caub.pElems = const_cast<UINT8*>(Buffer ? Buffer : &Empty);
        return SetItem(Key, Item);
    }

    HRESULT AttributeStore::SetUnknown(REFGUID Key, IUnknown* Object)
    {
        PROPVARIANT Item;
        PropVariantInit(&Item);
        Item.vt = VT_UNKNOWN;
        Item.punkVal = Object;
        return SetItem(Key, Item);
    }

    HRESULT AttributeStore::LockStore()
    {
        m_Mutex.lock();
        m_StoreOwner = std::this_thread::get_id();
        ++m_StoreLocks;
        return S_OK;
    }

    HRESULT AttributeStore::UnlockStore()
    {
        // Only the thread that locked the store may unlock it.
        if (m_StoreOwner.load() != std::this_thread::get_id() || m_StoreLocks == 0)
            return E_UNEXPECTED;
        if (--m_StoreLocks == 0)
            m_StoreOwner = std::thread::id();
        m_Mutex.unlock();
        return S_OK;
    }

    HRESULT AttributeStore::GetCount(UINT32* Count) const
    {
        if (!Count)
            return E_POINTER;
        std::lock_guard Lock(m_Mutex);
        *Count = UINT32(m_Items.size());
        return S_OK;
    }

    HRESULT AttributeStore::GetItemByIndex(UINT32 Index, GUID* Key, PROPVARIANT* Value) const
    {
        if (!Key)
            return E_POINTER;
        std::lock_guard Lock(m_Mutex);
        if (Index >= m_Items.size())
            return E_INVALIDARG;
        if (Value)
        {
            HRESULT hr = PropVariantCopy(Value, &m_Items[Index].second.get());
            if (FAILED(hr))
                return hr;
        }
        *Key = m_Items[Index].first;
        return S_OK;
    }

    HRESULT AttributeStore::CopyAllItems(IMFAttributes* Destination) const
    {
        if (!Destination)
            return E_POINTER;
        const std::vector<Item> Snapshot = Items();
        // The destination changes as one step: nobody sees it half copied.
        Destination->LockStore();
        HRESULT hr = Destination->DeleteAllItems();
        for (const auto& [Key, Value] : Snapshot)
            if (SUCCEEDED(hr))
                hr = Destination->SetItem(Key, Value.get());
        Destination->UnlockStore();
        return hr;
    }

    std::vector<AttributeStore::Item> AttributeStore::Items() const
    {
        std::lock_guard Lock(m_Mutex);
        return m_Items;
    }

    void AttributeStore::Assign(std::vector<Item> Items)
    {
        std::lock_guard Lock(m_Mutex);
        m_Items.swap(Items);
    }

    HRESULT AttributeStore::ReadItems(IMFAttributes* Attributes, std::vector<Item>& Items)
    {
        Items.clear();
        Attributes->LockStore();
        UINT32 Count = 0;
        HRESULT hr = Attributes->GetCount(&Count);
        for (UINT32 Index = 0; SUCCEEDED(hr) && Index < Count; ++Index)
        {
            Item Read;
            hr = Attributes->GetItemByIndex(Index, &Read.first, Read.second.put());
            if (SUCCEEDED(hr))
                Items.push_back(std::move(Read));
        }
        Attributes->UnlockStore();
        return hr;
    }
} // namespace Standin::Media
