#include "utf16.h"

#include <cstring>

namespace Standin::VersionResource
{
    std::u16string ToUtf16(std::wstring_view Text)
    {
        std::u16string Result;
        Result.reserve(Text.size());
        for (const wchar_t Character : Text)
        {
            auto Value = static_cast<char32_t>(Character);
            if (Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF))
                Value = 0xFFFD;
            if (Value < 0x10000)
            {
                Result.push_back(static_cast<char16_t>(Value));
            }
            else
            {
                Value -= 0x10000;
                Result.push_back(static_cast<char16_t>(0xD800 | (Value >> 10)));
                Result.push_back(static_cast<char16_t>(0xDC00 | (Value & 0x3FF)));
            }
        }
        return Result;
    }

    size_t FromUtf16(const uint8_t* Units, size_t Count, wchar_t* Out)
    {
        auto UnitAt = [Units](size_t Index) {
            return static_cast<char16_t>(Units[2 * Index] | (Units[2 * Index + 1] << 8));
        };
        size_t Written = 0;
        for (size_t Index = 0; Index < Count; ++Index)
        {
            const char16_t Unit = UnitAt(Index);
            char32_t Value = Unit;
            if (Unit >= 0xD800 && Unit <= 0xDBFF && Index + 1 < Count && UnitAt(Index + 1) >= 0xDC00 && UnitAt(Index + 1) <= 0xDFFF)
                Value = 0x10000 + ((char32_t(Unit) - 0xD800) << 10) + (char32_t(UnitAt(++Index)) - 0xDC00);
            else if (Unit >= 0xD800 && Unit <= 0xDFFF)
                Value = 0xFFFD;
            Out[Written++] = static_cast<wchar_t>(Value);
        }
        return Written;
    }
} // namespace Standin::VersionResource
