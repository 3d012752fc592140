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

    std::string FromWide(std::wstring_view Text)
    {
        std::string Result(EncodedLength(Text.data(), Text.size()), '\0');
        Encode(Text.data(), Text.size(), Result.data());
        return Result;
    }

    std::wstring ToWide(std::string_view Text)
    {
        std::wstring Result;
        Result.reserve(Text.size());
        size_t Index = 0;
        while (Index < Text.size())
        {
            const auto Lead = static_cast<unsigned char>(Text[Index]);
            if (Lead < 0x80)
            {
                Result.push_back(static_cast<wchar_t>(Lead));
                ++Index;
                continue;
            }
            // The lead byte fixes the length and the allowed range of the second byte,
            // which excludes overlong forms, surrogates and values beyond U+10FFFF.
            size_t Length = 0;
            unsigned char Low = 0x80, High = 0xBF;
            char32_t Value = 0;
            if (Lead >= 0xC2 && Lead <= 0xDF)
                Length = 2, Value = Lead & 0x1F;
            else if (Lead >= 0xE0 && Lead <= 0xEF)
                Length = 3, Value = Lead & 0x0F, Low = Lead == 0xE0 ? 0xA0 : 0x80, High = Lead == 0xED ? 0x9F : 0xBF;
            else if (Lead >= 0xF0 && Lead <= 0xF4)
                Length = 4, Value = Lead & 0x07, Low = Lead == 0xF0 ? 0x90 : 0x80, High = Lead == 0xF4 ? 0x8F : 0xBF;
            size_t Taken = 1;
            bool Complete = Length != 0;
            for (; Complete && Taken < Length; ++Taken)
            {
                if (Index + Taken >= Text.size())
                {
                    Complete = false;
                    break;
                }
                const auto Byte = static_cast<unsigned char>(Text[Index + Taken]);
                const unsigned char Min = Taken == 1 ? Low : 0x80;
                const unsigned char Max = Taken == 1 ? High : 0xBF;
                if (Byte < Min || Byte > Max)
                {
                    Complete = false;
                    break;
                }
                Value = (Value << 6) | (Byte & 0x3F);
            }
            Result.push_back(Complete ? static_cast<wchar_t>(Value) : static_cast<wchar_t>(ReplacementCharacter));
            Index += Taken;
        }
        return Result;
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
