// OutputDebugStringW and OutputDebugStringA as a test sees them through the in-process
// capture, and as a listener of the user's channel sees them.
#include "kernel/debug_output/channel.h"
#include "kernel/debug_output/utf8.h"

#include <standin/testing/debug_output.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Standin::Testing::DebugOutputCapture;

// Each call is one entry, whatever its text: a missing line end is not added, and an empty string
// still counts.
TEST(OutputDebugString, CaptureTakesWideAndNarrowStringsAsWritten)
{
    DebugOutputCapture Capture;
    OutputDebugStringW(L"wide line\n");
    OutputDebugStringA("narrow line\n");
    OutputDebugStringW(L"no line end");
    OutputDebugStringW(L"");
    EXPECT_EQ(Capture.TakeLines(), (std::vector<std::wstring>{L"wide line\n", L"narrow line\n", L"no line end", L""}));
    EXPECT_TRUE(Capture.TakeLines().empty()) << "a take leaves nothing behind";
}

TEST(OutputDebugString, NarrowStringsAreUtf8)
{
    struct Case
    {
        const char* Name;
        const char* Narrow;
        std::wstring Wide;
    };
    // The malformed cases fix how many U+FFFD come out. In E6 97 the second byte is a valid
    // continuation, so the pair gives one. C0 can start nothing and A0 may not follow ED, so there
    // each byte gives its own: two and three. The split literal before "e" keeps that letter from
    // being read as another hexadecimal digit.
    const Case Cases[] = {
        {"Latin-1 letters", "Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
        {"a character beyond the basic plane", "party \xF0\x9F\x8E\x89", L"party \U0001F389"},
        {"a lone continuation byte", "a\x80z", L"a\uFFFDz"},
        {"a sequence cut short", "a\xE6\x97z", L"a\uFFFDz"},
        {"an overlong form", "a\xC0\xAFz", L"a\uFFFD\uFFFDz"},
        {"an encoded surrogate", "a\xED\xA0\x80z", L"a\uFFFD\uFFFD\uFFFDz"},
    };
    DebugOutputCapture Capture;
    for (const Case& Each : Cases)
    {
        OutputDebugStringA(Each.Narrow);
        const std::vector<std::wstring> Lines = Capture.TakeLines();
        // Asserted before Lines[0] is read, since an empty result would make that access invalid.
        ASSERT_EQ(Lines.size(), 1u) << Each.Name;
        EXPECT_EQ(Lines[0], Each.Wide) << Each.Name;
    }
}

TEST(OutputDebugString, StringsFromManyThreadsArriveWholeAndInOrderPerThread)
{
    constexpr int Threads = 8;
    constexpr int StringsPerThread = 300;
    DebugOutputCapture Capture;
    std::vector<std::thread> Writers;
    for (int Thread = 0; Thread < Threads; ++Thread)
        Writers.emplace_back([Thread] {
            for (int Index = 0; Index < StringsPerThread; ++Index)
            {
                // The filler makes damage visible: its letter runs from a to h by thread, and its
                // length from 40 to 89 by index. String 57 of thread 2 ends in 40 + 7 = 47 letters
                // c.
                const std::wstring Text = L"thread " + std::to_wstring(Thread) + L" string " + std::to_wstring(Index) +
                                          L" " + std::wstring(40 + Index % 50, L'a' + Thread) + L"\n";
                // Alternating the two functions within one thread checks that wide and narrow
                // strings share one order.
                if (Index % 2)
                    OutputDebugStringW(Text.c_str());
                else
                    OutputDebugStringA(Standin::Utf8::FromWide(Text).c_str());
            }
        });
    for (std::thread& Writer : Writers)
        Writer.join();

    const std::vector<std::wstring> Lines = Capture.TakeLines();
    ASSERT_EQ(Lines.size(), size_t(Threads * StringsPerThread));
    // Next holds the index due from each thread. Only the order within a thread is checked, as
    // nothing orders the threads among themselves.
    std::vector<int> Next(Threads, 0);
    for (const std::wstring& Line : Lines)
    {
        int Thread = -1, Index = -1;
        ASSERT_EQ(swscanf(Line.c_str(), L"thread %d string %d ", &Thread, &Index), 2) << "a string was cut or mixed";
        ASSERT_TRUE(Thread >= 0 && Thread < Threads);
        const std::wstring Expected = L"thread " + std::to_wstring(Thread) + L" string " + std::to_wstring(Index) + L" " +
                                      std::wstring(40 + Index % 50, L'a' + Thread) + L"\n";
        EXPECT_EQ(Line, Expected) << "a string was cut or mixed with another";
        EXPECT_EQ(Index, Next[Thread]) << "thread " << Thread << "'s strings are out of order";
        // Continuing from the index just seen, and not from a plain count, reports a single gap
        // once instead of at every later string.
        Next[Thread] = Index + 1;
    }
}

TEST(OutputDebugString, WaitForLinesSeesStringsOfAnotherThread)
{
    DebugOutputCapture Capture;
    std::thread Writer([] {
        for (int Index = 0; Index < 3; ++Index)
            OutputDebugStringW(L"from the worker\n");
    });
    // The wait may end before the worker has returned, so the thread is still joined. Waiting
    // takes nothing: the three strings are there for TakeLines afterwards.
    EXPECT_TRUE(Capture.WaitForLines(3, std::chrono::seconds(30)));
    Writer.join();
    EXPECT_EQ(Capture.TakeLines().size(), 3u);
}

TEST(OutputDebugString, OneCaptureAtATime)
{
    DebugOutputCapture Capture;
    // The first capture must still be alive here, because the refusal depends on it.
    EXPECT_THROW(DebugOutputCapture Second, std::logic_error);
}

TEST(OutputDebugString, NothingListeningTakesAnyStringAndKeepsNothing)
{
    const std::wstring Long(100000, L'x');
    // These calls have no result to check; getting past them is the test. They cover null
    // pointers, long strings and a wide string that has no valid UTF-8 form.
    OutputDebugStringW(nullptr);
    OutputDebugStringA(nullptr);
    OutputDebugStringW(Long.c_str());
    OutputDebugStringA(std::string(100000, 'y').c_str());
    OutputDebugStringW(L"\xD800 lone surrogate");

    DebugOutputCapture Capture;
    EXPECT_TRUE(Capture.TakeLines().empty()) << "strings written before the capture started are not kept";
}

// A listener of the user's channel sees this process's strings, converted to UTF-8.
TEST(OutputDebugString, ListenedChannelReceivesTheStrings)
{
    // The channel belongs to the user and not to this test, so opening it can fail for reasons
    // outside the process.
    Standin::DebugOutput::Channel* Channel = Standin::DebugOutput::DefaultChannel();
    ASSERT_NE(Channel, nullptr) << "the user's debug-output channel cannot be opened";
    // The listener is made before the strings are written, so that they find someone listening.
    Standin::DebugOutput::Listener Listener(*Channel);
    const std::string Marker = "marker " + std::to_string(getpid());
    OutputDebugStringW(Standin::Utf8::ToWide(Marker + " wide \u00E9\n").c_str());
    OutputDebugStringA((Marker + " narrow\n").c_str());

    // Other processes of the user may write meanwhile; only this process's strings count.
    std::vector<Standin::DebugOutput::DebugString> Mine;
    // The loop ends with two strings of this process, or when Read returns false. Strings of other
    // processes are dropped and do not count towards the two.
    Standin::DebugOutput::DebugString String;
    while (Mine.size() < 2 && Listener.Read(String, 30000))
        if (String.ProcessId == static_cast<uint32_t>(getpid()))
            Mine.push_back(String);
    ASSERT_EQ(Mine.size(), 2u);
    EXPECT_EQ(Mine[0].Text, Marker + " wide \u00E9\n");
    EXPECT_TRUE(Mine[0].Wide);
    EXPECT_EQ(Mine[1].Text, Marker + " narrow\n");
    EXPECT_FALSE(Mine[1].Wide);
    // The calls were made on this thread, so the recorded thread id must be the kernel's id for
    // it.
    EXPECT_EQ(Mine[0].ThreadId, static_cast<uint32_t>(gettid()));
}
