// __FUNCTION__ spelled as the Windows compiler spells it: the qualified function name with
// class and namespace prefixes and template arguments ("MF::PoolT<class Sample>::Get"), no
// return type and no parameters. Computed at compile time from GCC's __PRETTY_FUNCTION__.
// Class-type template arguments are written "class X": the key word a type was declared
// with is not visible here.
#pragma once

#include <cstddef>

namespace Standin::FunctionName
{
    template <size_t N>
    struct FixedString
    {
        char Text[N]{};
        constexpr FixedString(const char (&Source)[N])
        {
            for (size_t Index = 0; Index < N; ++Index)
                Text[Index] = Source[Index];
        }
    };

    constexpr size_t Length(const char* Text)
    {
        size_t Size = 0;
        while (Text[Size])
            ++Size;
        return Size;
    }

    constexpr bool StartsWith(const char* Text, size_t Size, size_t At, const char* Prefix)
    {
        for (size_t Index = 0; Prefix[Index]; ++Index)
            if (At + Index >= Size || Text[At + Index] != Prefix[Index])
                return false;
        return true;
    }

    constexpr bool IsIdentifierChar(char C)
    {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
    }

    constexpr bool IsFundamental(const char* Text, size_t Begin, size_t End)
    {
        constexpr const char* Builtins[] = {"bool", "char", "signed char", "unsigned char", "wchar_t", "char8_t", "char16_t",
                                            "char32_t", "short int", "short unsigned int", "int", "unsigned int", "long int",
                                            "long unsigned int", "long long int", "long long unsigned int", "float", "double",
                                            "long double", "void"};
        for (const char* Builtin : Builtins)
        {
            size_t Size = Length(Builtin);
            if (Size == End - Begin && StartsWith(Text, End, Begin, Builtin))
                return true;
        }
        // Numbers, pointers and references stay as they are.
        return (Begin < End && ((Text[Begin] >= '0' && Text[Begin] <= '9') || Text[Begin] == '-')) ||
               (End > Begin && (Text[End - 1] == '*' || Text[End - 1] == '&'));
    }

    template <size_t N>
    struct Result
    {
        char Text[N + 256]{};
        size_t Size = 0;
        constexpr void Append(char C)
        {
            if (Size + 1 < sizeof(Text))
                Text[Size++] = C;
        }
        constexpr void Append(const char* Source, size_t Begin, size_t End)
        {
            for (size_t Index = Begin; Index < End; ++Index)
                Append(Source[Index]);
        }
        constexpr void Append(const char* Source)
        {
            Append(Source, 0, Length(Source));
        }
    };

    // Finds the end of the qualified name: the '(' that opens the parameter list.
    constexpr size_t FindParameters(const char* Text, size_t Size)
    {
        int Depth = 0;
        for (size_t Index = Size; Index > 0; --Index)
        {
            char C = Text[Index - 1];
            if (C == ')')
                ++Depth;
            else if (C == '(' && --Depth == 0)
                return Index - 1;
        }
        return Size;
    }

    // The name starts after the last blank outside brackets before it (after the return type).
    constexpr size_t FindNameStart(const char* Text, size_t End)
    {
        int Depth = 0;
        for (size_t Index = End; Index > 0; --Index)
        {
            char C = Text[Index - 1];
            if (C == '>' || C == ')' || C == ']')
                ++Depth;
            else if (C == '<' || C == '(' || C == '[')
                --Depth;
            else if (C == ' ' && Depth == 0)
            {
                if (Index >= 9 && StartsWith(Text, End, Index - 9, "operator"))
                    continue;
                return Index;
            }
        }
        return 0;
    }

    // Writes Text[Begin, End) with template parameters replaced by the arguments listed in
    // the " [with T = X; U = Y]" tail of the pretty name.
    template <size_t N>
    constexpr void AppendSubstituted(Result<N>& Out, const char* Text, size_t Begin, size_t End, size_t WithBegin, size_t WithEnd)
    {
        int Angle = 0;
        size_t Index = Begin;
        while (Index < End)
        {
            char C = Text[Index];
            if (C == '<')
                ++Angle;
            else if (C == '>')
                --Angle;
            if (Angle > 0 && IsIdentifierChar(C) && (Index == Begin || !IsIdentifierChar(Text[Index - 1])))
            {
                size_t WordEnd = Index;
                while (WordEnd < End && IsIdentifierChar(Text[WordEnd]))
                    ++WordEnd;
                bool Replaced = false;
                // Look the word up among "Name = Value" entries.
                size_t Entry = WithBegin;
                while (Entry < WithEnd && !Replaced)
                {
                    // "T = X" for a type parameter, "int N = 1" for a non-type one: the
                    // name is the identifier before " = ".
                    size_t NameEnd = Entry;
                    while (NameEnd < WithEnd && !StartsWith(Text, WithEnd, NameEnd, " = "))
                        ++NameEnd;
                    size_t NameBegin = NameEnd;
                    while (NameBegin > Entry && IsIdentifierChar(Text[NameBegin - 1]))
                        --NameBegin;
                    size_t ValueBegin = NameEnd + 3; // " = "
                    size_t ValueEnd = ValueBegin;
                    int Depth = 0;
                    while (ValueEnd < WithEnd && !(Depth == 0 && Text[ValueEnd] == ';'))
                    {
                        if (Text[ValueEnd] == '<' || Text[ValueEnd] == '(')
                            ++Depth;
                        else if (Text[ValueEnd] == '>' || Text[ValueEnd] == ')')
                            --Depth;
                        ++ValueEnd;
                    }
                    if (NameEnd - NameBegin == WordEnd - Index)
                    {
                        bool Same = true;
                        for (size_t K = 0; K < WordEnd - Index; ++K)
                            Same = Same && Text[NameBegin + K] == Text[Index + K];
                        if (Same && ValueBegin <= ValueEnd)
                        {
                            if (!IsFundamental(Text, ValueBegin, ValueEnd) && !StartsWith(Text, ValueEnd, ValueBegin, "class ") &&
                                !StartsWith(Text, ValueEnd, ValueBegin, "struct "))
                                Out.Append("class ");
                            Out.Append(Text, ValueBegin, ValueEnd);
                            Replaced = true;
                        }
                    }
                    Entry = ValueEnd + 2; // "; "
                }
                if (!Replaced)
                    Out.Append(Text, Index, WordEnd);
                Index = WordEnd;
                continue;
            }
            if (StartsWith(Text, End, Index, "{anonymous}"))
            {
                Out.Append("`anonymous-namespace'");
                Index += Length("{anonymous}");
                continue;
            }
            Out.Append(C);
            ++Index;
        }
    }

    template <size_t N>
    constexpr void AppendName(Result<N>& Out, const char* Text, size_t Size, size_t WithBegin, size_t WithEnd)
    {
        // A lambda: "Outer(args)::<lambda(args)>" becomes "Outer::<lambda_1>::operator ()".
        for (size_t Index = 0; Index + 9 <= Size; ++Index)
            if (StartsWith(Text, Size, Index, "::<lambda"))
            {
                AppendName(Out, Text, Index, WithBegin, WithEnd);
                Out.Append("::<lambda_1>::operator ()");
                return;
            }
        size_t End = FindParameters(Text, Size);
        size_t Begin = FindNameStart(Text, End);
        AppendSubstituted(Out, Text, Begin, End, WithBegin, WithEnd);
    }

    template <size_t N>
    constexpr Result<N> Transform(const char (&Pretty)[N])
    {
        Result<N> Out;
        size_t Size = N - 1;
        size_t WithBegin = Size, WithEnd = Size;
        for (size_t Index = 0; Index + 7 <= Size; ++Index)
            if (StartsWith(Pretty, Size, Index, " [with "))
            {
                WithBegin = Index + 7;
                WithEnd = Size - 1; // before the closing ']'
                Size = Index;
                break;
            }
        // Qualifiers after the parameter list.
        constexpr const char* Suffixes[] = {" const", " volatile", " &&", " &", " noexcept"};
        for (const char* Suffix : Suffixes)
        {
            size_t SuffixSize = Length(Suffix);
            if (Size >= SuffixSize && StartsWith(Pretty, Size, Size - SuffixSize, Suffix))
                Size -= SuffixSize;
        }
        AppendName(Out, Pretty, Size, WithBegin, WithEnd);
        Out.Text[Out.Size] = '\0';
        return Out;
    }

    template <FixedString Pretty>
    struct Of
    {
        static constexpr auto Value = Transform(Pretty.Text);
    };
} // namespace Standin::FunctionName

#define STANDIN_FUNCTION_NAME (::Standin::FunctionName::Of<::Standin::FunctionName::FixedString(__PRETTY_FUNCTION__)>::Value.Text)
#undef __FUNCTION__
#define __FUNCTION__ STANDIN_FUNCTION_NAME
