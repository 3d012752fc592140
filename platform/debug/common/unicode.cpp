#include "debug/common/unicode.h"

namespace Standin::Debug
{
    namespace
    {
        constexpr char32_t Replacement = 0xFFFD;

        char32_t Scalar(wchar_t Character)
        {
            const auto Value = char32_t(Character);
            return (Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) ? Replacement : Value;
        }

        void AppendUtf8(std::string& Out, char32_t Value)
        {
            if (Value < 0x80)
                Out += char(Value);
            else if (Value < 0x800)
            {
                Out += char(0xC0 | (Value >> 6));
                Out += char(0x80 | (Value & 0x3F));
            }
            else if (Value < 0x10000)
            {
                Out += char(0xE0 | (Value >> 12));
                Out += char(0x80 | ((Value >> 6) & 0x3F));
                Out += char(0x80 | (Value & 0x3F));
            }
            else
            {
                Out += char(0xF0 | (Value >> 18));
                Out += char(0x80 | ((Value >> 12) & 0x3F));
                Out += char(0x80 | ((Value >> 6) & 0x3F));
                Out += char(0x80 | (Value & 0x3F));
            }
        }
    } // namespace

    std::u16string WideToUtf16(std::wstring_view Text)
    {
        std::u16string Out;
        Out.reserve(Text.size());
        for (wchar_t Character : Text)
        {
            const char32_t Value = Scalar(Character);
            if (Value < 0x10000)
                Out += char16_t(Value);
            else
            {
                Out += char16_t(0xD800 + ((Value - 0x10000) >> 10));
                Out += char16_t(0xDC00 + ((Value - 0x10000) & 0x3FF));
            }
        }
        return Out;
    }

    std::string WideToUtf8(std::wstring_view Text)
    {
        std::string Out;
        Out.reserve(Text.size());
        for (wchar_t Character : Text)
            AppendUtf8(Out, Scalar(Character));
        return Out;
    }

    std::wstring Utf8ToWide(std::string_view Text)
    {
        std::wstring Out;
        Out.reserve(Text.size());
        size_t Index = 0;
        while (Index < Text.size())
        {
            const auto Lead = static_cast<unsigned char>(Text[Index]);
            const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
            if (Length == 0 || Index + Length > Text.size())
            {
                Out += wchar_t(Replacement);
                ++Index;
                continue;
            }
            char32_t Value = Length == 1 ? Lead : Lead & (0x7F >> Length);
            bool Valid = true;
            for (size_t Next = 1; Next < Length; ++Next)
            {
                const auto Byte = static_cast<unsigned char>(Text[Index + Next]);
                Valid = Valid && (Byte & 0xC0) == 0x80;
                Value = (Value << 6) | (Byte & 0x3F);
            }
            static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (!Valid || Value < Smallest[Length] || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF))
            {
                Out += wchar_t(Replacement);
                ++Index;
                continue;
            }
            Out += wchar_t(Value);
            Index += Length;
        }
        return Out;
    }

    std::wstring Utf16ToWide(std::u16string_view Text)
    {
        std::wstring Out;
        Out.reserve(Text.size());
        for (size_t Index = 0; Index < Text.size(); ++Index)
        {
            const char16_t Unit = Text[Index];
            if (Unit >= 0xD800 && Unit <= 0xDBFF && Index + 1 < Text.size() && Text[Index + 1] >= 0xDC00 && Text[Index + 1] <= 0xDFFF)
            {
                Out += wchar_t(0x10000 + ((char32_t(Unit) - 0xD800) << 10) + (char32_t(Text[Index + 1]) - 0xDC00));
                ++Index;
            }
            else if (Unit >= 0xD800 && Unit <= 0xDFFF)
                Out += wchar_t(Replacement);
            else
                Out += wchar_t(Unit);
        }
        return Out;
    }
} // namespace Standin::Debug
