// Environment variables and the current directory, with Windows' return conventions.
#include "kernel/private_values.h"
#include "kernel/text/utf8.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

TEST(EnvironmentVariable, LengthWhenItFitsSizeWithNullWhenNot)
{
    ASSERT_EQ(setenv("STANDIN_TEST_VARIABLE", "caf\xC3\xA9", 1), 0);
    wchar_t Buffer[16];
    EXPECT_EQ(GetEnvironmentVariableW(L"STANDIN_TEST_VARIABLE", Buffer, ARRAYSIZE(Buffer)), 4u);
    EXPECT_STREQ(Buffer, L"caf\u00E9");
    EXPECT_EQ(GetEnvironmentVariableW(L"STANDIN_TEST_VARIABLE", Buffer, 4), 5u) << "four characters need five with the null";
    EXPECT_EQ(GetEnvironmentVariableW(L"STANDIN_TEST_VARIABLE", nullptr, 0), 5u);
    unsetenv("STANDIN_TEST_VARIABLE");

    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(L"STANDIN_TEST_VARIABLE", Buffer, ARRAYSIZE(Buffer)), 0u);
    EXPECT_EQ(GetLastError(), Standin::ErrorEnvironmentVariableNotFound);
}

TEST(CurrentDirectory, LengthWhenItFitsSizeWithNullWhenNot)
{
    char Expected[4096];
    ASSERT_NE(getcwd(Expected, sizeof(Expected)), nullptr);
    const std::wstring Directory = Standin::Utf8::ToWide(Expected);
    wchar_t Buffer[4096];
    EXPECT_EQ(GetCurrentDirectoryW(ARRAYSIZE(Buffer), Buffer), Directory.size());
    EXPECT_EQ(std::wstring(Buffer), Directory);
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), Directory.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(Directory.size()), Buffer), Directory.size() + 1);
}
