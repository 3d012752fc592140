#include "utf8.h"

namespace Standin::Utf8
{
    namespace
    {
        constexpr char32_t ReplacementCharacter = 0xFFFD;

        char32_t ScalarValue(wchar_t Character)
        {
            const auto Value = static_cast<char32_t>(Character);
            if (Value > 0x10FFFF || (Value - 0xD800) < 0x800) [[unlikely]]
                return ReplacementCharacter;
            return Value;
        }

        size_t SequenceLength(char32_t Value)
        {
            return 1 + (Value >= 0x80) + (Value >= 0x800) + (Value >= 0x10000);
        }
    } // namespace

    size_t EncodedLength(const wchar_t* Text, size_t Length)
    {
        size_t Bytes = 0;
        for (size_t Index = 0; Index < Length; ++Index)
            Bytes += SequenceLength(ScalarValue(Text[Index]));
        return Bytes;
    }

    size_t EncodedLengthWithin(const wchar_t* Text, size_t& Length, size_t MaxBytes)
    {
        size_t Bytes = 0;
        for (size_t Index = 0; Index < Length; ++Index)
        {
            const size_t Next = Bytes + SequenceLength(ScalarValue(Text[Index]));
            if (Next > MaxBytes)
            {
                Length = Index;
                break;
            }
            Bytes = Next;
        }
        return Bytes;
    }

    char* Encode(const wchar_t* Text, size_t Length, char* Out)
    {
        for (size_t Index = 0; Index < Length; ++Index)
        {
            const char32_t Value = ScalarValue(Text[Index]);
            if (Value < 0x80)
            {
                *Out++ = static_cast<char>(Value);
            }
            else if (Value < 0x800)
            {
                *Out++ = static_cast<char>(0xC0 | (Value >> 6));
                *Out++ = static_cast<char>(0x80 | (Value & 0x3F));
            }
            else if (Value < 0x10000)
            {
                *Out++ = static_cast<char>(0xE0 | (Value >> 12));
                *Out++ = static_cast<char>(0x80 | ((Value >> 6) & 0x3F));
                *Out++ = static_cast<char>(0x80 | (Value & 0x3F));
            }
            else
            {
                *Out++ = static_cast<char>(0xF0 | (Value >> 18));
                *Out++ = static_cast<char>(0x80 | ((Value >> 12) & 0x3F));
                *Out++ = static_cast<char>(0x80 | ((Value >> 6) & 0x3F));
                *Out++ = static_cast<char>(0x80 | (Value & 0x3F));
            }
        }
        return Out;
    }

    size_t PrefixWithin(std::string_view Text, size_t MaxBytes)
    {
        if (Text.size() <= MaxBytes)
            return Text.size();
        size_t End = MaxBytes;
        // Back off over continuation bytes to the start of the sequence that would be cut.
        while (End > 0 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80)
            --End;
        return End;
    }
} // namespace Standin::Utf8
