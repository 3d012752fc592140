// Comparisons without regard to case. Wide text folds through the C.UTF-8 locale's
// lower-case mapping, whatever locale the process runs in, so Latin-1 and the rest of
// Unicode fold as on Windows; narrow text folds ASCII letters, as the "C" locale does.
#include "kernel/private_values.h"

#include <standin/crt.h>

#include <cerrno>
#include <clocale>
#include <cwctype>

namespace
{
    locale_t FoldingLocale()
    {
        static const locale_t Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return Locale;
    }

    wint_t Fold(wchar_t Character)
    {
        if (Character >= L'A' && Character <= L'Z')
            return static_cast<wint_t>(Character - L'A' + L'a');
        if (Character < 0x80)
            return static_cast<wint_t>(Character);
        const locale_t Locale = FoldingLocale();
        return Locale ? towlower_l(static_cast<wint_t>(Character), Locale) : static_cast<wint_t>(Character);
    }

    int Fold(char Character)
    {
        const int Byte = static_cast<unsigned char>(Character);
        return Byte >= 'A' && Byte <= 'Z' ? Byte - 'A' + 'a' : Byte;
    }

    template <typename CharT>
    int Compare(const CharT* String1, const CharT* String2, size_t Count)
    {
        if (!String1 || !String2)
        {
            errno = EINVAL;
            return Standin::CrtCompareError;
        }
        for (size_t Index = 0; Index < Count; ++Index)
        {
            const auto Left = Fold(String1[Index]);
            const auto Right = Fold(String2[Index]);
            if (Left != Right)
                return Left < Right ? -1 : 1;
            if (Left == 0)
                break;
        }
        return 0;
    }
} // namespace

EXTERN_C int _wcsicmp(const wchar_t* String1, const wchar_t* String2)
{
    return Compare(String1, String2, static_cast<size_t>(-1));
}

EXTERN_C int _wcsnicmp(const wchar_t* String1, const wchar_t* String2, size_t Count)
{
    return Compare(String1, String2, Count);
}

EXTERN_C int _stricmp(const char* String1, const char* String2)
{
    return Compare(String1, String2, static_cast<size_t>(-1));
}
