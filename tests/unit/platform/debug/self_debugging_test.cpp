// A program that starts a copy of itself to debug it, as the tool's "-Debug" does: the
// copy attaches to its parent, tells it through an inherited event, and receives its
// debug strings until it detaches.
#include "../kernel/started_child.h"
#include "../temporary_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
    constexpr wchar_t Farewell[] = L"the launcher says goodbye";

    // The debugger copy: its arguments are the parent's process id and the event's value.
    // It writes the debug strings it receives to its standard output, and detaches after
    // the farewell. Any failure is its exit code.
    int DebugParent(const std::vector<std::string>& Arguments)
    {
        if (Arguments.size() != 2)
            return 10;
        const DWORD Parent = DWORD(std::stoul(Arguments[0]));
        if (!DebugActiveProcess(Parent))
            return 11;
        if (!SetEvent(StartedChild::HandleArgument(Arguments[1])))
            return 12;
        HANDLE Process = nullptr;
        for (;;)
        {
            DEBUG_EVENT Event;
            if (!WaitForDebugEventEx(&Event, 60000))
                return 13;
            DWORD Status = DBG_CONTINUE;
            bool Done = false;
            switch (Event.dwDebugEventCode)
            {
            case CREATE_PROCESS_DEBUG_EVENT: Process = Event.u.CreateProcessInfo.hProcess; break;
            case EXCEPTION_DEBUG_EVENT:
                if (Event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    Status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case OUTPUT_DEBUG_STRING_EVENT:
            {
                const OUTPUT_DEBUG_STRING_INFO& String = Event.u.DebugString;
                std::u16string Text(String.nDebugStringLength, u'\0');
                SIZE_T Read = 0;
                if (!String.fUnicode || !ReadProcessMemory(Process, String.lpDebugStringData, Text.data(), Text.size() * 2, &Read))
                    return 14;
                Text.resize(Read / 2 - 1);
                const std::wstring Wide(Text.begin(), Text.end());
                StartedChild::WriteLine(Standin::Utf8::FromWide(Wide));
                Done = Wide == Farewell;
                break;
            }
            case EXIT_PROCESS_DEBUG_EVENT: return 15;
            default: break;
            }
            if (!ContinueDebugEvent(Event.dwProcessId, Event.dwThreadId, Status))
                return 16;
            if (Done)
                return DebugActiveProcessStop(Parent) ? 0 : 17;
        }
    }

    const bool g_DebuggerCopy = StartedChild::RunAs("-DebugParent", DebugParent);
} // namespace

TEST(SelfDebugging, ACopyOfTheProgramDebugsItsLauncher)
{
    ASSERT_FALSE(IsDebuggerPresent());
    SECURITY_ATTRIBUTES Inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE Attached = CreateEventW(&Inheritable, TRUE, FALSE, nullptr);
    const TestSupport::TemporaryFile Path("self-debugging.txt");
    const HANDLE Output = CreateFileW(Path.WidePath(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(Output, INVALID_HANDLE_VALUE);

    // As a launcher starts its debugger copy: the parent's process id and the event's value.
    const std::wstring CommandLine = L"\"" + StartedChild::ExecutablePath() + L"\" -DebugParent " + std::to_wstring(GetCurrentProcessId()) +
                                     L" " + std::to_wstring(reinterpret_cast<uintptr_t>(Attached));
    PROCESS_INFORMATION Debugger = {};
    ASSERT_TRUE(StartedChild::StartCopy(CommandLine, true, Output, Debugger)) << "error " << GetLastError();
    CloseHandle(Debugger.hThread);
    const HANDLE Either[] = {Debugger.hProcess, Attached};
    EXPECT_EQ(WaitForMultipleObjects(2, Either, FALSE, 60000), WAIT_OBJECT_0 + 1) << "the copy attached";

    EXPECT_TRUE(IsDebuggerPresent());
    OutputDebugStringW(L"a trace line\n");
    OutputDebugStringW(Farewell);

    EXPECT_EQ(WaitForSingleObject(Debugger.hProcess, 60000), WAIT_OBJECT_0);
    DWORD ExitCode = 99;
    EXPECT_TRUE(GetExitCodeProcess(Debugger.hProcess, &ExitCode));
    EXPECT_EQ(ExitCode, 0u) << "the debugger copy's step that failed";
    EXPECT_FALSE(IsDebuggerPresent()) << "the copy detached";
    CloseHandle(Debugger.hProcess);
    CloseHandle(Attached);
    CloseHandle(Output);

    std::ifstream File(Path.Path());
    const std::string Received(std::istreambuf_iterator<char>(File), {});
    EXPECT_EQ(Received, "a trace line\n\nthe launcher says goodbye\n");
}
