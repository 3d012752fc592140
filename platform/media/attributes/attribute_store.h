// The attribute store behind every IMFAttributes of the stand-in (attribute stores, media
// types, samples, events, descriptors). Items keep the order in which their keys were first
// set; setting an existing key replaces its value in place. Every operation is atomic;
// LockStore holds the store for one thread until UnlockStore.
#pragma once

#include "media/prop_variant.h"

#include <mfobjects.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Standin::Media
{
    class AttributeStore
    {
    public:
        using Item = std::pair<GUID, PropVariant>;

        AttributeStore() = default;
        AttributeStore(const AttributeStore&) = delete;
        AttributeStore& operator=(const AttributeStore&) = delete;

        HRESULT GetItem(REFGUID Key, PROPVARIANT* Value) const;
        HRESULT GetItemType(REFGUID Key, MF_ATTRIBUTE_TYPE* Type) const;
        HRESULT CompareItem(REFGUID Key, REFPROPVARIANT Value, BOOL* Result) const;
        HRESULT Compare(IMFAttributes* Theirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* Result) const;
        HRESULT GetUINT32(REFGUID Key, UINT32* Value) const;
        HRESULT GetUINT64(REFGUID Key, UINT64* Value) const;
        HRESULT GetDouble(REFGUID Key, double* Value) const;
        HRESULT GetGUID(REFGUID Key, GUID* Value) const;
        HRESULT GetStringLength(REFGUID Key, UINT32* Length) const;
        HRESULT GetString(REFGUID Key, LPWSTR Buffer, UINT32 BufferSize, UINT32* Length) const;
        HRESULT GetAllocatedString(REFGUID Key, LPWSTR* Value, UINT32* Length) const;
        HRESULT GetBlobSize(REFGUID Key, UINT32* Size) const;
        HRESULT GetBlob(REFGUID Key, UINT8* Buffer, UINT32 BufferSize, UINT32* Size) const;
        HRESULT GetAllocatedBlob(REFGUID Key, UINT8** Buffer, UINT32* Size) const;
        HRESULT GetUnknown(REFGUID Key, REFIID Iid, LPVOID* Object) const;
        HRESULT SetItem(REFGUID Key, REFPROPVARIANT Value);
        HRESULT DeleteItem(REFGUID Key);
        HRESULT DeleteAllItems();
        HRESULT SetUINT32(REFGUID Key, UINT32 Value);
        HRESULT SetUINT64(REFGUID Key, UINT64 Value);
        HRESULT SetDouble(REFGUID Key, double Value);
        HRESULT SetGUID(REFGUID Key, REFGUID Value);
        HRESULT SetString(REFGUID Key, LPCWSTR Value);
        HRESULT SetBlob(REFGUID Key, const UINT8* Buffer, UINT32 Size);
        HRESULT SetUnknown(REFGUID Key, IUnknown* Object);
        HRESULT LockStore();
        HRESULT UnlockStore();
        HRESULT GetCount(UINT32* Count) const;
        HRESULT GetItemByIndex(UINT32 Index, GUID* Key, PROPVARIANT* Value) const;
        HRESULT CopyAllItems(IMFAttributes* Destination) const;

        // The stand-in's own uses: a consistent copy of every item, and replacing them all.
        std::vector<Item> Items() const;
        void Assign(std::vector<Item> Items);

        // Items of any store in store order, read under that store's lock.
        static HRESULT ReadItems(IMFAttributes* Attributes, std::vector<Item>& Items);
        static bool AreEqual(const PROPVARIANT& A, const PROPVARIANT& B);

    private:
        const Item* Find(REFGUID Key) const;
        template <typename Reader>
        HRESULT Read(REFGUID Key, VARTYPE Type, Reader&& Reading) const;

        mutable std::recursive_mutex m_Mutex;
        std::atomic<std::thread::id> m_StoreOwner{};
        unsigned m_StoreLocks = 0; // LockStore depth of m_StoreOwner
        std::vector<Item> m_Items;
    };
} // namespace Standin::Media
