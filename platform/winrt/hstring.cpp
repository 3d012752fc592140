// HSTRING: immutable, reference-counted wide strings (combase.dll). A null HSTRING is
// the empty string. A reference string ("fast pass") lives in the caller's
// HSTRING_HEADER and points at the caller's buffer; it is never counted or freed, and
// duplicating it makes a counted copy.
#include <winstring.h>

#include <atomic>
#include <cstring>
#include <new>

namespace
{
    enum StringFlags : uint32_t
    {
        HeapString = 0,
        ReferenceString = 1,
    };

    struct StringHeader
    {
        uint32_t Flags;
        UINT32 Length;
        std::atomic<uint32_t> References;
        const WCHAR* Buffer; // NUL-terminated at Length
    };
    static_assert(sizeof(StringHeader) <= sizeof(HSTRING_HEADER), "a reference string's header lives in HSTRING_HEADER");
    static_assert(alignof(StringHeader) <= alignof(HSTRING_HEADER));

    StringHeader* HeaderOf(HSTRING String)
    {
        return reinterpret_cast<StringHeader*>(String);
    }

    // One allocation: the header, then the characters and their NUL.
    HRESULT AllocateHeapString(const WCHAR* Source, UINT32 Length, HSTRING* String)
    {
        const size_t Size = sizeof(StringHeader) + (size_t(Length) + 1) * sizeof(WCHAR);
        void* Memory = ::operator new(Size, std::nothrow);
        if (!Memory)
            return E_OUTOFMEMORY;
        auto Characters = reinterpret_cast<WCHAR*>(static_cast<char*>(Memory) + sizeof(StringHeader));
        if (Length)
            std::memcpy(Characters, Source, Length * sizeof(WCHAR));
        Characters[Length] = L'\0';
        auto Header = new (Memory) StringHeader{HeapString, Length, {1}, Characters};
        *String = reinterpret_cast<HSTRING>(Header);
        return S_OK;
    }
} // namespace

EXTERN_C HRESULT WINAPI WindowsCreateString(PCWSTR SourceString, UINT32 Length, HSTRING* String)
{
    if (!String)
        return E_INVALIDARG;
    *String = nullptr;
    if (!SourceString && Length)
        return E_POINTER;
    if (!Length)
        return S_OK;
    return AllocateHeapString(SourceString, Length, String);
}

EXTERN_C HRESULT WINAPI WindowsCreateStringReference(PCWSTR SourceString, UINT32 Length, HSTRING_HEADER* StringHeaderStorage,
                                                     HSTRING* String)
{
    if (!String || !StringHeaderStorage)
        return E_INVALIDARG;
    *String = nullptr;
    if (!SourceString && Length)
        return E_POINTER;
    if (!Length)
        return S_OK;
    // The caller's buffer must end in a NUL right after the string, as the raw buffer promises.
    if (SourceString[Length] != L'\0')
        return E_INVALIDARG;
    auto Header = new (StringHeaderStorage) StringHeader{ReferenceString, Length, {0}, SourceString};
    *String = reinterpret_cast<HSTRING>(Header);
    return S_OK;
}

EXTERN_C HRESULT WINAPI WindowsDeleteString(HSTRING String)
{
    if (!String)
        return S_OK;
    StringHeader* Header = HeaderOf(String);
    if (Header->Flags == ReferenceString)
        return S_OK;
    if (Header->References.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        Header->~StringHeader();
        ::operator delete(Header);
    }
    return S_OK;
}

EXTERN_C HRESULT WINAPI WindowsDuplicateString(HSTRING String, HSTRING* NewString)
{
    if (!NewString)
        return E_INVALIDARG;
    *NewString = nullptr;
    if (!String)
        return S_OK;
    StringHeader* Header = HeaderOf(String);
    if (Header->Flags == ReferenceString)
        return AllocateHeapString(Header->Buffer, Header->Length, NewString);
    Header->References.fetch_add(1, std::memory_order_relaxed);
    *NewString = String;
    return S_OK;
}

EXTERN_C PCWSTR WINAPI WindowsGetStringRawBuffer(HSTRING String, UINT32* Length)
{
    if (!String)
    {
        if (Length)
            *Length = 0;
        return L"";
    }
    StringHeader* Header = HeaderOf(String);
    if (Length)
        *Length = Header->Length;
    return Header->Buffer;
}

EXTERN_C UINT32 WINAPI WindowsGetStringLen(HSTRING String)
{
    return String ? HeaderOf(String)->Length : 0;
}
