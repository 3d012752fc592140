// Version information read from the file named by a path: the block a file carries in
// its version section, the lookups of VerQueryValueW, and files that have none.
#include "elf_test_file.h"
#include "kernel/debug_output/utf8.h"
#include "kernel/version_resource/block_builder.h"
#include "kernel/version_resource/block_format.h"
#include "kernel/version_resource/file_block.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace Standin::VersionResource;
using VersionResourceTest::WriteBytes;
using VersionResourceTest::WriteElfWithSection;

namespace
{
    // Gives each test its own directory and the steps they share: write a file with a version
    // block, read it back through the Windows functions, and query the result. The helpers use
    // non-fatal checks, so a failure is recorded and the test goes on.
    class VersionInfoTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // mkdtemp replaces the X characters in the string itself, so Template holds the real
            // path only after the call. m_Directory is set after that has succeeded.
            std::string Template = (std::filesystem::temp_directory_path() / "version-info-XXXXXX").string();
            ASSERT_NE(mkdtemp(Template.data()), nullptr);
            m_Directory = Template;
        }
        void TearDown() override { std::filesystem::remove_all(m_Directory); }

        std::wstring PathOf(const std::string& Name) const
        {
            return Standin::Utf8::ToWide((m_Directory / Name).string());
        }

        // The block goes through BuildBlock and a real ELF file, so a test covers the whole way
        // from content to lookup. The returned path is wide, ready for the functions under test.
        std::wstring WriteVersionFile(const std::string& Name, const BlockContent& Content) const
        {
            WriteElfWithSection((m_Directory / Name).string(), SectionName, BuildBlock(Content));
            return PathOf(Name);
        }

        // The version information of a file, read as a program reads it.
        static std::vector<uint8_t> ReadInfo(const std::wstring& Path)
        {
            // A value other than 0 shows that the call really writes the handle.
            DWORD Handle = 1234;
            const DWORD Size = GetFileVersionInfoSizeExW(0, Path.c_str(), &Handle);
            EXPECT_NE(Size, 0u) << "no version information, last error " << GetLastError();
            EXPECT_EQ(Handle, 0u) << "the handle is always 0";
            // Size 0 gives an empty vector, and the second call is skipped.
            std::vector<uint8_t> Info(Size);
            if (Size != 0)
            {
                EXPECT_TRUE(GetFileVersionInfoExW(0, Path.c_str(), 0, Size, Info.data())) << "last error " << GetLastError();
            }
            return Info;
        }

        // An absent entry gives nullopt and an empty one gives an empty string, so tests can tell
        // the two apart.
        static std::optional<std::wstring> QueryString(const std::vector<uint8_t>& Info, const wchar_t* SubBlock)
        {
            LPVOID Value = nullptr;
            UINT Length = 0;
            // Value points into Info and is not a separate allocation, so the text is copied out
            // before returning.
            if (!VerQueryValueW(Info.data(), SubBlock, &Value, &Length))
                return std::nullopt;
            const auto* Text = static_cast<const wchar_t*>(Value);
            // The length counts the terminating NUL, which must be there.
            EXPECT_GT(Length, 0u) << "a string's length counts its NUL";
            if (Length == 0)
                return std::wstring();
            EXPECT_EQ(Text[Length - 1], L'\0') << "the character at length - 1 is the NUL";
            // The string is built from the reported length and not up to the first NUL, so a wrong
            // length shows up in the comparison.
            return std::wstring(Text, Length - 1);
        }

        // Returns an empty list when the block has no translation entry.
        static std::vector<std::pair<WORD, WORD>> Translations(const std::vector<uint8_t>& Info)
        {
            LPVOID Value = nullptr;
            UINT Length = 0;
            std::vector<std::pair<WORD, WORD>> Pairs;
            if (!VerQueryValueW(Info.data(), L"\\VarFileInfo\\Translation", &Value, &Length))
                return Pairs;
            EXPECT_EQ(Length % 4, 0u) << "the translation list is pairs of 16-bit numbers, length in bytes";
            const auto* Words = static_cast<const WORD*>(Value);
            // Length is in bytes, so Length / 2 is the number of words. With 8 bytes, Index takes
            // 0 and 2, giving two pairs; with 6 bytes the odd last word is left out.
            for (UINT Index = 0; Index + 1 < Length / 2; Index += 2)
                Pairs.emplace_back(Words[Index], Words[Index + 1]);
            return Pairs;
        }

        // Sets only the tables; whatever else BlockContent holds keeps its defaults.
        static BlockContent Content(std::vector<StringTable> Tables)
        {
            BlockContent Result;
            Result.Tables = std::move(Tables);
            return Result;
        }

        std::filesystem::path m_Directory;
    };

    // The two numbers, written as four hexadecimal digits each, name the table in a lookup: 0x0409
    // and 0x04B0 give "040904b0". The log spans several lines so that line breaks are covered too.
    const StringTable FullTable{0x0409, 0x04B0,
                                {{L"GitLog", L"0123456789abcdef0123456789abcdef01234567\nHEAD -> main\n2024-05-01 10:00:00 +0200"},
                                 {L"GitDescribe", L"v1.2-3-g0123456"},
                                 {L"Configuration", L"Release"}}};
} // namespace

TEST_F(VersionInfoTest, OneTranslationHoldsTheThreeStrings)
{
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("one", Content({FullTable})));

    EXPECT_EQ(Translations(Info), (std::vector<std::pair<WORD, WORD>>{{0x0409, 0x04B0}}));
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\GitLog"),
              L"0123456789abcdef0123456789abcdef01234567\nHEAD -> main\n2024-05-01 10:00:00 +0200")
        << "the log keeps its line breaks";
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\GitDescribe"), L"v1.2-3-g0123456");
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\Configuration"), L"Release");
}

TEST_F(VersionInfoTest, StringLengthCountsTheTerminatingNul)
{
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("length", Content({FullTable})));
    LPVOID Value = nullptr;
    UINT Length = 0;
    // Queried directly because QueryString drops the NUL and hides the length, which is what this
    // test is about.
    ASSERT_TRUE(VerQueryValueW(Info.data(), L"\\StringFileInfo\\040904b0\\Configuration", &Value, &Length));
    EXPECT_EQ(Length, 8u) << "\"Release\" is 7 characters and its NUL";
    EXPECT_STREQ(static_cast<const wchar_t*>(Value), L"Release");
}

TEST_F(VersionInfoTest, KeysCompareWithoutRegardToCase)
{
    // The changed case covers all three parts of the path: the fixed block name, the hexadecimal
    // digits of the table and the key.
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("case", Content({FullTable})));
    EXPECT_EQ(QueryString(Info, L"\\stringfileinfo\\040904B0\\configuration"), L"Release");
    EXPECT_EQ(QueryString(Info, L"\\STRINGFILEINFO\\040904b0\\GITDESCRIBE"), L"v1.2-3-g0123456");
}

TEST_F(VersionInfoTest, MissingEntriesAreNotFound)
{
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("missing", Content({FullTable})));
    // "GitLo" and "GitLogs" sit on either side of the existing "GitLog", so a comparison that
    // stopped at the shorter of the two lengths would find one of them.
    const wchar_t* const Missing[] = {
        L"\\StringFileInfo\\040904b0\\ProductName", // key not in the table
        L"\\StringFileInfo\\04070000\\GitLog",      // no such table
        L"\\StringFileInfo\\040904b0\\GitLo",       // a prefix of a key
        L"\\StringFileInfo\\040904b0\\GitLogs",     // a key with more after it
        L"\\NoSuchBlock",
    };
    for (const wchar_t* SubBlock : Missing)
    {
        LPVOID Value = nullptr;
        UINT Length = 0;
        EXPECT_FALSE(VerQueryValueW(Info.data(), SubBlock, &Value, &Length)) << Standin::Utf8::FromWide(SubBlock);
    }
}

TEST_F(VersionInfoTest, RootIsTheFixedFileInfo)
{
    BlockContent WithVersion = Content({FullTable});
    // MAKELONG takes the low word first, so this is 0x00010002: version 1.2 with the major number
    // in the high word.
    WithVersion.FixedFileInfo.dwFileVersionMS = MAKELONG(2, 1);
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("root", WithVersion));

    LPVOID Value = nullptr;
    UINT Length = 0;
    ASSERT_TRUE(VerQueryValueW(Info.data(), L"\\", &Value, &Length));
    ASSERT_EQ(Length, sizeof(VS_FIXEDFILEINFO));
    // Checked before the cast, since the structure is made of 32-bit fields that are read in
    // place.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(Value) % 4, 0u) << "the fixed information is 32-bit aligned";
    const auto* Fixed = static_cast<const VS_FIXEDFILEINFO*>(Value);
    // The test sets only the file version, so the signature and structure version have to be
    // filled in without its help.
    EXPECT_EQ(Fixed->dwSignature, FixedFileInfoSignature);
    EXPECT_EQ(Fixed->dwStrucVersion, FixedFileInfoStructVersion);
    EXPECT_EQ(Fixed->dwFileVersionMS, DWORD(MAKELONG(2, 1)));
}

TEST_F(VersionInfoTest, TwoTranslationsWhereOnlyTheSecondHoldsGitLog)
{
    // Each table lacks a key that the other has. A lookup must stay in the table its path names
    // and not fall back to the other one, and GitDescribe, present in both, must give each table's
    // own value.
    const StringTable First{0x0407, 0x04E4, {{L"GitDescribe", L"first"}, {L"Configuration", L"Debug"}}};
    const StringTable Second{0x0409, 0x04B0, {{L"GitLog", L"second log"}, {L"GitDescribe", L"second"}}};
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("two", Content({First, Second})));

    EXPECT_EQ(Translations(Info), (std::vector<std::pair<WORD, WORD>>{{0x0407, 0x04E4}, {0x0409, 0x04B0}}))
        << "pairs in the order of the tables, language first";
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040704e4\\GitLog"), std::nullopt);
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\GitLog"), L"second log");
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040704e4\\GitDescribe"), L"first");
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\GitDescribe"), L"second");
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\Configuration"), std::nullopt);
}

TEST_F(VersionInfoTest, TranslationLackingGitDescribe)
{
    // The gap is in a table that still has other keys, so a missing key must not hide the ones
    // beside it.
    const StringTable Table{0x0409, 0x04B0, {{L"GitLog", L"log"}, {L"Configuration", L"Release"}}};
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("nodescribe", Content({Table})));
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\GitDescribe"), std::nullopt);
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\GitLog"), L"log");
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\Configuration"), L"Release");
}

TEST_F(VersionInfoTest, ZeroTranslationsHaveOnlyTheRoot)
{
    // Without tables there is no translation list either, not an empty one: the lookup itself
    // fails. The root does not depend on tables and is still found.
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("zero", Content({})));
    LPVOID Value = nullptr;
    UINT Length = 0;
    EXPECT_TRUE(VerQueryValueW(Info.data(), L"\\", &Value, &Length));
    EXPECT_FALSE(VerQueryValueW(Info.data(), L"\\VarFileInfo\\Translation", &Value, &Length));
    EXPECT_FALSE(VerQueryValueW(Info.data(), L"\\StringFileInfo\\040904b0\\GitLog", &Value, &Length));
}

TEST_F(VersionInfoTest, TextBeyondAsciiAndTheBasicPlaneRoundTrips)
{
    // The character U+1F389 needs two UTF-16 units but one wide character on this platform. The
    // text has 10 wide characters, so the length below is 11; counting UTF-16 units would give 12.
    const std::wstring Text = L"Gr\u00FC\u00DFe \U0001F389 \u65E5\u672C";
    const StringTable Table{0x0409, 0x04B0, {{L"GitDescribe", Text}}};
    const std::vector<uint8_t> Info = ReadInfo(WriteVersionFile("unicode", Content({Table})));
    LPVOID Value = nullptr;
    UINT Length = 0;
    ASSERT_TRUE(VerQueryValueW(Info.data(), L"\\StringFileInfo\\040904b0\\GitDescribe", &Value, &Length));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(Value)), Text) << "a surrogate pair becomes one wide character";
    EXPECT_EQ(Length, Text.size() + 1) << "the length counts wide characters";
}

TEST_F(VersionInfoTest, NonExFormsReadTheSameInformation)
{
    const std::wstring Path = WriteVersionFile("plain", Content({FullTable}));
    DWORD Handle = 99;
    const DWORD Size = GetFileVersionInfoSizeW(Path.c_str(), &Handle);
    // The null handle pointer is deliberate: the handle is optional for the size functions.
    ASSERT_EQ(Size, GetFileVersionInfoSizeExW(0, Path.c_str(), nullptr));
    EXPECT_EQ(Handle, 0u);
    std::vector<uint8_t> Info(Size);
    ASSERT_TRUE(GetFileVersionInfoW(Path.c_str(), 0, Size, Info.data()));
    EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\Configuration"), L"Release");
}

TEST_F(VersionInfoTest, BufferTooSmallFailsWithInsufficientBuffer)
{
    const std::wstring Path = WriteVersionFile("small", Content({FullTable}));
    const DWORD Size = GetFileVersionInfoSizeExW(0, Path.c_str(), nullptr);
    ASSERT_NE(Size, 0u);
    // The buffer has the full size although the call is told one byte less, so even a call that
    // ignored the limit would not write past the end.
    std::vector<uint8_t> Info(Size);
    // Cleared first, so that the error checked below can only come from this call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetFileVersionInfoExW(0, Path.c_str(), 0, Size - 1, Info.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(VersionInfoTest, MissingFileHasNoVersionInformation)
{
    SetLastError(ERROR_SUCCESS);
    // A failed call must reset the handle too, so it starts at a value other than 0.
    DWORD Handle = 5;
    EXPECT_EQ(GetFileVersionInfoSizeExW(0, PathOf("not-there").c_str(), &Handle), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Handle, 0u);

    // The buffer is roomy, so the failure comes from the missing file and not from the size. The
    // reading function has to report this itself, even when no size query went before it.
    std::vector<uint8_t> Info(4096);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetFileVersionInfoExW(0, PathOf("not-there").c_str(), 0, DWORD(Info.size()), Info.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(VersionInfoTest, FilesWithoutTheSectionHaveNoVersionInformation)
{
    // The section is found and readable, but the sizes inside the block promise more bytes than
    // the half that is left.
    std::vector<uint8_t> Truncated = BuildBlock(Content({FullTable}));
    Truncated.resize(Truncated.size() / 2);
    std::vector<uint8_t> WrongRoot = BuildBlock(Content({FullTable}));
    // Only one byte changes and every size stays right, so nothing but the check of the root's key
    // can reject this block.
    WrongRoot[6] = 'X'; // first character of the root's key

    struct Case
    {
        const char* Name;
        // A plain function pointer is enough: WriteBytes fits as it is, and the lambdas convert
        // because they capture nothing.
        void (*Write)(const std::string& Path, const std::vector<uint8_t>& Block);
        std::vector<uint8_t> Bytes;
    };
    // The first case carries a valid block under another section name, which shows that the name
    // decides. The others go from files that are not ELF at all to ELF files with damage in the
    // header, the block or the section table.
    const Case Cases[] = {
        {"an ELF file with other sections",
         [](const std::string& Path, const std::vector<uint8_t>& Block) { WriteElfWithSection(Path, ".comment", Block); },
         BuildBlock(Content({FullTable}))},
        {"a text file", WriteBytes, {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"an empty file", WriteBytes, {}},
        {"an ELF file whose block is cut short",
         [](const std::string& Path, const std::vector<uint8_t>& Block) { WriteElfWithSection(Path, SectionName, Block); },
         Truncated},
        {"an ELF file whose block has another root",
         [](const std::string& Path, const std::vector<uint8_t>& Block) { WriteElfWithSection(Path, SectionName, Block); },
         WrongRoot},
        {"a header cut after the magic", WriteBytes, {0x7F, 'E', 'L', 'F', 2, 1, 1}},
        {"an ELF file whose section table is cut short",
         [](const std::string& Path, const std::vector<uint8_t>& Block) {
             WriteElfWithSection(Path, SectionName, Block);
             // The section headers are the last thing in the file, so this cuts into the third
             // one, that of the names. The block itself stays whole.
             std::filesystem::resize_file(Path, std::filesystem::file_size(Path) - 8);
         },
         BuildBlock(Content({FullTable}))},
    };
    for (const Case& Each : Cases)
    {
        // All cases reuse one path. WriteBytes truncates what it opens, so nothing of the case
        // before is left behind.
        const std::string Path = (m_Directory / "file").string();
        Each.Write(Path, Each.Bytes);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetFileVersionInfoSizeExW(0, Standin::Utf8::ToWide(Path).c_str(), nullptr), 0u) << Each.Name;
        // The same error is expected whatever the damage, and it differs from the one for a
        // missing file.
        EXPECT_EQ(GetLastError(), ErrorResourceTypeNotFound) << Each.Name;
    }
}

#ifdef STANDIN_EXPECTED_CONFIGURATION
// This test program carries the block that the build writes for an executable.
TEST_F(VersionInfoTest, BuiltExecutableCarriesItsVersionWhereverItIsCopied)
{
    // The link is resolved first, so that the copy below is made from the real file.
    const std::filesystem::path Executable = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path Copy = m_Directory / "copied-executable";
    // The copy has another name and directory, so its information can only come from the bytes of
    // the file.
    std::filesystem::copy_file(Executable, Copy);

    for (const std::filesystem::path& Path : {Executable, Copy})
    {
        SCOPED_TRACE(Path.string());
        const std::vector<uint8_t> Info = ReadInfo(Standin::Utf8::ToWide(Path.string()));
        ASSERT_EQ(Translations(Info), (std::vector<std::pair<WORD, WORD>>{{0x0409, 0x04B0}}));
        // The build passes the expected configuration in as a macro, which ties the embedded
        // string to the build that made this program.
        EXPECT_EQ(QueryString(Info, L"\\StringFileInfo\\040904b0\\Configuration"),
                  Standin::Utf8::ToWide(STANDIN_EXPECTED_CONFIGURATION));
        const std::optional<std::wstring> Describe = QueryString(Info, L"\\StringFileInfo\\040904b0\\GitDescribe");
        const std::optional<std::wstring> Log = QueryString(Info, L"\\StringFileInfo\\040904b0\\GitLog");
        // This tests that both lookups succeeded, not that the strings hold text. Both are
        // dereferenced below, so the check has to be fatal.
        ASSERT_TRUE(Describe && Log) << "both source-control strings are there, empty or not";
        // The description "unknown" names no commit, so there is nothing to compare with the log.
        if (*Describe != L"unknown")
        {
            // Built from a checkout: the log starts with the full commit identifier, whose
            // abbreviation the description names.
            const std::wstring Commit = Log->substr(0, Log->find(L'\n'));
            EXPECT_EQ(Commit.size(), 40u) << Standin::Utf8::FromWide(*Log);
            // Seven characters are searched for as a common start of longer abbreviations. For the
            // commit 0123456789..., a description such as "v1.2-3-g0123456" contains "0123456" and
            // passes.
            EXPECT_NE(Describe->find(Commit.substr(0, 7)), std::wstring::npos)
                << Standin::Utf8::FromWide(*Describe) << " names no abbreviation of " << Standin::Utf8::FromWide(Commit);
        }
    }
}
#endif
