// The shell's number reading: optional white space, an optional sign and decimal digits,
// or with STIF_SUPPORT_HEX "0x" or "0X" and hexadecimal digits (where, as on Windows, the
// sign is ignored). Reading stops at the first character that does not fit. A value
// beyond 64 bits keeps its low-order 64 bits: the arithmetic wraps.
#include "hex_digit.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>

namespace
{
    bool IsWhiteSpace(wchar_t Character)
    {
        return Character == L' ' || (Character >= L'\t' && Character <= L'\r');
    }

    bool ReadNumber(PCWSTR Text, int Flags, uint64_t& Value)
    {
        Value = 0;
        if (!Text)
            return false;
        while (IsWhiteSpace(*Text))
            ++Text;
        const bool Negative = *Text == L'-';
        if (*Text == L'-' || *Text == L'+')
            ++Text;
        if ((Flags & STIF_SUPPORT_HEX) && Text[0] == L'0' && (Text[1] == L'x' || Text[1] == L'X') && Standin::HexDigitValue(Text[2]) >= 0)
        {
            for (Text += 2; Standin::HexDigitValue(*Text) >= 0; ++Text)
                Value = Value << 4 | static_cast<uint64_t>(Standin::HexDigitValue(*Text));
            return true;
        }
        if (*Text < L'0' || *Text > L'9')
            return false;
        for (; *Text >= L'0' && *Text <= L'9'; ++Text)
            Value = Value * 10 + static_cast<uint64_t>(*Text - L'0');
        if (Negative)
            Value = 0 - Value;
        return true;
    }
} // namespace

// A null pllRet still tells whether the text holds a number.
EXTERN_C BOOL WINAPI StrToInt64ExW(PCWSTR pszString, int dwFlags, LONGLONG* pllRet)
{
    uint64_t Value = 0;
    const bool Read = ReadNumber(pszString, dwFlags, Value);
    if (pllRet)
        *pllRet = static_cast<LONGLONG>(Value);
    return Read;
}

// The same reading, keeping the low-order 32 bits.
EXTERN_C BOOL WINAPI StrToIntExW(PCWSTR pszString, int dwFlags, int* piRet)
{
    uint64_t Value = 0;
    const bool Read = ReadNumber(pszString, dwFlags, Value);
    if (piRet)
        *piRet = static_cast<int>(static_cast<uint32_t>(Value));
    return Read;
}
