#include "debug/debuggee/decorated_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace Standin::Debug
{
    namespace
    {
        // Fundamental types by their demangled spelling, longest first so that a prefix
        // ("long") never hides a longer name ("long long").
        struct Fundamental
        {
            std::string_view Spelling;
            std::string_view Code;
        };
        constexpr Fundamental Fundamentals[] = {
            {"unsigned long long", "_K"}, {"unsigned __int128", "_M"}, {"decltype(nullptr)", "$$T"}, {"unsigned short", "G"},
            {"unsigned long", "_K"},      {"unsigned char", "E"},      {"unsigned int", "K"},        {"long double", "O"},
            {"signed char", "C"},         {"long long", "_J"},         {"char16_t", "_S"},           {"char32_t", "_U"},
            {"__int128", "_L"},           {"wchar_t", "_W"},           {"char8_t", "_Q"},            {"double", "N"},
            {"float", "M"},               {"short", "F"},              {"long", "_J"},               {"bool", "_N"},
            {"char", "D"},                {"void", "X"},               {"int", "J"},
        };

        bool IsIdentifierCharacter(char Character)
        {
            return (Character >= 'a' && Character <= 'z') || (Character >= 'A' && Character <= 'Z') ||
                   (Character >= '0' && Character <= '9') || Character == '_';
        }

        // The compiler's encoding of an integer: 1 to 10 as one digit, others as
        // hexadecimal digits 'A' to 'P' ended by '@'; negative numbers start with '?'.
        std::string EncodeNumber(long long Value)
        {
            if (Value < 0)
                return "?" + EncodeNumber(-Value);
            if (Value >= 1 && Value <= 10)
                return std::string(1, char('0' + Value - 1));
            std::string Digits;
            auto Rest = static_cast<unsigned long long>(Value);
            do
            {
                Digits.insert(Digits.begin(), char('A' + (Rest & 0xF)));
                Rest >>= 4;
            } while (Rest != 0);
            return Digits + "@";
        }

        // A recursive-descent reader of demangled type text that writes the decorated
        // form as it goes; any construct it does not know makes it fail.
        class Reader
        {
        public:
            explicit Reader(std::string_view Text) : m_Text(Text) {}

            // The whole text as a type descriptor name.
            std::optional<std::string> TypeDescriptorName()
            {
                bool IsClass = false;
                auto Encoded = Type(&IsClass);
                if (!Encoded || m_Position != m_Text.size())
                    return std::nullopt;
                return IsClass ? ".?A" + *Encoded : "." + *Encoded;
            }

        private:
            bool Consume(std::string_view Token)
            {
                if (m_Text.substr(m_Position, Token.size()) != Token)
                    return false;
                m_Position += Token.size();
                return true;
            }

            void SkipSpaces()
            {
                while (m_Position < m_Text.size() && m_Text[m_Position] == ' ')
                    ++m_Position;
            }

            bool ConsumeWord(std::string_view Word)
            {
                const size_t End = m_Position + Word.size();
                if (m_Text.substr(m_Position, Word.size()) != Word || (End < m_Text.size() && IsIdentifierCharacter(m_Text[End])))
                    return false;
                m_Position = End;
                return true;
            }

            // A type: a fundamental type or a class name, then " const" and '*' suffixes.
            // IsClass tells whether the result is a class, not a pointer or fundamental.
            std::optional<std::string> Type(bool* IsClass)
            {
                std::optional<std::string> Encoded;
                bool Class = false;
                for (const Fundamental& Each : Fundamentals)
                    if (ConsumeWord(Each.Spelling))
                    {
                        Encoded = std::string(Each.Code);
                        break;
                    }
                if (!Encoded)
                {
                    Encoded = ClassName();
                    Class = true;
                }
                if (!Encoded)
                    return std::nullopt;
                bool Const = false;
                for (;;)
                {
                    if (Consume(" const"))
                        Const = true;
                    else if (Consume("*"))
                    {
                        Encoded = std::string(Const ? "PEB" : "PEA") + *Encoded;
                        Const = false;
                        Class = false;
                    }
                    else
                        break;
                }
                if (IsClass)
                    *IsClass = Class;
                return Encoded;
            }

            // "V" (or "U") and the qualified name: components innermost first, each ended
            // by '@', and a final '@'.
            std::optional<std::string> ClassName()
            {
                std::vector<std::string> Components;
                std::vector<std::string> Plain;
                do
                {
                    // The compiler names an anonymous namespace "?A" and a hash of the file.
                    if (Consume("(anonymous namespace)"))
                    {
                        Plain.emplace_back();
                        Components.push_back("?A@");
                        continue;
                    }
                    const size_t Start = m_Position;
                    while (m_Position < m_Text.size() && IsIdentifierCharacter(m_Text[m_Position]))
                        ++m_Position;
                    if (m_Position == Start || (m_Text[Start] >= '0' && m_Text[Start] <= '9'))
                        return std::nullopt;
                    std::string Name(m_Text.substr(Start, m_Position - Start));
                    Plain.push_back(Name);
                    if (Consume("<"))
                    {
                        auto Arguments = TemplateArguments();
                        if (!Arguments)
                            return std::nullopt;
                        Components.push_back("?$" + Name + "@" + *Arguments + "@");
                    }
                    else
                        Components.push_back(Name + "@");
                } while (Consume("::"));

                // The runtime projection declares its error types as structs.
                const bool Struct = Plain.size() == 2 && Plain[0] == "winrt" && Plain[1].rfind("hresult_", 0) == 0 &&
                                    Components[1].rfind("?$", 0) != 0;
                std::string Encoded = Struct ? "U" : "V";
                for (auto Each = Components.rbegin(); Each != Components.rend(); ++Each)
                    Encoded += *Each;
                return Encoded + "@";
            }

            // After '<': arguments separated by ", ", up to the closing '>'.
            std::optional<std::string> TemplateArguments()
            {
                std::string Encoded;
                for (;;)
                {
                    SkipSpaces();
                    auto Argument = TemplateArgument();
                    if (!Argument)
                        return std::nullopt;
                    Encoded += *Argument;
                    SkipSpaces();
                    if (Consume(">"))
                        return Encoded;
                    if (!Consume(","))
                        return std::nullopt;
                }
            }

            std::optional<std::string> TemplateArgument()
            {
                if (ConsumeWord("true"))
                    return "$0" + EncodeNumber(1);
                if (ConsumeWord("false"))
                    return "$0" + EncodeNumber(0);
                // An integer, possibly with a cast prefix "(char)" and a suffix "u", "l", "ul".
                const size_t Start = m_Position;
                if (Consume("("))
                {
                    while (m_Position < m_Text.size() && m_Text[m_Position] != ')')
                        ++m_Position;
                    if (!Consume(")"))
                        return std::nullopt;
                }
                const size_t Number = m_Position;
                Consume("-");
                if (m_Position < m_Text.size() && m_Text[m_Position] >= '0' && m_Text[m_Position] <= '9')
                {
                    const std::string Digits(m_Text.substr(Number, m_Text.size() - Number));
                    char* End = nullptr;
                    const long long Value = std::strtoll(Digits.c_str(), &End, 10);
                    m_Position = Number + size_t(End - Digits.c_str());
                    while (m_Position < m_Text.size() && (m_Text[m_Position] == 'u' || m_Text[m_Position] == 'l'))
                        ++m_Position;
                    return "$0" + EncodeNumber(Value);
                }
                m_Position = Start;
                return Type(nullptr);
            }

            std::string_view m_Text;
            size_t m_Position = 0;
        };

        std::string Demangled(const char* MangledName)
        {
            int Status = 0;
            std::unique_ptr<char, decltype(&std::free)> Text(abi::__cxa_demangle(MangledName, nullptr, nullptr, &Status), &std::free);
            return Status == 0 && Text ? std::string(Text.get()) : std::string(MangledName);
        }
    } // namespace

    std::string DecoratedTypeName(const char* MangledName)
    {
        if (!MangledName)
            return {};
        // The name of a type with internal linkage starts with '*'.
        if (*MangledName == '*')
            ++MangledName;
        const std::string Text = Demangled(MangledName);
        if (auto Name = Reader(Text).TypeDescriptorName())
            return *Name;
        return ".?AV" + Text + "@@";
    }
} // namespace Standin::Debug
