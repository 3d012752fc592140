#include "media_test.h"

#include <chrono>
#include <cwchar>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace MediaTest;

namespace
{
    constexpr GUID KeyA = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};
    constexpr GUID KeyB = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 2}};
    constexpr GUID KeyC = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 3}};
    constexpr GUID Missing = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 9}};

    ComRef<IMFAttributes> NewAttributes()
    {
        ComRef<IMFAttributes> Attributes;
        EXPECT_HR(S_OK, MFCreateAttributes(Attributes.Put(), 4));
        return Attributes;
    }

    struct TypedAccess
    {
        const char* Name;
        MF_ATTRIBUTE_TYPE Type;
        std::function<HRESULT(IMFAttributes*, REFGUID)> Set;
        std::function<HRESULT(IMFAttributes*, REFGUID)> Get; // reads and checks the value Set wrote
    };

    const UINT8 BlobBytes[] = {1, 2, 3, 250};
    CountedUnknown UnknownValue;

    const std::vector<TypedAccess>& Accesses()
    {
        static const std::vector<TypedAccess> List = {
            {"UINT32", MF_ATTRIBUTE_UINT32, [](IMFAttributes* A, REFGUID K) { return A->SetUINT32(K, 0xFEDCBA98u); },
             [](IMFAttributes* A, REFGUID K) {
                 UINT32 Value = 0;
                 HRESULT hr = A->GetUINT32(K, &Value);
                 return SUCCEEDED(hr) && Value != 0xFEDCBA98u ? E_FAIL : hr;
             }},
            {"UINT64", MF_ATTRIBUTE_UINT64, [](IMFAttributes* A, REFGUID K) { return A->SetUINT64(K, 0x0123456789ABCDEFull); },
             [](IMFAttributes* A, REFGUID K) {
                 UINT64 Value = 0;
                 HRESULT hr = A->GetUINT64(K, &Value);
                 return SUCCEEDED(hr) && Value != 0x0123456789ABCDEFull ? E_FAIL : hr;
             }},
            {"Double", MF_ATTRIBUTE_DOUBLE, [](IMFAttributes* A, REFGUID K) { return A->SetDouble(K, -2.5); },
             [](IMFAttributes* A, REFGUID K) {
                 double Value = 0;
                 HRESULT hr = A->GetDouble(K, &Value);
                 return SUCCEEDED(hr) && Value != -2.5 ? E_FAIL : hr;
             }},
            {"GUID", MF_ATTRIBUTE_GUID, [](IMFAttributes* A, REFGUID K) { return A->SetGUID(K, MFMediaType_Video); },
             [](IMFAttributes* A, REFGUID K) {
                 GUID Value = {};
                 HRESULT hr = A->GetGUID(K, &Value);
                 return SUCCEEDED(hr) && Value != MFMediaType_Video ? E_FAIL : hr;
             }},
            {"String", MF_ATTRIBUTE_STRING, [](IMFAttributes* A, REFGUID K) { return A->SetString(K, L"Capture"); },
             [](IMFAttributes* A, REFGUID K) {
                 WCHAR Value[16] = {};
                 UINT32 Length = 0;
                 HRESULT hr = A->GetString(K, Value, 16, &Length);
                 return SUCCEEDED(hr) && (Length != 7 || std::wcscmp(Value, L"Capture") != 0) ? E_FAIL : hr;
             }},
            {"Blob", MF_ATTRIBUTE_BLOB, [](IMFAttributes* A, REFGUID K) { return A->SetBlob(K, BlobBytes, sizeof(BlobBytes)); },
             [](IMFAttributes* A, REFGUID K) {
                 UINT8 Value[8] = {};
                 UINT32 Size = 0;
                 HRESULT hr = A->GetBlob(K, Value, sizeof(Value), &Size);
                 return SUCCEEDED(hr) && (Size != sizeof(BlobBytes) || std::memcmp(Value, BlobBytes, Size) != 0) ? E_FAIL : hr;
             }},
            {"Unknown", MF_ATTRIBUTE_IUNKNOWN, [](IMFAttributes* A, REFGUID K) { return A->SetUnknown(K, &UnknownValue); },
             [](IMFAttributes* A, REFGUID K) {
                 ComRef<IUnknown> Value;
                 HRESULT hr = A->GetUnknown(K, IID_IUnknown, Value.PutVoid());
                 return SUCCEEDED(hr) && Value.Get() != &UnknownValue ? E_FAIL : hr;
             }},
        };
        return List;
    }

    std::vector<GUID> KeysInOrder(IMFAttributes* Attributes)
    {
        UINT32 Count = 0;
        EXPECT_HR(S_OK, Attributes->GetCount(&Count));
        std::vector<GUID> Keys(Count);
        for (UINT32 Index = 0; Index < Count; ++Index)
            EXPECT_HR(S_OK, Attributes->GetItemByIndex(Index, &Keys[Index], nullptr));
        return Keys;
    }
} // namespace

TEST(Attributes, EachTypedGetterReadsItsOwnTypeAndRejectsEveryOther)
{
    for (const auto& Written : Accesses())
        for (const auto& Read : Accesses())
        {
            auto Attributes = NewAttributes();
            ASSERT_HR(S_OK, Written.Set(Attributes.Get(), KeyA));
            const HRESULT Expected = Written.Type == Read.Type ? S_OK : MF_E_INVALIDTYPE;
            EXPECT_HR(Expected, Read.Get(Attributes.Get(), KeyA)) << Read.Name << " read of a " << Written.Name << " item";
        }
}

TEST(Attributes, EveryTypedGetterReportsAMissingKey)
{
    auto Attributes = NewAttributes();
    for (const auto& Read : Accesses())
        EXPECT_HR(MF_E_ATTRIBUTENOTFOUND, Read.Get(Attributes.Get(), Missing)) << Read.Name;
    MF_ATTRIBUTE_TYPE Type;
    EXPECT_HR(MF_E_ATTRIBUTENOTFOUND, Attributes->GetItemType(Missing, &Type));
    EXPECT_HR(MF_E_ATTRIBUTENOTFOUND, Attributes->GetItem(Missing, nullptr));
}

TEST(Attributes, ItemTypeAndItemValueMatchWhatWasSet)
{
    for (const auto& Written : Accesses())
    {
        auto Attributes = NewAttributes();
        ASSERT_HR(S_OK, Written.Set(Attributes.Get(), KeyA));
        MF_ATTRIBUTE_TYPE Type;
        ASSERT_HR(S_OK, Attributes->GetItemType(KeyA, &Type));
        EXPECT_EQ(Written.Type, Type) << Written.Name;
        PropVariant Value;
        ASSERT_HR(S_OK, Attributes->GetItem(KeyA, Value.put()));
        EXPECT_EQ(Written.Type, Value->vt) << Written.Name;
        BOOL Same = FALSE;
        EXPECT_HR(S_OK, Attributes->CompareItem(KeyA, Value.get(), &Same));
        EXPECT_TRUE(Same) << Written.Name << " item differs from its own copy";
    }
}

TEST(Attributes, SetItemRefusesTypesThatAreNoAttributeType)
{
    auto Attributes = NewAttributes();
    PROPVARIANT Value;
    PropVariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = 5;
    EXPECT_HR(MF_E_INVALIDTYPE, Attributes->SetItem(KeyA, Value));
    UINT32 Count = 1;
    Attributes->GetCount(&Count);
    EXPECT_EQ(0u, Count) << "a refused item must not be stored";
}

TEST(Attributes, StoreKeepsFirstInsertionOrderAndAnOverwriteKeepsItsPlace)
{
    auto Attributes = NewAttributes();
    Attributes->SetUINT32(KeyA, 1);
    Attributes->SetUINT32(KeyB, 2);
    Attributes->SetUINT32(KeyC, 3);
    Attributes->SetString(KeyB, L"replaced");
    EXPECT_EQ((std::vector<GUID>{KeyA, KeyB, KeyC}), KeysInOrder(Attributes.Get()));
    GUID Key;
    PropVariant Value;
    ASSERT_HR(S_OK, Attributes->GetItemByIndex(1, &Key, Value.put()));
    EXPECT_EQ(VT_LPWSTR, Value->vt);
    EXPECT_STREQ(L"replaced", Value->pwszVal);

    Attributes->DeleteItem(KeyA);
    EXPECT_EQ((std::vector<GUID>{KeyB, KeyC}), KeysInOrder(Attributes.Get()));
    Attributes->SetUINT32(KeyA, 4);
    EXPECT_EQ((std::vector<GUID>{KeyB, KeyC, KeyA}), KeysInOrder(Attributes.Get()));
    EXPECT_HR(E_INVALIDARG, Attributes->GetItemByIndex(3, &Key, nullptr));
}

TEST(Attributes, CopyAllItemsReplacesTheDestinationInStoreOrder)
{
    auto Source = NewAttributes();
    Source->SetUINT32(KeyB, 2);
    Source->SetString(KeyA, L"a");
    auto Destination = NewAttributes();
    Destination->SetUINT32(KeyC, 3);
    Destination->SetUINT32(KeyB, 99);

    ASSERT_HR(S_OK, Source->CopyAllItems(Destination.Get()));
    EXPECT_EQ((std::vector<GUID>{KeyB, KeyA}), KeysInOrder(Destination.Get()));
    EXPECT_EQ(2u, MFGetAttributeUINT32(Destination.Get(), KeyB, 0));
    BOOL Same = FALSE;
    Source->Compare(Destination.Get(), STANDIN_MF_ATTRIBUTES_MATCH_ALL_ITEMS, &Same);
    EXPECT_TRUE(Same);
}

TEST(Attributes, CompareFollowsTheMatchType)
{
    struct Case
    {
        const char* Name;
        std::vector<std::pair<GUID, UINT32>> Ours, Theirs;
        MF_ATTRIBUTES_MATCH_TYPE Match;
        BOOL Expected;
    };
    const std::vector<Case> Cases = {
        {"ours within theirs", {{KeyA, 1}}, {{KeyA, 1}, {KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_OUR_ITEMS, TRUE},
        {"ours not within theirs", {{KeyA, 1}, {KeyC, 3}}, {{KeyA, 1}, {KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_OUR_ITEMS, FALSE},
        {"theirs within ours", {{KeyA, 1}, {KeyB, 2}}, {{KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_THEIR_ITEMS, TRUE},
        {"theirs differ", {{KeyA, 1}, {KeyB, 2}}, {{KeyB, 3}}, STANDIN_MF_ATTRIBUTES_MATCH_THEIR_ITEMS, FALSE},
        {"all, same items in other order", {{KeyA, 1}, {KeyB, 2}}, {{KeyB, 2}, {KeyA, 1}}, STANDIN_MF_ATTRIBUTES_MATCH_ALL_ITEMS, TRUE},
        {"all, one more", {{KeyA, 1}}, {{KeyA, 1}, {KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_ALL_ITEMS, FALSE},
        {"intersection agrees", {{KeyA, 1}, {KeyC, 3}}, {{KeyA, 1}, {KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_INTERSECTION, TRUE},
        {"intersection disagrees", {{KeyA, 1}}, {{KeyA, 2}, {KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_INTERSECTION, FALSE},
        {"smaller is theirs", {{KeyA, 1}, {KeyB, 2}}, {{KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_SMALLER, TRUE},
        {"smaller is ours and differs", {{KeyA, 5}}, {{KeyA, 1}, {KeyB, 2}}, STANDIN_MF_ATTRIBUTES_MATCH_SMALLER, FALSE},
    };
    for (const auto& Test : Cases)
    {
        auto Ours = NewAttributes(), Theirs = NewAttributes();
        for (const auto& [Key, Value] : Test.Ours)
            Ours->SetUINT32(Key, Value);
        for (const auto& [Key, Value] : Test.Theirs)
            Theirs->SetUINT32(Key, Value);
        BOOL Result = !Test.Expected;
        ASSERT_HR(S_OK, Ours->Compare(Theirs.Get(), Test.Match, &Result)) << Test.Name;
        EXPECT_EQ(Test.Expected, Result) << Test.Name;
    }
}

TEST(Attributes, StringAndBlobReadsNeedRoomForTheWholeValue)
{
    auto Attributes = NewAttributes();
    Attributes->SetString(KeyA, L"Capture");
    WCHAR Small[7];
    UINT32 Length = 0;
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), Attributes->GetString(KeyA, Small, 7, &Length))
        << "seven characters and their terminator need eight";
    ASSERT_HR(S_OK, Attributes->GetStringLength(KeyA, &Length));
    EXPECT_EQ(7u, Length);

    LPWSTR Allocated = nullptr;
    ASSERT_HR(S_OK, Attributes->GetAllocatedString(KeyA, &Allocated, &Length));
    EXPECT_STREQ(L"Capture", Allocated);
    CoTaskMemFree(Allocated);

    const UINT8 Bytes[] = {9, 8, 7};
    Attributes->SetBlob(KeyB, Bytes, sizeof(Bytes));
    UINT8 Two[2];
    UINT32 Size = 0;
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), Attributes->GetBlob(KeyB, Two, sizeof(Two), &Size));
    UINT8* AllocatedBlob = nullptr;
    ASSERT_HR(S_OK, Attributes->GetAllocatedBlob(KeyB, &AllocatedBlob, &Size));
    ASSERT_EQ(3u, Size);
    EXPECT_EQ(0, std::memcmp(Bytes, AllocatedBlob, 3));
    CoTaskMemFree(AllocatedBlob);
}

TEST(Attributes, AnObjectItemHoldsAReferenceUntilItGoes)
{
    CountedUnknown Object;
    {
        auto Attributes = NewAttributes();
        Attributes->SetUnknown(KeyA, &Object);
        EXPECT_EQ(2u, Object.References());
        Attributes->SetUINT32(KeyA, 1);
        EXPECT_EQ(1u, Object.References()) << "the replaced value must release its object";
        Attributes->SetUnknown(KeyB, &Object);
    }
    EXPECT_EQ(1u, Object.References()) << "the store's destruction must release its objects";
}

TEST(Attributes, PackedSizesAndRatiosCarryTheFirstNumberInTheHighHalf)
{
    auto Attributes = NewAttributes();
    ASSERT_HR(S_OK, MFSetAttributeSize(Attributes.Get(), MF_MT_FRAME_SIZE, 1920, 1080));
    ASSERT_HR(S_OK, MFSetAttributeRatio(Attributes.Get(), MF_MT_FRAME_RATE, 60000, 1000));
    EXPECT_EQ(0x0000078000000438ull, MFGetAttributeUINT64(Attributes.Get(), MF_MT_FRAME_SIZE, 0));
    EXPECT_EQ(0x0000EA60000003E8ull, MFGetAttributeUINT64(Attributes.Get(), MF_MT_FRAME_RATE, 0));
    UINT32 Width = 0, Height = 0;
    ASSERT_HR(S_OK, MFGetAttributeSize(Attributes.Get(), MF_MT_FRAME_SIZE, &Width, &Height));
    EXPECT_EQ(1920u, Width);
    EXPECT_EQ(1080u, Height);
    EXPECT_HR(MF_E_ATTRIBUTENOTFOUND, MFGetAttributeRatio(Attributes.Get(), MF_MT_PIXEL_ASPECT_RATIO, &Width, &Height));
}

TEST(Attributes, AWriteFromAnotherThreadWaitsForUnlockStore)
{
    auto Attributes = NewAttributes();
    ASSERT_HR(S_OK, Attributes->LockStore());
    Attributes->SetUINT32(KeyA, 1); // the locking thread itself goes on
    auto Writer = std::async(std::launch::async, [&] { return Attributes->SetUINT32(KeyA, 2); });
    EXPECT_EQ(std::future_status::timeout, Writer.wait_for(std::chrono::milliseconds(50)))
        << "another thread changed a locked store";
    EXPECT_EQ(1u, MFGetAttributeUINT32(Attributes.Get(), KeyA, 0));
    ASSERT_HR(S_OK, Attributes->UnlockStore());
    EXPECT_HR(S_OK, Writer.get());
    EXPECT_EQ(2u, MFGetAttributeUINT32(Attributes.Get(), KeyA, 0));
    EXPECT_HR(E_UNEXPECTED, Attributes->UnlockStore()) << "unlocking a store that is not locked";
}
