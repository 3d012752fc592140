#include "format_engine.h"

#include "kernel/text/utf8.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

namespace Standin::Format
{
    namespace
    {
        enum class Size
        {
            Default,
            Char,     // hh
            Short,    // h: also narrow text for s and c
            Long,     // l: 32 bits, as Windows' long; also wide text for s and c
            LongLong, // ll
            Int32,    // I32
            Int64,    // I64
            Pointer,  // I, z, t
            IntMax,   // j
            LongDouble,
            Wide, // w: wide text for s and c
        };

        struct Directive
        {
            bool LeftAlign = false;
            bool Plus = false;
            bool Space = false;
            bool Alternate = false;
            bool ZeroPad = false;
            size_t Width = 0;
            int Precision = -1; // none
            Size Length = Size::Default;
            char Conversion = 0;
        };

        // va_list is an array type on this ABI; a struct lets the helpers share one by reference.
        struct ArgumentList
        {
            va_list List;
        };

        template <typename CharT>
        bool IsDigit(CharT Character)
        {
            return Character >= '0' && Character <= '9';
        }

        // Digits as a count; a count too large for an int saturates.
        template <typename CharT>
        int ReadCount(const CharT*& Cursor)
        {
            long long Value = 0;
            for (; IsDigit(*Cursor); ++Cursor)
                if (Value < INT_MAX)
                    Value = Value * 10 + (*Cursor - '0');
            return Value > INT_MAX ? INT_MAX : static_cast<int>(Value);
        }

        template <typename CharT>
        bool ParseDirective(const CharT*& Cursor, ArgumentList& Arguments, Directive& Result)
        {
            for (;; ++Cursor)
            {
                if (*Cursor == '-')
                    Result.LeftAlign = true;
                else if (*Cursor == '+')
                    Result.Plus = true;
                else if (*Cursor == ' ')
                    Result.Space = true;
                else if (*Cursor == '#')
                    Result.Alternate = true;
                else if (*Cursor == '0')
                    Result.ZeroPad = true;
                else
                    break;
            }

            if (*Cursor == '*')
            {
                ++Cursor;
                const int Width = va_arg(Arguments.List, int);
                if (Width < 0)
                    Result.LeftAlign = true;
                Result.Width = Width < 0 ? 0 - static_cast<size_t>(static_cast<long long>(Width)) : static_cast<size_t>(Width);
            }
            else
                Result.Width = static_cast<size_t>(ReadCount(Cursor));

            if (*Cursor == '.')
            {
                ++Cursor;
                if (*Cursor == '*')
                {
                    ++Cursor;
                    const int Precision = va_arg(Arguments.List, int);
                    Result.Precision = Precision < 0 ? -1 : Precision;
                }
                else
                    Result.Precision = ReadCount(Cursor);
            }

            switch (*Cursor)
            {
            case 'h':
                ++Cursor;
                Result.Length = *Cursor == 'h' ? (++Cursor, Size::Char) : Size::Short;
                break;
            case 'l':
                ++Cursor;
                Result.Length = *Cursor == 'l' ? (++Cursor, Size::LongLong) : Size::Long;
                break;
            case 'L': ++Cursor, Result.Length = Size::LongDouble; break;
            case 'w': ++Cursor, Result.Length = Size::Wide; break;
            case 'z':
            case 't': ++Cursor, Result.Length = Size::Pointer; break;
            case 'j': ++Cursor, Result.Length = Size::IntMax; break;
            case 'I':
                ++Cursor;
                if (Cursor[0] == '6' && Cursor[1] == '4')
                    Cursor += 2, Result.Length = Size::Int64;
                else if (Cursor[0] == '3' && Cursor[1] == '2')
                    Cursor += 2, Result.Length = Size::Int32;
                else
                    Result.Length = Size::Pointer;
                break;
            default: break;
            }

            const auto Conversion = static_cast<std::make_unsigned_t<CharT>>(*Cursor);
            if (Conversion == 0 || Conversion > 0x7F)
                return false;
            Result.Conversion = static_cast<char>(Conversion);
            ++Cursor;
            return true;
        }

        int64_t ReadSigned(ArgumentList& Arguments, Size Length)
        {
            switch (Length)
            {
            case Size::Char: return static_cast<signed char>(va_arg(Arguments.List, int));
            case Size::Short: return static_cast<short>(va_arg(Arguments.List, int));
            case Size::LongLong:
            case Size::Int64: return va_arg(Arguments.List, long long);
            case Size::Pointer: return va_arg(Arguments.List, ptrdiff_t);
            case Size::IntMax: return va_arg(Arguments.List, intmax_t);
            default: return va_arg(Arguments.List, int); // Windows' long has 32 bits: %ld reads an int
            }
        }

        uint64_t ReadUnsigned(ArgumentList& Arguments, Size Length)
        {
            switch (Length)
            {
            case Size::Char: return static_cast<unsigned char>(va_arg(Arguments.List, unsigned int));
            case Size::Short: return static_cast<unsigned short>(va_arg(Arguments.List, unsigned int));
            case Size::LongLong:
            case Size::Int64: return va_arg(Arguments.List, unsigned long long);
            case Size::Pointer: return va_arg(Arguments.List, size_t);
            case Size::IntMax: return va_arg(Arguments.List, uintmax_t);
            default: return va_arg(Arguments.List, unsigned int);
            }
        }

        // Sign or prefix, zeros up to the minimum digit count, digits; padded to the width.
        template <typename CharT>
        void EmitNumber(Sink<CharT>& Output, const Directive& Spec, const char* Prefix, size_t PrefixLength, const char* Digits,
                        size_t DigitCount, size_t MinimumDigits, bool ZeroPadAllowed)
        {
            size_t Zeros = MinimumDigits > DigitCount ? MinimumDigits - DigitCount : 0;
            const size_t Length = PrefixLength + Zeros + DigitCount;
            size_t Padding = Spec.Width > Length ? Spec.Width - Length : 0;
            if (Spec.ZeroPad && !Spec.LeftAlign && ZeroPadAllowed)
            {
                Zeros += Padding;
                Padding = 0;
            }
            if (!Spec.LeftAlign)
                Output.Repeat(' ', Padding);
            for (size_t Index = 0; Index < PrefixLength; ++Index)
                Output.Put(static_cast<CharT>(Prefix[Index]));
            Output.Repeat('0', Zeros);
            for (size_t Index = 0; Index < DigitCount; ++Index)
                Output.Put(static_cast<CharT>(Digits[Index]));
            if (Spec.LeftAlign)
                Output.Repeat(' ', Padding);
        }

        template <typename CharT>
        void EmitInteger(Sink<CharT>& Output, const Directive& Spec, ArgumentList& Arguments)
        {
            const bool Signed = Spec.Conversion == 'd' || Spec.Conversion == 'i';
            bool Negative = false;
            uint64_t Magnitude = 0;
            if (Signed)
            {
                const int64_t Value = ReadSigned(Arguments, Spec.Length);
                Negative = Value < 0;
                Magnitude = Negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
            }
            else
                Magnitude = ReadUnsigned(Arguments, Spec.Length);

            const unsigned Base = Spec.Conversion == 'o' ? 8 : (Spec.Conversion == 'x' || Spec.Conversion == 'X') ? 16 : 10;
            const char* DigitSet = Spec.Conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char Digits[24];
            char* const End = Digits + sizeof(Digits);
            char* Start = End;
            for (uint64_t Rest = Magnitude; Rest != 0; Rest /= Base)
                *--Start = DigitSet[Rest % Base];
            if (Magnitude == 0 && Spec.Precision != 0)
                *--Start = '0';
            const size_t DigitCount = static_cast<size_t>(End - Start);

            char Prefix[2];
            size_t PrefixLength = 0;
            if (Negative)
                Prefix[PrefixLength++] = '-';
            else if (Signed && Spec.Plus)
                Prefix[PrefixLength++] = '+';
            else if (Signed && Spec.Space)
                Prefix[PrefixLength++] = ' ';
            if (Spec.Alternate && Base == 16 && Magnitude != 0)
            {
                Prefix[PrefixLength++] = '0';
                Prefix[PrefixLength++] = Spec.Conversion;
            }

            size_t MinimumDigits = Spec.Precision < 0 ? 0 : static_cast<size_t>(Spec.Precision);
            // '#' with 'o' makes the first digit a zero.
            if (Spec.Alternate && Base == 8 && MinimumDigits <= DigitCount && (DigitCount == 0 || *Start != '0'))
                MinimumDigits = DigitCount + 1;
            EmitNumber(Output, Spec, Prefix, PrefixLength, Start, DigitCount, MinimumDigits, Spec.Precision < 0);
        }

        // %p: sixteen upper-case hexadecimal digits, no prefix.
        template <typename CharT>
        void EmitPointer(Sink<CharT>& Output, const Directive& Spec, ArgumentList& Arguments)
        {
            uint64_t Value = reinterpret_cast<uintptr_t>(va_arg(Arguments.List, void*));
            char Digits[16];
            for (int Index = 15; Index >= 0; --Index, Value >>= 4)
                Digits[Index] = "0123456789ABCDEF"[Value & 0xF];
            EmitNumber(Output, Spec, nullptr, 0, Digits, sizeof(Digits), 0, false);
        }

        // Calls Visit with each unit of Text converted to the output's width: narrow text is
        // UTF-8, wide text UTF-32.
        template <typename OutT, typename InT, typename Visitor>
        void ForEachUnit(const InT* Text, size_t Length, Visitor&& Visit)
        {
            if constexpr (std::is_same_v<OutT, InT>)
            {
                for (size_t Index = 0; Index < Length; ++Index)
                    Visit(Text[Index]);
            }
            else if constexpr (std::is_same_v<InT, char>)
            {
                for (const char* Next = Text; Next < Text + Length;)
                {
                    const Utf8::DecodedCharacter Character = Utf8::Decode(Next, Text + Length);
                    Visit(static_cast<OutT>(Character.CodePoint));
                    Next += Character.Length;
                }
            }
            else
            {
                for (size_t Index = 0; Index < Length; ++Index)
                {
                    char Bytes[4];
                    const size_t Count = Utf8::Encode(static_cast<char32_t>(Text[Index]), Bytes);
                    for (size_t Byte = 0; Byte < Count; ++Byte)
                        Visit(static_cast<OutT>(Bytes[Byte]));
                }
            }
        }

        // Text of Length argument units, padded to the width in output units. The Windows
        // runtime pads text with zeros under the '0' flag.
        template <typename OutT, typename InT>
        void EmitText(Sink<OutT>& Output, const Directive& Spec, const InT* Text, size_t Length)
        {
            size_t Units = 0;
            ForEachUnit<OutT>(Text, Length, [&](OutT) { ++Units; });
            const size_t Padding = Spec.Width > Units ? Spec.Width - Units : 0;
            if (!Spec.LeftAlign)
                Output.Repeat(Spec.ZeroPad ? '0' : ' ', Padding);
            ForEachUnit<OutT>(Text, Length, [&](OutT Unit) { Output.Put(Unit); });
            if (Spec.LeftAlign)
                Output.Repeat(' ', Padding);
        }

        // The precision counts units of the argument text, so a counted text without a
        // terminating null is never read past its end.
        size_t TextLength(const char* Text, int Precision)
        {
            return Precision < 0 ? std::strlen(Text) : strnlen(Text, static_cast<size_t>(Precision));
        }
        size_t TextLength(const wchar_t* Text, int Precision)
        {
            return Precision < 0 ? std::wcslen(Text) : wcsnlen(Text, static_cast<size_t>(Precision));
        }

        // The width of the text argument: h is narrow and l or w wide; otherwise s and c
        // take the format's own width and S and C the other one.
        template <typename CharT>
        bool TakesWideArgument(const Directive& Spec)
        {
            if (Spec.Length == Size::Short || Spec.Length == Size::Char)
                return false;
            if (Spec.Length == Size::Long || Spec.Length == Size::Wide)
                return true;
            const bool OwnWidth = Spec.Conversion == 's' || Spec.Conversion == 'c';
            constexpr bool WideFormat = std::is_same_v<CharT, wchar_t>;
            return OwnWidth == WideFormat;
        }

        template <typename CharT, typename InT>
        void EmitTextArgument(Sink<CharT>& Output, const Directive& Spec, const InT* Text)
        {
            if (Text)
                EmitText(Output, Spec, Text, TextLength(Text, Spec.Precision));
            else
            {
                const char* const Null = "(null)";
                EmitText(Output, Spec, Null, TextLength(Null, Spec.Precision));
            }
        }

        template <typename CharT>
        void EmitString(Sink<CharT>& Output, const Directive& Spec, ArgumentList& Arguments)
        {
            if (TakesWideArgument<CharT>(Spec))
                EmitTextArgument(Output, Spec, va_arg(Arguments.List, const wchar_t*));
            else
                EmitTextArgument(Output, Spec, va_arg(Arguments.List, const char*));
        }

        template <typename CharT>
        void EmitCharacter(Sink<CharT>& Output, const Directive& Spec, ArgumentList& Arguments)
        {
            if (TakesWideArgument<CharT>(Spec))
            {
                const wchar_t Character = static_cast<wchar_t>(va_arg(Arguments.List, wint_t));
                EmitText(Output, Spec, &Character, 1);
            }
            else
            {
                const char Character = static_cast<char>(va_arg(Arguments.List, int));
                EmitText(Output, Spec, &Character, 1);
            }
        }

        // The digits of floating conversions come from the C library; the directive is
        // rebuilt in its narrow form, with width and precision passed as arguments.
        template <typename CharT>
        void EmitFloating(Sink<CharT>& Output, const Directive& Spec, ArgumentList& Arguments)
        {
            char Format[16];
            char* Next = Format;
            *Next++ = '%';
            if (Spec.LeftAlign)
                *Next++ = '-';
            if (Spec.Plus)
                *Next++ = '+';
            if (Spec.Space)
                *Next++ = ' ';
            if (Spec.Alternate)
                *Next++ = '#';
            if (Spec.ZeroPad)
                *Next++ = '0';
            *Next++ = '*';
            if (Spec.Precision >= 0)
            {
                *Next++ = '.';
                *Next++ = '*';
            }
            if (Spec.Length == Size::LongDouble)
                *Next++ = 'L';
            *Next++ = Spec.Conversion;
            *Next = 0;

            const int Width = Spec.Width > INT_MAX ? INT_MAX : static_cast<int>(Spec.Width);
            auto Print = [&](auto Value, char* Buffer, size_t Size) {
                return Spec.Precision >= 0 ? std::snprintf(Buffer, Size, Format, Width, Spec.Precision, Value)
                                           : std::snprintf(Buffer, Size, Format, Width, Value);
            };
            auto Emit = [&](auto Value) {
                char Local[128];
                int Length = Print(Value, Local, sizeof(Local));
                const char* Text = Local;
                std::string Large;
                if (Length >= static_cast<int>(sizeof(Local)))
                {
                    Large.resize(static_cast<size_t>(Length) + 1);
                    Length = Print(Value, Large.data(), Large.size());
                    Text = Large.data();
                }
                for (int Index = 0; Index < Length; ++Index)
                    Output.Put(static_cast<CharT>(Text[Index]));
            };
            if (Spec.Length == Size::LongDouble)
                Emit(va_arg(Arguments.List, long double));
            else
                Emit(va_arg(Arguments.List, double));
        }

        template <typename CharT>
        bool FormatDirectives(Sink<CharT>& Output, const CharT* Format, ArgumentList& Arguments)
        {
            for (const CharT* Cursor = Format; *Cursor;)
            {
                if (*Cursor != '%')
                {
                    Output.Put(*Cursor++);
                    continue;
                }
                ++Cursor;
                Directive Spec;
                if (!ParseDirective(Cursor, Arguments, Spec))
                    return false;
                switch (Spec.Conversion)
                {
                case '%': Output.Put('%'); break;
                case 'd':
                case 'i':
                case 'u':
                case 'o':
                case 'x':
                case 'X': EmitInteger(Output, Spec, Arguments); break;
                case 'p': EmitPointer(Output, Spec, Arguments); break;
                case 'c':
                case 'C': EmitCharacter(Output, Spec, Arguments); break;
                case 's':
                case 'S': EmitString(Output, Spec, Arguments); break;
                case 'f':
                case 'F':
                case 'e':
                case 'E':
                case 'g':
                case 'G':
                case 'a':
                case 'A': EmitFloating(Output, Spec, Arguments); break;
                default: return false; // %n among them: the Windows runtime refuses to write through an argument
                }
            }
            return true;
        }
    } // namespace

    template <typename CharT>
    bool FormatText(Sink<CharT>& Output, const CharT* Format, va_list Arguments)
    {
        ArgumentList Copy;
        va_copy(Copy.List, Arguments);
        const bool Result = FormatDirectives(Output, Format, Copy);
        va_end(Copy.List);
        return Result;
    }

    template bool FormatText<char>(Sink<char>&, const char*, va_list);
    template bool FormatText<wchar_t>(Sink<wchar_t>&, const wchar_t*, va_list);
} // namespace Standin::Format
