// Conversions between UTF-8 and wide text (UTF-32 on this host). The stand-in's ANSI code
// page is UTF-8, so CP_ACP converts as CP_UTF8 does.
#include "utf8.h"
#include "kernel/private_values.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace
{
    // The flags each code page accepts; CP_UTF8 takes only the error flag, as on Windows.
    bool CheckCodePage(UINT CodePage, DWORD Flags, DWORD ErrorFlag)
    {
        constexpr DWORD AnsiFlags = 0x1 | 0x2 | 0x4; // MB_PRECOMPOSED, MB_COMPOSITE, MB_USEGLYPHCHARS: no effect on UTF-8
        if (CodePage != CP_UTF8 && CodePage != CP_ACP)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        const DWORD Allowed = CodePage == CP_UTF8 ? ErrorFlag : ErrorFlag | AnsiFlags;
        if (Flags & ~Allowed)
        {
            SetLastError(Standin::ErrorInvalidFlags);
            return false;
        }
        return true;
    }

    // Counts the output, or writes it when Output has room; returns 0 with the last error
    // set on failure, as both conversions report.
    template <typename OutT, typename Convert>
    int Produce(OutT* Output, int OutputCount, Convert&& ForEachUnit)
    {
        size_t Count = 0;
        bool Overflow = false;
        const bool Valid = ForEachUnit([&](OutT Unit) {
            if (OutputCount > 0)
            {
                if (Count >= static_cast<size_t>(OutputCount))
                    Overflow = true;
                else
                    Output[Count] = Unit;
            }
            ++Count;
        });
        if (!Valid)
        {
            SetLastError(Standin::ErrorNoUnicodeTranslation);
            return 0;
        }
        if (Overflow)
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        if (Count > 0x7FFFFFFF)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return static_cast<int>(Count);
    }
} // namespace

EXTERN_C int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                                        int cchWideChar)
{
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!CheckCodePage(CodePage, dwFlags, MB_ERR_INVALID_CHARS))
        return 0;
    // -1: the text is null-terminated and the null is converted (and counted) too.
    const size_t Length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const bool Strict = dwFlags & MB_ERR_INVALID_CHARS;
    return Produce<wchar_t>(lpWideCharStr, cchWideChar, [&](auto&& Emit) {
        const char* const End = lpMultiByteStr + Length;
        for (const char* Next = lpMultiByteStr; Next < End;)
        {
            const Standin::Utf8::DecodedCharacter Character = Standin::Utf8::Decode(Next, End);
            if (!Character.WellFormed && Strict)
                return false;
            Emit(static_cast<wchar_t>(Character.CodePoint));
            Next += Character.Length;
        }
        return true;
    });
}

EXTERN_C int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr) ||
        static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 represents every character, so there is no default character to use; Windows
    // refuses one for CP_UTF8.
    if (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!CheckCodePage(CodePage, dwFlags, WC_ERR_INVALID_CHARS))
        return 0;
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    const size_t Length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    const bool Strict = dwFlags & WC_ERR_INVALID_CHARS;
    return Produce<char>(lpMultiByteStr, cbMultiByte, [&](auto&& Emit) {
        for (size_t Index = 0; Index < Length; ++Index)
        {
            const char32_t CodePoint = static_cast<char32_t>(lpWideCharStr[Index]);
            if (!Standin::Utf8::IsScalarValue(CodePoint) && Strict)
                return false;
            char Bytes[4];
            const size_t Count = Standin::Utf8::Encode(CodePoint, Bytes);
            for (size_t Byte = 0; Byte < Count; ++Byte)
                Emit(Bytes[Byte]);
        }
        return true;
    });
}
