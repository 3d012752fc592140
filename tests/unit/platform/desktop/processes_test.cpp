#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
    std::vector<DWORD> EnumerateProcesses(DWORD Capacity)
    {
        std::vector<DWORD> Ids(Capacity);
        DWORD Bytes = 0;
        EXPECT_TRUE(K32EnumProcesses(Ids.data(), Capacity * sizeof(DWORD), &Bytes));
        EXPECT_EQ(Bytes % sizeof(DWORD), 0u);
        Ids.resize(Bytes / sizeof(DWORD));
        return Ids;
    }

    std::wstring OurExecutable()
    {
        return std::filesystem::read_symlink("/proc/self/exe").wstring();
    }

    TEST(ProcessList, EnumProcessesListsThisProcessInAscendingOrder)
    {
        const std::vector<DWORD> Ids = EnumerateProcesses(8192);
        EXPECT_NE(std::find(Ids.begin(), Ids.end(), GetCurrentProcessId()), Ids.end()) << "our own process is missing";
        EXPECT_TRUE(std::is_sorted(Ids.begin(), Ids.end()));
        EXPECT_EQ(std::adjacent_find(Ids.begin(), Ids.end()), Ids.end()) << "an identifier is listed twice";
    }

    TEST(ProcessList, EnumProcessesFillsAsManyAsFit)
    {
        const std::vector<DWORD> All = EnumerateProcesses(8192);
        ASSERT_GE(All.size(), 2u);
        const std::vector<DWORD> Two = EnumerateProcesses(2);
        ASSERT_EQ(Two.size(), 2u) << "a full buffer reports its whole size";
        EXPECT_LE(Two[0], All[1]) << "the first identifiers come first";

        DWORD Bytes = 1234;
        EXPECT_TRUE(K32EnumProcesses(nullptr, 0, &Bytes));
        EXPECT_EQ(Bytes, 0u);
        EXPECT_FALSE(K32EnumProcesses(nullptr, 16, &Bytes)) << "a byte count without a buffer";
    }

    TEST(ProcessList, QueryFullProcessImageNameGivesOurExecutable)
    {
        const HANDLE Opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
        ASSERT_NE(Opened, nullptr);
        for (const HANDLE Process : {GetCurrentProcess(), Opened})
        {
            wchar_t Path[MAX_PATH] = {};
            DWORD Size = MAX_PATH;
            ASSERT_TRUE(QueryFullProcessImageNameW(Process, 0, Path, &Size)) << "error " << GetLastError();
            EXPECT_EQ(std::wstring(Path), OurExecutable());
            EXPECT_EQ(Size, OurExecutable().size()) << "the size returned is the length without the terminator";
        }
        CloseHandle(Opened);
    }

    TEST(ProcessList, QueryFullProcessImageNameWantsRoomForTheTerminator)
    {
        std::vector<wchar_t> Path(OurExecutable().size());
        DWORD Size = static_cast<DWORD>(Path.size());
        EXPECT_FALSE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, Path.data(), &Size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }

    // A child that has ended but was not reaped: a process whose executable cannot be read.
    TEST(ProcessList, AProcessWhoseImageCannotBeReadIsAccessDenied)
    {
        const pid_t Child = fork();
        ASSERT_GE(Child, 0);
        if (Child == 0)
        {
            _exit(0);
        }
        siginfo_t Info = {};
        ASSERT_EQ(waitid(P_PID, Child, &Info, WEXITED | WNOWAIT), 0) << "the child did not end";

        const HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(Child));
        ASSERT_NE(Process, nullptr) << "an ended process that was not reaped can be opened; error " << GetLastError();
        wchar_t Path[MAX_PATH] = {};
        DWORD Size = MAX_PATH;
        EXPECT_FALSE(QueryFullProcessImageNameW(Process, 0, Path, &Size)) << "read " << testing::PrintToString(std::wstring(Path));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(Process);
        waitpid(Child, nullptr, 0);
    }
} // namespace
