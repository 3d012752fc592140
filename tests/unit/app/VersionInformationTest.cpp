// Reading the build's identity from a file's version resource.
#include <VersionInformation.h>

#include "kernel/version_resource/block_builder.h"
#include "kernel/version_resource/block_format.h"
#include "kernel/version_resource/elf_test_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
    using Standin::VersionResource::BlockContent;
    using Standin::VersionResource::StringTable;

    std::wstring WriteFile(const std::string& Name, const BlockContent& Content)
    {
        const std::string Path = ::testing::TempDir() + Name;
        VersionResourceTest::WriteElfWithSection(Path, Standin::VersionResource::SectionName, Standin::VersionResource::BuildBlock(Content));
        return std::filesystem::path(Path).wstring();
    }
} // namespace

TEST(VersionInformation, AFileWithoutAResourceHasOnlyItsName)
{
    const std::string Path = ::testing::TempDir() + "Plain.exe";
    VersionResourceTest::WriteBytes(Path, {'M', 'Z'});
    const VersionInformation Information = VersionInformation::Read(std::filesystem::path(Path).wstring().c_str());
    EXPECT_EQ(Information.FileName, L"Plain.exe");
    EXPECT_EQ(Information.GitLog, L"");
    EXPECT_EQ(Information.GitDescribe, L"");
    EXPECT_EQ(Information.Configuration, L"");
}

TEST(VersionInformation, EachKeyComesFromTheFirstTranslationThatHoldsIt)
{
    BlockContent Content;
    Content.Tables = {
        StringTable{0x0409, 1200, {{L"GitDescribe", L"v1.2-3-gabcdef0"}, {L"Configuration", L"Release"}}},
        StringTable{0x0407, 1252, {{L"GitLog", L"abcdef0\nHEAD -> main\n2026-12-22"}, {L"Configuration", L"Debug"}}},
    };
    const VersionInformation Information = VersionInformation::Read(WriteFile("Two.exe", Content).c_str());
    EXPECT_EQ(Information.FileName, L"Two.exe");
    EXPECT_EQ(Information.GitLog, L"abcdef0\nHEAD -> main\n2026-12-22") << "only the second translation holds it";
    EXPECT_EQ(Information.GitDescribe, L"v1.2-3-gabcdef0");
    EXPECT_EQ(Information.Configuration, L"Release") << "the first translation wins";
}

TEST(VersionInformation, AMissingKeyIsEmpty)
{
    BlockContent Content;
    Content.Tables = {StringTable{0x0409, 1200, {{L"GitLog", L"abc"}, {L"Configuration", L"Release"}}}};
    const VersionInformation Information = VersionInformation::Read(WriteFile("One.exe", Content).c_str());
    EXPECT_EQ(Information.GitDescribe, L"");
    EXPECT_EQ(Information.Configuration, L"Release");
}
