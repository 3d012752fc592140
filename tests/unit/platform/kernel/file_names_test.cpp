// DeleteFileW and MoveFileExW: what each does to files, and what it refuses.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
    namespace fs = std::filesystem;

    class FileNames : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Directory = fs::path(testing::TempDir()) / ("file-names-" + std::to_string(getpid()) + "-" +
                                                          testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::create_directories(m_Directory);
        }
        void TearDown() override { fs::remove_all(m_Directory); }
        std::wstring Path(const char* Name) const { return (m_Directory / Name).wstring(); }
        void Write(const char* Name, const char* Text) const { std::ofstream(m_Directory / Name) << Text; }
        std::string Read(const char* Name) const
        {
            std::ifstream File(m_Directory / Name);
            return std::string(std::istreambuf_iterator<char>(File), {});
        }
        fs::path m_Directory;
    };
} // namespace

TEST_F(FileNames, DeleteFileRemovesAFileAndRefusesWhatIsNone)
{
    Write("a", "x");
    EXPECT_TRUE(DeleteFileW(Path("a").c_str()));
    EXPECT_FALSE(fs::exists(m_Directory / "a"));
    EXPECT_FALSE(DeleteFileW(Path("a").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    fs::create_directory(m_Directory / "d");
    EXPECT_FALSE(DeleteFileW(Path("d").c_str())) << "a directory is not a file";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(m_Directory / "d"));
}

TEST_F(FileNames, MoveFileExReplacesOnlyWhenAskedAndNeverADirectory)
{
    Write("new", "new");
    Write("old", "old");
    EXPECT_FALSE(MoveFileExW(Path("new").c_str(), Path("old").c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Read("old"), "old");

    EXPECT_TRUE(MoveFileExW(Path("new").c_str(), Path("old").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("old"), "new");
    EXPECT_FALSE(fs::exists(m_Directory / "new"));

    EXPECT_TRUE(MoveFileExW(Path("old").c_str(), Path("moved").c_str(), 0)) << "to a free name";
    EXPECT_EQ(Read("moved"), "new");

    fs::create_directory(m_Directory / "d");
    EXPECT_FALSE(MoveFileExW(Path("moved").c_str(), Path("d").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(m_Directory / "d"));
    EXPECT_EQ(Read("moved"), "new");

    EXPECT_FALSE(MoveFileExW(Path("missing").c_str(), Path("other").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileExW(Path("moved").c_str(), Path("other").c_str(), 0x2)) << "only MOVEFILE_REPLACE_EXISTING is offered";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(FileNames, MoveFileExDoesNotReplaceAReadOnlyFileOrWhatIsNoFile)
{
    Write("new", "new");
    Write("locked", "locked");
    fs::permissions(m_Directory / "locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(mkfifo((m_Directory / "fifo").c_str(), 0600), 0);
    for (const char* Name : {"locked", "fifo"})
    {
        EXPECT_FALSE(MoveFileExW(Path("new").c_str(), Path(Name).c_str(), MOVEFILE_REPLACE_EXISTING)) << Name << ", also for root";
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << Name;
        EXPECT_EQ(Read("new"), "new") << "the moved file stays where it was";
    }
    EXPECT_EQ(Read("locked"), "locked");
    EXPECT_EQ(fs::status(m_Directory / "fifo").type(), fs::file_type::fifo);
    // A link is a name of its own: replacing it leaves its target alone.
    fs::create_symlink(m_Directory / "locked", m_Directory / "link");
    EXPECT_TRUE(MoveFileExW(Path("new").c_str(), Path("link").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("link"), "new");
    EXPECT_EQ(Read("locked"), "locked");
}

TEST_F(FileNames, MoveFileExOntoItselfOrAnotherNameOfTheSameFileKeepsTheFile)
{
    Write("file", "content");
    EXPECT_TRUE(MoveFileExW(Path("file").c_str(), Path("file").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("file"), "content") << "a file moved onto itself was lost";
    fs::create_hard_link(m_Directory / "file", m_Directory / "link");
    EXPECT_TRUE(MoveFileExW(Path("link").c_str(), Path("file").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("file"), "content") << "a file moved onto another of its names was lost";
}
