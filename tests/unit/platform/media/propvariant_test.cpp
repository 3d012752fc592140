#include "media_test.h"

#include <propvarutil.h>

#include <cwchar>
#include <functional>
#include <vector>

using namespace MediaTest;

namespace
{
    struct VariantCase
    {
        const char* Name;
        std::function<void(PROPVARIANT&)> Fill;
        // The copy has the source's value and memory of its own.
        std::function<bool(const PROPVARIANT& Source, const PROPVARIANT& Copy)> IsDeepCopy;
    };

    const CLSID SomeClsid = MFVideoFormat_NV12;
    const UCHAR Bytes[] = {0x10, 0x20, 0x30};

    std::vector<VariantCase> Cases()
    {
        return {
            {"VT_EMPTY", [](PROPVARIANT&) {}, [](auto& S, auto& C) { return C.vt == VT_EMPTY; }},
            {"VT_I4", [](PROPVARIANT& V) { V.vt = VT_I4, V.lVal = -7; }, [](auto& S, auto& C) { return C.lVal == -7; }},
            {"VT_UI4", [](PROPVARIANT& V) { V.vt = VT_UI4, V.ulVal = 7; }, [](auto& S, auto& C) { return C.ulVal == 7; }},
            {"VT_I8", [](PROPVARIANT& V) { InitPropVariantFromInt64(-(1ll << 40), &V); },
             [](auto& S, auto& C) { return C.hVal.QuadPart == -(1ll << 40); }},
            {"VT_UI8", [](PROPVARIANT& V) { InitPropVariantFromUInt64(1ull << 63, &V); },
             [](auto& S, auto& C) { return C.uhVal.QuadPart == 1ull << 63; }},
            {"VT_R8", [](PROPVARIANT& V) { InitPropVariantFromDouble(0.25, &V); }, [](auto& S, auto& C) { return C.dblVal == 0.25; }},
            {"VT_CLSID", [](PROPVARIANT& V) { InitPropVariantFromCLSID(SomeClsid, &V); },
             [](auto& S, auto& C) { return C.puuid != S.puuid && *C.puuid == SomeClsid; }},
            {"VT_LPWSTR", [](PROPVARIANT& V) { InitPropVariantFromString(L"Video", &V); },
             [](auto& S, auto& C) { return C.pwszVal != S.pwszVal && std::wcscmp(C.pwszVal, L"Video") == 0; }},
            {"VT_VECTOR | VT_UI1", [](PROPVARIANT& V) { InitPropVariantFromBuffer(Bytes, sizeof(Bytes), &V); },
             [](auto& S, auto& C) {
                 return C.caub.pElems != S.caub.pElems && C.caub.cElems == 3 && std::memcmp(C.caub.pElems, Bytes, 3) == 0;
             }},
        };
    }
} // namespace

TEST(PropVariant, CopyIsDeepAndClearFreesEveryType)
{
    for (const auto& Case : Cases())
    {
        PROPVARIANT Source, Copy;
        PropVariantInit(&Source);
        Case.Fill(Source);
        ASSERT_HR(S_OK, PropVariantCopy(&Copy, &Source)) << Case.Name;
        EXPECT_EQ(Source.vt, Copy.vt) << Case.Name;
        EXPECT_TRUE(Case.IsDeepCopy(Source, Copy)) << Case.Name << ": the copy does not own an equal value";
        // The copy outlives its source: under AddressSanitizer a shared block would show here.
        EXPECT_HR(S_OK, PropVariantClear(&Source)) << Case.Name;
        PROPVARIANT Again;
        ASSERT_HR(S_OK, PropVariantCopy(&Again, &Copy)) << Case.Name;
        EXPECT_TRUE(Case.IsDeepCopy(Copy, Again)) << Case.Name << ": a copy of the copy differs";
        EXPECT_HR(S_OK, PropVariantClear(&Again)) << Case.Name;
        EXPECT_HR(S_OK, PropVariantClear(&Copy)) << Case.Name;
        EXPECT_EQ(VT_EMPTY, Source.vt) << Case.Name << ": a cleared value is VT_EMPTY";
        EXPECT_EQ(VT_EMPTY, Copy.vt) << Case.Name;
    }
}

TEST(PropVariant, AnObjectValueHoldsOneReferencePerCopy)
{
    CountedUnknown Object;
    PROPVARIANT Source, Copy;
    PropVariantInit(&Source);
    Source.vt = VT_UNKNOWN;
    Source.punkVal = &Object;
    Object.AddRef();
    ASSERT_HR(S_OK, PropVariantCopy(&Copy, &Source));
    EXPECT_EQ(&Object, Copy.punkVal);
    EXPECT_EQ(3u, Object.References());
    PropVariantClear(&Copy);
    PropVariantClear(&Source);
    EXPECT_EQ(1u, Object.References()) << "each clear releases the object once";
}

TEST(PropVariant, ATypeItCannotCopyLeavesTheDestinationEmpty)
{
    PROPVARIANT Source, Copy;
    PropVariantInit(&Source);
    Source.vt = VT_STREAM;
    Copy.vt = VT_UI4;
    EXPECT_HR(E_INVALIDARG, PropVariantCopy(&Copy, &Source));
    EXPECT_EQ(VT_EMPTY, Copy.vt);
}
