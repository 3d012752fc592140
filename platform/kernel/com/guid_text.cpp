// GUIDs in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
#include "kernel/private_values.h"
#include "kernel/text/hex_digit.h"

#include <windows.h>

namespace
{
    constexpr int GuidTextLength = 38; // without the terminating null

    // Offsets of the sixteen bytes' digit pairs in the text, in the GUID's field order.
    constexpr int ByteOffsets[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};

    void ToBytes(const GUID& Guid, uint8_t (&Bytes)[16])
    {
        for (int Index = 0; Index < 4; ++Index)
            Bytes[Index] = static_cast<uint8_t>(Guid.Data1 >> (24 - 8 * Index));
        Bytes[4] = static_cast<uint8_t>(Guid.Data2 >> 8);
        Bytes[5] = static_cast<uint8_t>(Guid.Data2);
        Bytes[6] = static_cast<uint8_t>(Guid.Data3 >> 8);
        Bytes[7] = static_cast<uint8_t>(Guid.Data3);
        for (int Index = 0; Index < 8; ++Index)
            Bytes[8 + Index] = Guid.Data4[Index];
    }

    GUID FromBytes(const uint8_t (&Bytes)[16])
    {
        GUID Guid{};
        for (int Index = 0; Index < 4; ++Index)
            Guid.Data1 = Guid.Data1 << 8 | Bytes[Index];
        Guid.Data2 = static_cast<uint16_t>(Bytes[4] << 8 | Bytes[5]);
        Guid.Data3 = static_cast<uint16_t>(Bytes[6] << 8 | Bytes[7]);
        for (int Index = 0; Index < 8; ++Index)
            Guid.Data4[Index] = Bytes[8 + Index];
        return Guid;
    }
} // namespace

EXTERN_C int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < GuidTextLength + 1)
        return 0;
    uint8_t Bytes[16];
    ToBytes(rguid, Bytes);
    const wchar_t* const Pattern = L"{00000000-0000-0000-0000-000000000000}";
    for (int Index = 0; Index <= GuidTextLength; ++Index)
        lpsz[Index] = Pattern[Index];
    for (int Index = 0; Index < 16; ++Index)
    {
        lpsz[ByteOffsets[Index]] = L"0123456789ABCDEF"[Bytes[Index] >> 4];
        lpsz[ByteOffsets[Index] + 1] = L"0123456789ABCDEF"[Bytes[Index] & 0xF];
    }
    return GuidTextLength + 1;
}

// Only the registry form is read (digits of either case); there are no program
// identifiers to look up here.
EXTERN_C HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!pclsid)
        return E_INVALIDARG;
    if (!lpsz)
    {
        *pclsid = GUID{};
        return S_OK;
    }
    const wchar_t* const Pattern = L"{00000000-0000-0000-0000-000000000000}";
    for (int Index = 0; Index <= GuidTextLength; ++Index)
    {
        const bool Digit = Pattern[Index] == L'0';
        if (Digit ? Standin::HexDigitValue(lpsz[Index]) < 0 : lpsz[Index] != Pattern[Index])
            return Standin::CoClassString;
    }
    uint8_t Bytes[16];
    for (int Index = 0; Index < 16; ++Index)
        Bytes[Index] = static_cast<uint8_t>(Standin::HexDigitValue(lpsz[ByteOffsets[Index]]) << 4 | Standin::HexDigitValue(lpsz[ByteOffsets[Index] + 1]));
    *pclsid = FromBytes(Bytes);
    return S_OK;
}
