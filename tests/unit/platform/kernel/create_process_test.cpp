// CreateProcessW as a launcher uses it: the command line split by Windows' rules, the
// standard handles of the start-up information, an inheritable event used by its value in
// the child, and the exit code.
#include "started_child.h"
#include "../temporary_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
    // The child: prints its arguments to its standard output, sets the event whose value
    // it got, and exits with 33 (2 when the event is not usable).
    const bool g_StartedChild = StartedChild::RunAs("-EchoAndSet", [](const std::vector<std::string>& Arguments) {
        // The three arguments are the event's value and two texts. The exit code 3 keeps a wrongly
        // split command line apart from an unusable event (2) and from success (33).
        if (Arguments.size() != 3)
            return 3;
        // The bar between the texts shows where one argument ended and the next began.
        StartedChild::WriteLine("child: " + Arguments[1] + "|" + Arguments[2]);
        return SetEvent(StartedChild::HandleArgument(Arguments[0])) ? 33 : 2;
    });

    struct Started
    {
        PROCESS_INFORMATION Information = {};
        BOOL Result = FALSE;
        DWORD Error = 0;
        // The handles are closed only after a successful start, since a failed one gives none to
        // close. Start fills the object through a reference, so a single owner closes them; a copy
        // would close them twice.
        ~Started()
        {
            if (Result)
            {
                CloseHandle(Information.hThread);
                CloseHandle(Information.hProcess);
            }
        }
    };

    void Start(Started& Out, const std::wstring& CommandLine, bool Inherit, HANDLE Output)
    {
        Out.Result = StartedChild::StartCopy(CommandLine, Inherit, Output, Out.Information);
        // The error has to be read before another call can replace it. It means something only
        // when Result is FALSE.
        Out.Error = GetLastError();
    }

    DWORD ExitCodeOf(HANDLE Process)
    {
        // The wait comes first because the exit code of a process still running is STILL_ACTIVE
        // (259), not its own.
        EXPECT_EQ(WaitForSingleObject(Process, 60000), WAIT_OBJECT_0);
        DWORD Code = 0;
        EXPECT_TRUE(GetExitCodeProcess(Process, &Code));
        return Code;
    }

    std::string Contents(const std::string& Path)
    {
        std::ifstream File(Path);
        // The empty braces make the end iterator. A file that cannot be opened gives an empty
        // string, which then fails the comparison.
        return std::string(std::istreambuf_iterator<char>(File), {});
    }
} // namespace

TEST(CreateProcess, TheChildGetsItsArgumentsOutputAndInheritedEvent)
{
    SECURITY_ATTRIBUTES Inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The event is manual-reset and starts unset. It has to stay set once signalled, because the
    // test waits on it twice; an auto-reset event could be used up by the first wait and make the
    // second time out.
    const HANDLE Event = CreateEventW(&Inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(Event, nullptr);
    const TestSupport::TemporaryFile Path("create-process.txt");
    const HANDLE Output = CreateFileW(Path.WidePath(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(Output, INVALID_HANDLE_VALUE);

    Started Child;
    // Both quoting rules are tried here: the quotes around two words keep them one argument and
    // vanish, while the backslash before a quote makes that quote a plain character, giving
    // quote"d.
    const std::wstring CommandLine = L"\"" + StartedChild::ExecutablePath() + L"\" -EchoAndSet " +
                                     std::to_wstring(reinterpret_cast<uintptr_t>(Event)) + L" \"two words\" quote\\\"d";
    Start(Child, CommandLine, true, Output);
    ASSERT_TRUE(Child.Result) << "error " << Child.Error;
    EXPECT_NE(Child.Information.dwProcessId, 0u);

    // As the launcher waits: for the event or the end of the child.
    const HANDLE Both[] = {Child.Information.hProcess, Event};
    // The result is WAIT_OBJECT_0 for the process or one more for the event, and either may come
    // first. A timeout or a failed wait gives a larger value and fails the check.
    EXPECT_LE(WaitForMultipleObjects(2, Both, FALSE, 60000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(Event, 60000), WAIT_OBJECT_0) << "the child set the event it inherited";
    EXPECT_EQ(ExitCodeOf(Child.Information.hProcess), 33u);
    CloseHandle(Output);
    CloseHandle(Event);
    // The file is read after the child has ended, so its line is complete.
    EXPECT_EQ(Contents(Path.Path()), "child: two words|quote\"d\n");
}

TEST(CreateProcess, WithoutInheritanceTheEventIsNotTheChilds)
{
    SECURITY_ATTRIBUTES Inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE Event = CreateEventW(&Inheritable, TRUE, FALSE, nullptr);
    Started Child;
    Start(Child,
          L"\"" + StartedChild::ExecutablePath() + L"\" -EchoAndSet " + std::to_wstring(reinterpret_cast<uintptr_t>(Event)) + L" a b",
          false, GetStdHandle(STD_OUTPUT_HANDLE));
    ASSERT_TRUE(Child.Result) << "error " << Child.Error;
    // The child got the same number on its command line, but the number alone gives no access:
    // SetEvent fails there and the child exits with 2.
    EXPECT_EQ(ExitCodeOf(Child.Information.hProcess), 2u);
    // A wait of 0 only looks at the state. The child has already ended, so it cannot set the event
    // later.
    EXPECT_EQ(WaitForSingleObject(Event, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(Event);
}

TEST(CreateProcess, AMissingProgramIsNotFound)
{
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof(Startup);
    PROCESS_INFORMATION Information = {};
    // CreateProcessW may write into the command line it is given, so the text must be in a
    // writable buffer and not a literal.
    std::wstring Line = L"\"/nonexistent/Corvisto\" -Debug";
    EXPECT_FALSE(CreateProcessW(L"/nonexistent/Corvisto", Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Information));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}
