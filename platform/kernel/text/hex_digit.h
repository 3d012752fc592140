#pragma once

namespace Standin
{
    // The value of a hexadecimal digit of either case, or -1.
    constexpr int HexDigitValue(wchar_t Character)
    {
        if (Character >= L'0' && Character <= L'9')
            return Character - L'0';
        if (Character >= L'a' && Character <= L'f')
            return Character - L'a' + 10;
        if (Character >= L'A' && Character <= L'F')
            return Character - L'A' + 10;
        return -1;
    }
} // namespace Standin
