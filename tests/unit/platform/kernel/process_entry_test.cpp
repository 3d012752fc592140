// The stand-in's process entry: exit status, arguments and console output, seen from
// outside through a small program with its own wmain.
#include "kernel/process_entry/wide_stdio_buffer.h"

#include <windows.h>
#include <standin/process_entry.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace
{
    // ExitStatus stays -1 when the pipe or the spawn fails or a signal ends the child. A normal
    // exit gives 0 to 255, so -1 cannot be mistaken for one.
    struct ProbeRun
    {
        int ExitStatus = -1;
        std::string Output;
    };

#ifdef ENTRY_PROBE_EXECUTABLE
    // Runs the probe with exactly these arguments after its path and collects its output.
    ProbeRun RunProbe(const std::vector<std::string>& Arguments, char** Environment = environ)
    {
        std::vector<std::string> Line{ENTRY_PROBE_EXECUTABLE};
        Line.insert(Line.end(), Arguments.begin(), Arguments.end());
        std::vector<char*> Pointers;
        // Pointers are taken only once Line has its final size, since growing the vector could
        // move the strings and leave the pointers dangling. The nullptr pushed afterwards ends the
        // list, as argv requires.
        for (std::string& Argument : Line)
            Pointers.push_back(Argument.data());
        Pointers.push_back(nullptr);

        ProbeRun Run;
        int Pipe[2];
        if (pipe(Pipe) != 0)
            return Run;
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
        pid_t Child = -1;
        const int Spawned = posix_spawn(&Child, ENTRY_PROBE_EXECUTABLE, &Actions, nullptr, Pointers.data(), Environment);
        posix_spawn_file_actions_destroy(&Actions);
        // The parent must drop its own write end before it reads: read returns 0 only when no
        // writer is left, so the loop below would otherwise never end. After a failed spawn this
        // also makes the first read return 0.
        close(Pipe[1]);
        char Chunk[4096];
        // Reading to the end of file before waitpid keeps the child from blocking on a full pipe
        // while the parent waits for its exit.
        for (ssize_t Count; (Count = read(Pipe[0], Chunk, sizeof(Chunk))) > 0;)
            Run.Output.append(Chunk, static_cast<size_t>(Count));
        close(Pipe[0]);
        int Status = 0;
        if (Spawned == 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status))
            Run.ExitStatus = WEXITSTATUS(Status);
        return Run;
    }

    // Gives two lowercase digits per byte, so a newline inside an argument becomes 0a and cannot
    // be taken for a line end in the probe's output.
    std::string Hex(const std::string& Bytes)
    {
        std::string Text;
        char Digits[3];
        for (const char Byte : Bytes)
        {
            // Without the cast a negative char would be widened with its sign: byte C3 would
            // format as ffffffc3, and the three-byte buffer would keep only ff.
            std::snprintf(Digits, sizeof(Digits), "%02x", static_cast<unsigned char>(Byte));
            Text += Digits;
        }
        return Text;
    }
#endif
} // namespace

TEST(ExitStatus, AFailureNeverExitsZero)
{
    struct Case
    {
        int Result;
        int Status;
    };
    // The low byte of the result becomes the status: 0x80070057 gives 0x57 and -1 gives 255. Where
    // a nonzero result has a low byte of 0, as 256 (0x100) does, the status is 1 instead.
    const Case Cases[] = {
        {0, 0},
        {int(0x80070057), 0x57},
        {int(0x800704C7), 0xC7},
        {int(0x80FF0100), 1}, // the low byte is 0
        {5, 5},
        {256, 1},
        {-1, 255},
    };
    for (const Case& Case : Cases)
        EXPECT_EQ(Standin::ExitStatusFromResult(Case.Result), Case.Status) << std::hex << "result 0x" << Case.Result;
}

namespace
{
    // A FILE over memory, for a buffer to write into.
    class MemoryFile
    {
    public:
        // open_memstream keeps the addresses of m_Data and m_Size and stores the buffer and its
        // length there at a flush or close. Both members are declared before m_File, so their
        // initialisers have already run.
        MemoryFile() : m_File(open_memstream(&m_Data, &m_Size)) {}
        ~MemoryFile()
        {
            if (m_File)
                std::fclose(m_File);
            std::free(m_Data);
        }
        MemoryFile(const MemoryFile&) = delete;
        MemoryFile& operator=(const MemoryFile&) = delete;

        FILE* Get() const { return m_File; }

        // Closes the file and gives everything written to it.
        std::string Contents()
        {
            // m_Data and m_Size are only up to date after a flush or close, so the file is closed
            // before they are read. The null m_File keeps the destructor from closing it a second
            // time.
            if (m_File)
                std::fclose(m_File);
            m_File = nullptr;
            return std::string(m_Data, m_Size);
        }

    private:
        char* m_Data = nullptr;
        size_t m_Size = 0;
        FILE* m_File;
    };
} // namespace

TEST(WideStdioBuffer, WideAndNarrowWritesToOneFileKeepTheirOrder)
{
    MemoryFile File;
    ASSERT_NE(File.Get(), nullptr);
    {
        // The inner scope destroys the buffer before Contents closes the FILE it writes to.
        Standin::WideStdioBuffer Buffer(File.Get());
        std::wostream Stream(&Buffer);
        Stream.imbue(std::locale("C.UTF-8"));
        std::fputs("narrow ", File.Get());
        // No flush separates the writes: this text has to reach the FILE before the next fputs, or
        // "again " would come out ahead of it. U+00E9 becomes the bytes C3 A9 and U+20AC becomes
        // E2 82 AC.
        Stream << L"\u00E9\u20AC ";
        std::fputs("again ", File.Get());
        Stream << 42 << L'\n';
        EXPECT_TRUE(Stream.good());
    }
    EXPECT_EQ(File.Contents(), "narrow \xC3\xA9\xE2\x82\xAC again 42\n");
}

TEST(WideStdioBuffer, WritesFromSeveralThreadsStayWhole)
{
    MemoryFile File;
    ASSERT_NE(File.Get(), nullptr);
    // Each line is longer than one conversion chunk, so it takes several writes to stdio.
    constexpr int LinesPerThread = 200;
    const std::wstring Lines[2] = {std::wstring(600, L'\u00E9') + L"\n", std::wstring(600, L'b') + L"\n"};
    {
        Standin::WideStdioBuffer Buffer(File.Get());
        Buffer.pubimbue(std::locale("C.UTF-8"));
        std::vector<std::thread> Writers;
        // Both threads call sputn on the one shared buffer without a lock in the test, so keeping
        // a line whole is up to the buffer. The joins below let Buffer and Lines outlive the
        // threads.
        for (const std::wstring& Line : Lines)
            Writers.emplace_back([&Buffer, &Line] {
                for (int Index = 0; Index < LinesPerThread; ++Index)
                    Buffer.sputn(Line.data(), static_cast<std::streamsize>(Line.size()));
            });
        for (std::thread& Writer : Writers)
            Writer.join();
    }
    const std::string Output = File.Contents();
    std::string FirstLine;
    for (int Index = 0; Index < 600; ++Index)
        FirstLine += "\xC3\xA9";
    const std::string SecondLine(600, 'b');
    size_t Counts[2] = {0, 0};
    // Splits the output at newlines and requires each piece to be one of the two complete lines; a
    // mixture would match neither. The counts afterwards show that none of the 200 lines of each
    // thread was lost.
    for (size_t Start = 0; Start < Output.size();)
    {
        const size_t End = Output.find('\n', Start);
        ASSERT_NE(End, std::string::npos);
        const std::string Line = Output.substr(Start, End - Start);
        ASSERT_TRUE(Line == FirstLine || Line == SecondLine) << "a line was split by another thread's write at byte " << Start;
        ++Counts[Line == FirstLine ? 0 : 1];
        Start = End + 1;
    }
    EXPECT_EQ(Counts[0], size_t(LinesPerThread));
    EXPECT_EQ(Counts[1], size_t(LinesPerThread));
}

TEST(WideStdioBuffer, TheCLocaleRefusesNonAsciiText)
{
    MemoryFile File;
    ASSERT_NE(File.Get(), nullptr);
    {
        Standin::WideStdioBuffer Buffer(File.Get());
        std::wostream Stream(&Buffer);
        // Nothing is imbued here, so the stream uses the global locale, which is the C locale
        // unless a program sets another. The characters ahead of the euro sign are still written.
        Stream << L"ok \u20AC";
        EXPECT_TRUE(Stream.bad()) << "the euro sign has no form in the C locale";
    }
    EXPECT_EQ(File.Contents(), "ok ");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // sanitizers bring their own allocator
// A large block freed must not move the line: each later one, on any thread, still gets a
// mapping of its own and gives it back at free, where glibc's default would keep it in the
// allocating thread's heap from the second one on.
TEST(ProcessEntry, LargeBlocksGoBackToTheSystemWhenFreed)
{
    ASSERT_TRUE(Standin::ReturnLargeBlocksAtFree());
    struct Case
    {
        size_t Bytes;
        bool Mapped;
    };
    // The largest size comes first: freeing a mapped block can raise glibc's mapping threshold to
    // that block's size, which would move the next two sizes, both smaller, into the heap. The
    // half-size block checks the other side, where no mapping is expected.
    const Case Cases[] = {
        {Standin::LargeBlockBytes * 8, true},
        {Standin::LargeBlockBytes, true},
        {Standin::LargeBlockBytes * 3, true},
        {Standin::LargeBlockBytes / 2, false},
    };
    for (const Case& Each : Cases)
        for (int Round = 0; Round < 3; ++Round)
            std::thread([&] {
                SCOPED_TRACE(testing::Message() << Each.Bytes << " bytes, round " << Round);
                // hblks counts the mapped blocks of the whole process, so each thread is joined
                // before the next one starts.
                const size_t Before = mallinfo2().hblks;
                void* const Block = std::malloc(Each.Bytes);
                ASSERT_NE(Block, nullptr);
                // The volatile write keeps the compiler from dropping the malloc and free as an
                // unused pair.
                static_cast<volatile char*>(Block)[Each.Bytes - 1] = 1;
                EXPECT_EQ(mallinfo2().hblks, Before + (Each.Mapped ? 1 : 0));
                std::free(Block);
                EXPECT_EQ(mallinfo2().hblks, Before) << "a freed block goes back at once";
            }).join();
}
#endif

#ifdef ENTRY_PROBE_EXECUTABLE
TEST(ProcessEntry, ExitStatusComesFromTheResultOfWmain)
{
    struct Case
    {
        const char* Result;
        int Status;
    };
    const Case Cases[] = {
        {"0", 0}, {"0x80070057", 0x57}, {"0x80FF0100", 1}, {"5", 5}, {"256", 1}, {"0x8007023E", 0x3E},
    };
    // The status is seen through waitpid here, which passes on only eight bits: a 256 handed to
    // exit unchanged would arrive as 0. 0x8007023E arrives as 0x3E.
    for (const Case& Case : Cases)
        EXPECT_EQ(RunProbe({"exit", Case.Result}).ExitStatus, Case.Status) << "wmain returned " << Case.Result;
}

TEST(ProcessEntry, ArgumentsReachWmainAndTheCommandLineUnchanged)
{
    const std::vector<std::string> Arguments = {"arguments",
                                                "plain",
                                                "",
                                                "two words",
                                                "quote\"inside",
                                                "back\\slash",
                                                "trailing\\",
                                                "\\\"",
                                                "tab\tand\nnewline",
                                                "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
                                                "-Process:x"};
    // The probe's path comes first, as argument 0. The empty argument gives an empty line.
    std::string Expected = Hex(ENTRY_PROBE_EXECUTABLE) + "\n";
    for (const std::string& Argument : Arguments)
        Expected += Hex(Argument) + "\n";
    const ProbeRun Run = RunProbe(Arguments);
    ASSERT_EQ(Run.ExitStatus, 0);
    EXPECT_EQ(Run.Output, Expected + "--\n" + Expected) << "first as wmain got them, then as CommandLineToArgvW splits GetCommandLineW";
}

TEST(ProcessEntry, NarrowAndWideConsoleOutputComeOutAsUtf8InOrder)
{
    const ProbeRun Run = RunProbe({"console"});
    EXPECT_EQ(Run.ExitStatus, 0);
    // The last text has no newline and stdout is a pipe, which stdio buffers fully by default, so
    // the text arrives only if it is flushed by the time the process ends.
    EXPECT_EQ(Run.Output, "plain before imbue\n"
                          "C locale refused the euro sign\n"
                          "Warning, narrow \xC3\xA9\n"
                          "wide \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"
                          "n1 w1 n2 w2 \xC3\xBC\n"
                          "last line, no end of line");
}

namespace
{
    // This process's environment without the variables that place the locale directory,
    // plus Extra.
    class ProbeEnvironment
    {
    public:
        explicit ProbeEnvironment(const std::vector<std::string>& Extra)
        {
            for (char** Each = environ; *Each; ++Each)
            {
                const std::string Entry = *Each;
                // rfind with position 0 tests only the start of the entry, and the "=" spares
                // longer names with the same beginning. Dropping the inherited values leaves those
                // in Extra as the only definitions.
                if (Entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && Entry.rfind("TMPDIR=", 0) != 0 && Entry.rfind("LOCPATH=", 0) != 0)
                    m_Entries.push_back(Entry);
            }
            m_Entries.insert(m_Entries.end(), Extra.begin(), Extra.end());
            // The addresses are taken after the last insertion, as in RunProbe. They point into
            // m_Entries, so what Get returns is valid only while this object lives.
            for (std::string& Entry : m_Entries)
                m_Pointers.push_back(Entry.data());
            m_Pointers.push_back(nullptr);
        }
        char** Get() { return m_Pointers.data(); }

    private:
        std::vector<std::string> m_Entries;
        std::vector<char*> m_Pointers;
    };

    std::set<std::string> Entries(const std::string& Directory)
    {
        std::set<std::string> Names;
        for (const auto& Entry : std::filesystem::directory_iterator(Directory))
            Names.insert(Entry.path().filename().string());
        return Names;
    }
} // namespace

TEST(ProcessEntry, TheUtf8LocaleNeedsNoNameThatOthersCanTakeFirst)
{
    std::string Template = testing::TempDir() + "entry-locale-XXXXXX";
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    const std::string Root = Template;
    const std::string Shared = Root + "/tmp";    // stands for /tmp, where anybody creates names
    const std::string Runtime = Root + "/run";   // a runtime directory of the user's
    const std::string Elsewhere = Root + "/away"; // where planted links point
    for (const std::string& Each : {Shared, Runtime, Elsewhere})
        ASSERT_EQ(mkdir(Each.c_str(), 0700), 0);
    // chmod sets the mode because the umask cuts down the one given to mkdir; 01777 includes the
    // sticky bit that /tmp has.
    chmod(Shared.c_str(), 01777);
    // The names an earlier version used, taken first: another user's directory, a link.
    const std::string Predictable = Shared + "/standin-locale-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(Predictable.c_str(), 0777), 0);
    chmod(Predictable.c_str(), 0777);
    // Only a privileged process can give the directory to another user. Run by anyone else, the
    // test keeps it as its own, open to all.
    if (geteuid() == 0)
        (void)!chown(Predictable.c_str(), 65534, 65534);
    ASSERT_EQ(symlink(Elsewhere.c_str(), (Shared + "/standin-locale").c_str()), 0);
    const std::set<std::string> Planted = Entries(Shared);

    const std::string Expected = "plain before imbue\n"
                                 "C locale refused the euro sign\n"
                                 "Warning, narrow \xC3\xA9\n"
                                 "wide \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"
                                 "n1 w1 n2 w2 \xC3\xBC\n"
                                 "last line, no end of line";
    struct Case
    {
        const char* Name;
        std::function<void()> Prepare;
        std::vector<std::string> Environment;
        bool KeepsRuntimeDirectory;
    };
    // The cases share Runtime and depend on this order. It starts as 0700 from mkdir, so in the
    // second case only the link stands in the way; the third opens it to 0755 and the fourth
    // closes it again. Only the fourth may leave a locale directory behind.
    const Case Cases[] = {
        {"no runtime directory", [] {}, {"TMPDIR=" + Shared}, false},
        {"a runtime directory whose locale name is a planted link",
         [&] { (void)!symlink(Elsewhere.c_str(), (Runtime + "/standin-locale").c_str()); },
         {"TMPDIR=" + Shared, "XDG_RUNTIME_DIR=" + Runtime}, false},
        {"a runtime directory open to others", [&] { chmod(Runtime.c_str(), 0755); }, {"TMPDIR=" + Shared, "XDG_RUNTIME_DIR=" + Runtime},
         false},
        {"the user's private runtime directory", [&] { chmod(Runtime.c_str(), 0700); }, {"TMPDIR=" + Shared, "XDG_RUNTIME_DIR=" + Runtime},
         true},
    };
    for (const Case& Each : Cases)
    {
        SCOPED_TRACE(Each.Name);
        // This removes the link planted by the case before, not its target, and does nothing when
        // the name is absent.
        std::filesystem::remove(Runtime + "/standin-locale");
        Each.Prepare();
        ProbeEnvironment Environment(Each.Environment);
        const ProbeRun Run = RunProbe({"console"}, Environment.Get());
        EXPECT_EQ(Run.ExitStatus, 0);
        EXPECT_EQ(Run.Output, Expected);
        EXPECT_EQ(Entries(Shared), Planted) << "nothing is left in the shared directory, and nothing planted is used";
        EXPECT_TRUE(Entries(Elsewhere).empty()) << "nothing is made where a planted link points";
        struct stat Status;
        // lstat looks at the name itself, so the link of the second case does not count as a
        // directory although it points at one.
        const bool Kept = lstat((Runtime + "/standin-locale").c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
        EXPECT_EQ(Kept, Each.KeepsRuntimeDirectory);
        if (Kept)
            EXPECT_EQ(Status.st_mode & 0777, 0700u);
    }
    std::filesystem::remove_all(Root);
}
#endif
