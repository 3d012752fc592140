// The C runtime's wide text to integer conversions: leading white space, an optional
// sign and decimal digits, up to the first other character. A value beyond the result's
// range clamps to its limit and sets errno to ERANGE, as the Windows runtime does; the
// limits are Windows' own, so _wtol clamps to 32 bits (Windows' long).
#include <standin/crt.h>

#include <cerrno>
#include <cstdint>
#include <cwctype>

namespace
{
    int64_t ReadDecimal(const wchar_t* Text, int64_t Minimum, int64_t Maximum)
    {
        if (!Text)
        {
            errno = EINVAL;
            return 0;
        }
        while (iswspace(static_cast<wint_t>(*Text)))
            ++Text;
        const bool Negative = *Text == L'-';
        if (*Text == L'-' || *Text == L'+')
            ++Text;
        // The magnitude is gathered up to the limit of the sign's side.
        const uint64_t Limit = Negative ? 0 - static_cast<uint64_t>(Minimum) : static_cast<uint64_t>(Maximum);
        uint64_t Magnitude = 0;
        bool Overflow = false;
        for (; *Text >= L'0' && *Text <= L'9'; ++Text)
        {
            const unsigned Digit = static_cast<unsigned>(*Text - L'0');
            if (Overflow || Magnitude > (Limit - Digit) / 10)
                Overflow = true;
            else
                Magnitude = Magnitude * 10 + Digit;
        }
        if (Overflow)
        {
            errno = ERANGE;
            return Negative ? Minimum : Maximum;
        }
        return Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude);
    }
} // namespace

EXTERN_C int _wtoi(const wchar_t* String)
{
    return static_cast<int>(ReadDecimal(String, INT32_MIN, INT32_MAX));
}

EXTERN_C long _wtol(const wchar_t* String)
{
    return static_cast<long>(ReadDecimal(String, INT32_MIN, INT32_MAX));
}

EXTERN_C long long _wtoi64(const wchar_t* String)
{
    return ReadDecimal(String, INT64_MIN, INT64_MAX);
}
