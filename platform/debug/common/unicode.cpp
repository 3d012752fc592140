#include "debug/common/unicode.h"

#include "kernel/text/utf8.h"

namespace Standin::Debug
{
    namespace
    {
        constexpr char32_t Replacement = Utf8::ReplacementCharacter;

        char32_t Scalar(wchar_t Character)
        {
            return Utf8::IsScalarValue(char32_t(Character)) ? char32_t(Character) : Replacement;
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
