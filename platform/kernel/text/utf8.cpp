#include "utf8.h"

namespace Standin::Utf8
{
    DecodedCharacter Decode(const char* Begin, const char* End)
    {
        const auto Byte = [&](size_t Index) { return static_cast<unsigned char>(Begin[Index]); };
        const unsigned char Lead = Byte(0);
        if (Lead < 0x80)
            return {Lead, 1, true};

        // The lead byte fixes the length and the range of the second byte (well-formed
        // sequences exclude overlong forms, surrogates and values beyond U+10FFFF).
        size_t Length = 0;
        unsigned char SecondLow = 0x80;
        unsigned char SecondHigh = 0xBF;
        if (Lead >= 0xC2 && Lead <= 0xDF)
            Length = 2;
        else if (Lead >= 0xE0 && Lead <= 0xEF)
        {
            Length = 3;
            if (Lead == 0xE0)
                SecondLow = 0xA0;
            else if (Lead == 0xED)
                SecondHigh = 0x9F;
        }
        else if (Lead >= 0xF0 && Lead <= 0xF4)
        {
            Length = 4;
            if (Lead == 0xF0)
                SecondLow = 0x90;
            else if (Lead == 0xF4)
                SecondHigh = 0x8F;
        }
        else
            return {ReplacementCharacter, 1, false};

        const size_t Available = static_cast<size_t>(End - Begin);
        if (Available < 2 || Byte(1) < SecondLow || Byte(1) > SecondHigh)
            return {ReplacementCharacter, 1, false};
        char32_t CodePoint = (Lead & (0x7F >> Length)) << 6 | (Byte(1) & 0x3F);
        for (size_t Index = 2; Index < Length; ++Index)
        {
            if (Index >= Available || (Byte(Index) & 0xC0) != 0x80)
                return {ReplacementCharacter, Index, false};
            CodePoint = CodePoint << 6 | (Byte(Index) & 0x3F);
        }
        return {CodePoint, Length, true};
    }

    size_t Encode(char32_t CodePoint, char (&Out)[4])
    {
        if (!IsScalarValue(CodePoint))
            CodePoint = ReplacementCharacter;
        if (CodePoint < 0x80)
        {
            Out[0] = static_cast<char>(CodePoint);
            return 1;
        }
        if (CodePoint < 0x800)
        {
            Out[0] = static_cast<char>(0xC0 | CodePoint >> 6);
            Out[1] = static_cast<char>(0x80 | (CodePoint & 0x3F));
            return 2;
        }
        if (CodePoint < 0x10000)
        {
            Out[0] = static_cast<char>(0xE0 | CodePoint >> 12);
            Out[1] = static_cast<char>(0x80 | (CodePoint >> 6 & 0x3F));
            Out[2] = static_cast<char>(0x80 | (CodePoint & 0x3F));
            return 3;
        }
        Out[0] = static_cast<char>(0xF0 | CodePoint >> 18);
        Out[1] = static_cast<char>(0x80 | (CodePoint >> 12 & 0x3F));
        Out[2] = static_cast<char>(0x80 | (CodePoint >> 6 & 0x3F));
        Out[3] = static_cast<char>(0x80 | (CodePoint & 0x3F));
        return 4;
    }

    std::wstring ToWide(std::string_view Text)
    {
        std::wstring Result;
        Result.reserve(Text.size());
        const char* Next = Text.data();
        const char* const End = Next + Text.size();
        while (Next < End)
        {
            const DecodedCharacter Character = Decode(Next, End);
            Result.push_back(static_cast<wchar_t>(Character.CodePoint));
            Next += Character.Length;
        }
        return Result;
    }

    std::string FromWide(std::wstring_view Text)
    {
        std::string Result;
        Result.reserve(Text.size());
        for (const wchar_t Character : Text)
        {
            char Bytes[4];
            Result.append(Bytes, Encode(static_cast<char32_t>(Character), Bytes));
        }
        return Result;
    }
} // namespace Standin::Utf8
