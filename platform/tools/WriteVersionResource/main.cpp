// Writes a version-information block, the contents of an executable's version section,
// from strings given per translation:
//
//   WriteVersionResource --output FILE
//       [--translation LLLL:CCCC [--string KEY=VALUE | --string-file KEY=PATH]...]...
//
// LLLL and CCCC are the hexadecimal language and code page ("0409:04b0"). Strings belong
// to the translation before them; a string file's text is its value, less one trailing
// line end. Arguments and files are UTF-8.
#include "kernel/debug_output/utf8.h"
#include "kernel/version_resource/block_builder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

using namespace Standin::VersionResource;

namespace
{
    [[noreturn]] void Fail(const std::string& Message)
    {
        std::cerr << "WriteVersionResource: " << Message << "\n";
        std::exit(2);
    }

    std::optional<StringTable> ParseTranslation(std::string_view Text)
    {
        unsigned Language = 0, CodePage = 0;
        int Consumed = 0;
        const std::string Copy(Text);
        if (Text.size() != 9 || std::sscanf(Copy.c_str(), "%4x:%4x%n", &Language, &CodePage, &Consumed) != 2 || Consumed != 9)
            return std::nullopt;
        StringTable Table;
        Table.Language = static_cast<WORD>(Language);
        Table.CodePage = static_cast<WORD>(CodePage);
        return Table;
    }

    std::string ReadValueFile(const std::string& Path)
    {
        std::ifstream File(Path, std::ios::binary);
        if (!File)
            Fail("cannot read " + Path);
        std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        if (!Text.empty() && Text.back() == '\n')
            Text.pop_back();
        if (!Text.empty() && Text.back() == '\r')
            Text.pop_back();
        return Text;
    }
} // namespace

int main(int argc, char** argv)
{
    std::string Output;
    BlockContent Content;
    for (int Index = 1; Index < argc; ++Index)
    {
        const std::string_view Option = argv[Index];
        if (Index + 1 >= argc)
            Fail("option " + std::string(Option) + " needs a value");
        const std::string_view Value = argv[++Index];
        if (Option == "--output")
        {
            Output = Value;
        }
        else if (Option == "--translation")
        {
            std::optional<StringTable> Table = ParseTranslation(Value);
            if (!Table)
                Fail("translation " + std::string(Value) + " is not LLLL:CCCC in hexadecimal");
            Content.Tables.push_back(std::move(*Table));
        }
        else if (Option == "--string" || Option == "--string-file")
        {
            const size_t Equals = Value.find('=');
            if (Equals == std::string_view::npos || Equals == 0)
                Fail(std::string(Option) + " needs KEY=VALUE");
            if (Content.Tables.empty())
                Fail("a string needs a --translation before it");
            const std::string Key(Value.substr(0, Equals));
            const std::string Text = Option == "--string" ? std::string(Value.substr(Equals + 1))
                                                          : ReadValueFile(std::string(Value.substr(Equals + 1)));
            Content.Tables.back().Strings.emplace_back(Standin::Utf8::ToWide(Key), Standin::Utf8::ToWide(Text));
        }
        else
        {
            Fail("unknown option " + std::string(Option));
        }
    }
    if (Output.empty())
        Fail("--output is required");

    std::vector<uint8_t> Block;
    try
    {
        Block = BuildBlock(Content);
    }
    catch (const std::length_error& Error)
    {
        Fail(Error.what());
    }
    // Written whole under a temporary name, so a failed run leaves no partial block behind.
    const std::string Temporary = Output + ".tmp";
    {
        std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
        File.write(reinterpret_cast<const char*>(Block.data()), static_cast<std::streamsize>(Block.size()));
        if (!File.flush())
            Fail("cannot write " + Temporary);
    }
    if (std::rename(Temporary.c_str(), Output.c_str()) != 0)
        Fail("cannot rename " + Temporary + " to " + Output);
    return 0;
}
