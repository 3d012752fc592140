// Module handles, file names and exported functions.
#include "kernel/text/utf8.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{
    std::wstring ResolvedExecutable()
    {
        const std::unique_ptr<char, decltype(&std::free)> Path(realpath("/proc/self/exe", nullptr), &std::free);
        return Standin::Utf8::ToWide(Path ? Path.get() : "");
    }
} // namespace

TEST(ModuleFileName, TheExecutableIsTheResolvedProcSelfExe)
{
    wchar_t Path[4096];
    const DWORD Length = GetModuleFileNameW(nullptr, Path, ARRAYSIZE(Path));
    EXPECT_EQ(std::wstring(Path, Length), ResolvedExecutable());
    wchar_t ByHandle[4096];
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), ByHandle, ARRAYSIZE(ByHandle)), Length);
    EXPECT_STREQ(ByHandle, Path);
}

TEST(ModuleFileName, ATooSmallBufferGetsATruncatedTerminatedName)
{
    const std::wstring Full = ResolvedExecutable();
    ASSERT_GT(Full.size(), 5u);
    wchar_t Buffer[5] = {L'#', L'#', L'#', L'#', L'#'};
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, Buffer, 5), 5u) << "the result is the buffer size";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(Buffer), Full.substr(0, 4));

    const DWORD Exact = static_cast<DWORD>(Full.size() + 1);
    std::wstring Fits(Exact, L'#');
    EXPECT_EQ(GetModuleFileNameW(nullptr, Fits.data(), Exact), Exact - 1) << "the name and its null fit exactly";
}

TEST(ModuleHandles, EachProvidedLibraryHasItsOwnHandle)
{
    const wchar_t* const Names[] = {L"kernel32.dll", L"user32.dll", L"combase.dll", L"dbghelp.dll", L"ntdll.dll"};
    std::vector<HMODULE> Handles;
    for (const wchar_t* Name : Names)
    {
        const HMODULE Handle = GetModuleHandleW(Name);
        ASSERT_NE(Handle, nullptr) << Name;
        EXPECT_NE(Handle, GetModuleHandleW(nullptr)) << Name << " is not the executable";
        for (const HMODULE Other : Handles)
            EXPECT_NE(Handle, Other) << Name;
        Handles.push_back(Handle);

        wchar_t Path[4096];
        const DWORD Length = GetModuleFileNameW(Handle, Path, ARRAYSIZE(Path));
        ASSERT_GT(Length, 0u) << Name;
        struct stat Status{};
        EXPECT_EQ(stat(Standin::Utf8::FromWide(Path).c_str(), &Status), 0) << "the file holding " << Name << " exists";
    }
}

TEST(ModuleHandles, NamesFollowWindowsRules)
{
    const HMODULE User32 = GetModuleHandleW(L"user32.dll");
    for (const wchar_t* Name : {L"USER32.DLL", L"User32", L"C:\\Windows\\System32\\user32.dll", L"/usr/lib/user32.dll"})
        EXPECT_EQ(GetModuleHandleW(Name), User32) << Name;
    for (const wchar_t* Name : {L"user32.", L"missing.dll", L"user32.exe", L""})
    {
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleW(Name), nullptr) << Name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << Name;
    }
}

TEST(ModuleHandles, LoadingAProvidedLibraryGivesItsHandle)
{
    const HMODULE Loaded = LoadLibraryW(L"dbghelp.dll");
    EXPECT_EQ(Loaded, GetModuleHandleW(L"dbghelp.dll"));
    EXPECT_TRUE(FreeLibrary(Loaded));
    EXPECT_EQ(GetModuleHandleW(L"dbghelp.dll"), Loaded) << "the library is part of the image and stays";
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"d3d9.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    int NotAModule = 0;
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&NotAModule)));
}

TEST(ProcAddress, FindsWhatTheExportTableNamesInItsModule)
{
    const HMODULE User32 = GetModuleHandleW(L"user32.dll");
    const FARPROC Found = GetProcAddress(User32, "SetThreadDpiAwarenessContext");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(reinterpret_cast<void (*)()>(Found), reinterpret_cast<void (*)()>(&SetThreadDpiAwarenessContext));

    struct Case
    {
        HMODULE Module;
        const char* Name;
        DWORD Error;
    };
    int NotAModule = 0;
    const Case Cases[] = {
        {User32, "NoSuchFunction", ERROR_PROC_NOT_FOUND},
        {User32, "setthreaddpiawarenesscontext", ERROR_PROC_NOT_FOUND}, // names compare exactly
        {GetModuleHandleW(L"kernel32.dll"), "SetThreadDpiAwarenessContext", ERROR_PROC_NOT_FOUND},
        {GetModuleHandleW(nullptr), "SetThreadDpiAwarenessContext", ERROR_PROC_NOT_FOUND}, // the executable exports nothing
        {User32, reinterpret_cast<const char*>(static_cast<uintptr_t>(12)), ERROR_PROC_NOT_FOUND}, // an ordinal
        {reinterpret_cast<HMODULE>(&NotAModule), "SetThreadDpiAwarenessContext", ERROR_MOD_NOT_FOUND},
    };
    for (const Case& Case : Cases)
    {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(Case.Module, Case.Name), nullptr);
        EXPECT_EQ(GetLastError(), Case.Error);
    }
}

TEST(DpiAwareness, EachThreadKeepsItsOwnContext)
{
    std::thread([] {
        EXPECT_EQ(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2), DPI_AWARENESS_CONTEXT_UNAWARE)
            << "a thread starts unaware";
        EXPECT_EQ(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        std::thread([] {
            EXPECT_EQ(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE), DPI_AWARENESS_CONTEXT_UNAWARE);
        }).join();
        SetLastError(0);
        EXPECT_EQ(SetThreadDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(INT_PTR(-6))), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_UNAWARE), DPI_AWARENESS_CONTEXT_SYSTEM_AWARE)
            << "a refused value changes nothing";
    }).join();
}
