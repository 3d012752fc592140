// The console control handler: every control event prints its line and sets the stop event.
#include <Application.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <sstream>

namespace
{
    // A wide stream buffer that handler threads may write while the test waits for lines.
    class LineCollector : public std::wstreambuf
    {
    public:
        bool WaitForLines(size_t Count)
        {
            std::unique_lock Lock(m_Lock);
            return m_Changed.wait_for(Lock, std::chrono::seconds(10), [&] { return m_Lines.size() >= Count; });
        }
        std::vector<std::wstring> Lines()
        {
            std::lock_guard Lock(m_Lock);
            return m_Lines;
        }

    protected:
        int_type overflow(int_type Character) override
        {
            std::lock_guard Lock(m_Lock);
            if (Character == L'\n')
            {
                m_Lines.push_back(m_Line);
                m_Line.clear();
                m_Changed.notify_all();
            }
            else if (Character != traits_type::eof())
                m_Line += traits_type::to_char_type(Character);
            return Character;
        }

    private:
        std::mutex m_Lock;
        std::condition_variable m_Changed;
        std::wstring m_Line;
        std::vector<std::wstring> m_Lines;
    };
} // namespace

TEST(ApplicationConsoleControl, EveryControlEventPrintsItsLineAndSetsTheStopEvent)
{
    // The handler stays registered for the rest of the process, so the application does too.
    static Application Tool({L"Corvisto"});
    LineCollector Collector;
    std::wstreambuf* const Console = std::wcout.rdbuf(&Collector);
    Tool.Run().get(); // no target: registers the handler and prints the syntax text
    const size_t SyntaxLines = Collector.Lines().size();
    ASSERT_GT(SyntaxLines, 0u);
    EXPECT_EQ(WaitForSingleObject(Tool.m_StopEvent.get(), 0), WAIT_TIMEOUT);

    raise(SIGQUIT);
    ASSERT_EQ(WaitForSingleObject(Tool.m_StopEvent.get(), 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(Collector.WaitForLines(SyntaxLines + 1));
    raise(SIGQUIT);
    ASSERT_TRUE(Collector.WaitForLines(SyntaxLines + 2)) << "a second Control-Break prints a second line";
    raise(SIGINT);
    ASSERT_TRUE(Collector.WaitForLines(SyntaxLines + 3));
    std::wcout.rdbuf(Console);

    const std::vector<std::wstring> Lines = Collector.Lines();
    EXPECT_EQ(std::vector<std::wstring>(Lines.begin() + SyntaxLines, Lines.end()),
              (std::vector<std::wstring>{L"Stopping: CTRL_BREAK_EVENT", L"Stopping: CTRL_BREAK_EVENT", L"Stopping: CTRL_C_EVENT"}));
    EXPECT_EQ(WaitForSingleObject(Tool.m_StopEvent.get(), 0), WAIT_OBJECT_0) << "the stop request stands";
}

TEST(ApplicationConsoleControl, UnknownControlTypeIsNamedByItsNumber)
{
    static Application Tool({L"Corvisto"});
    g_Application = &Tool;
    std::wostringstream Output;
    std::wstreambuf* const Console = std::wcout.rdbuf(Output.rdbuf());
    EXPECT_TRUE(Application::InternalHandlerRoutine(3));
    std::wcout.rdbuf(Console);
    EXPECT_EQ(Output.str(), L"Stopping: 0x3\n");
    EXPECT_EQ(WaitForSingleObject(Tool.m_StopEvent.get(), 0), WAIT_OBJECT_0);
}
