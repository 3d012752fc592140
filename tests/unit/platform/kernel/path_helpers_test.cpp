// The path helpers, with '/' as the separator and '\' accepted too.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>

TEST(PathHelpers, FileNameIsTheLastComponent)
{
    struct Case
    {
        const wchar_t* Path;
        const wchar_t* FileName;
    };
    const Case Cases[] = {
        {L"/home/user/build/Corvisto", L"Corvisto"},
        {L"Corvisto", L"Corvisto"},
        {L"/dir/sub/", L"sub/"},
        {L"/", L"/"},
        {L"", L""},
        {LR"(C:\Windows\System32\dbghelp.dll)", L"dbghelp.dll"},
        {L"mixed\\and/seps", L"seps"},
    };
    for (const Case& Case : Cases)
    {
        const LPCWSTR Found = PathFindFileNameW(Case.Path);
        EXPECT_STREQ(Found, Case.FileName) << "path \"" << Case.Path << "\"";
        EXPECT_GE(Found, Case.Path) << "the result points into the path";
    }
}

TEST(PathHelpers, ExtensionIsTheLastDotOfTheLastComponent)
{
    struct Case
    {
        const wchar_t* Path;
        const wchar_t* Extension;
    };
    const Case Cases[] = {
        {L"/dir/Window-0x00000042.png", L".png"}, {L"/dir.d/name", L""},     {L"/dir/archive.tar.gz", L".gz"},
        {L"/dir/.hidden", L".hidden"},            {L"/dir/name.with blank", L""}, {L"my file.txt", L".txt"},
    };
    for (const Case& Case : Cases)
        EXPECT_STREQ(PathFindExtensionW(Case.Path), Case.Extension) << "path \"" << Case.Path << "\"";
}

TEST(PathHelpers, RenamingTheExtensionReplacesOrAppends)
{
    struct Case
    {
        const wchar_t* Path;
        const wchar_t* Renamed;
    };
    const Case Cases[] = {
        {L"/out/Monitor-0x00010001", L"/out/Monitor-0x00010001.png"},
        {L"/out.d/Process-000123-Window-0x00000042", L"/out.d/Process-000123-Window-0x00000042.png"},
        {L"/out/frame.bmp", L"/out/frame.png"},
    };
    for (const Case& Case : Cases)
    {
        wchar_t Buffer[MAX_PATH];
        wcscpy_s(Buffer, MAX_PATH, Case.Path);
        EXPECT_TRUE(PathRenameExtensionW(Buffer, L".png"));
        EXPECT_STREQ(Buffer, Case.Renamed);
    }
    wchar_t Long[MAX_PATH];
    const std::wstring Name(MAX_PATH - 3, L'a');
    wcscpy_s(Long, MAX_PATH, Name.c_str());
    EXPECT_FALSE(PathRenameExtensionW(Long, L".png")) << "the result would not fit MAX_PATH";
    EXPECT_EQ(std::wstring(Long), Name) << "a refused rename changes nothing";
}

TEST(PathHelpers, RemovingTheFileSpecKeepsTheDirectory)
{
    struct Case
    {
        const wchar_t* Path;
        BOOL Removed;
        const wchar_t* Result;
    };
    const Case Cases[] = {
        {L"/home/user/build/Corvisto", TRUE, L"/home/user/build"},
        {L"/Corvisto", TRUE, L"/"},
        {L"/", FALSE, L"/"},
        {L"Corvisto", TRUE, L""},
        {L"", FALSE, L""},
        {L"/dir/sub/", TRUE, L"/dir/sub"},
        {LR"(C:\dir\file.exe)", TRUE, LR"(C:\dir)"},
    };
    for (const Case& Case : Cases)
    {
        wchar_t Buffer[MAX_PATH];
        wcscpy_s(Buffer, MAX_PATH, Case.Path);
        EXPECT_EQ(PathRemoveFileSpecW(Buffer), Case.Removed) << "path \"" << Case.Path << "\"";
        EXPECT_STREQ(Buffer, Case.Result) << "path \"" << Case.Path << "\"";
    }
}

TEST(PathHelpers, CombiningJoinsAndResolvesDots)
{
    struct Case
    {
        const wchar_t* Directory;
        const wchar_t* File;
        const wchar_t* Combined;
    };
    const Case Cases[] = {
        {L"/home/user/build", L"Monitor-0x00010001", L"/home/user/build/Monitor-0x00010001"},
        {L"/home/user/build/", L"name", L"/home/user/build/name"},
        {L"/a/b", L"/abs/file", L"/abs/file"},
        {L"/name_1/./name_2/../name_3", L"x", L"/name_1/name_3/x"},
        {L"/name_1/name_2", L"./name_3/../name_4/..", L"/name_1/name_2"},
        {L"/a", L"../..", L"/"},
        {L"rel", L"..", L"/"}, // nothing left: the root separator, as Windows gives
        {L"/a//b", L"c", L"/a/b/c"},
        {LR"(C:\dir\sub)", LR"(..\file.txt)", LR"(C:\dir\file.txt)"},
        {nullptr, L"only/file", L"only/file"},
        {L"/only/dir", nullptr, L"/only/dir"},
        {L"/dir", L"", L"/dir"},
        {L"/dir/sub/", L"", L"/dir/sub/"},
    };
    for (const Case& Case : Cases)
    {
        wchar_t Buffer[MAX_PATH];
        EXPECT_EQ(PathCombineW(Buffer, Case.Directory, Case.File), Buffer)
            << "directory \"" << (Case.Directory ? Case.Directory : L"(null)") << "\", file \"" << (Case.File ? Case.File : L"(null)") << "\"";
        EXPECT_STREQ(Buffer, Case.Combined);
    }
}

TEST(PathHelpers, CombiningFailsBeyondMaxPath)
{
    wchar_t Buffer[MAX_PATH];
    const std::wstring Directory = L"/" + std::wstring(200, L'd');
    const std::wstring File(57, L'f');
    EXPECT_EQ(PathCombineW(Buffer, Directory.c_str(), File.c_str()), Buffer) << "259 characters fit";
    const std::wstring LongerFile(58, L'f');
    EXPECT_EQ(PathCombineW(Buffer, Directory.c_str(), LongerFile.c_str()), nullptr) << "260 characters do not";
    EXPECT_STREQ(Buffer, L"");
    EXPECT_EQ(PathCombineW(Buffer, nullptr, nullptr), nullptr);

    wchar_t InPlace[MAX_PATH] = L"/dir/sub";
    EXPECT_EQ(PathCombineW(InPlace, InPlace, L"../file"), InPlace) << "the destination may be the directory";
    EXPECT_STREQ(InPlace, L"/dir/file");
}
