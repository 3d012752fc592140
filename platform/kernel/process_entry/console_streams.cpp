#include "wide_stdio_buffer.h"

#include <standin/process_entry.h>

#include <iostream>

namespace
{
    // Installed once for the life of the process. At exit the streams get their original
    // buffers back before the library's own clean-up flushes them.
    class ConsoleStreams
    {
    public:
        ConsoleStreams()
            : m_Output(stdout), m_Error(stderr), m_SavedOutput(Install(std::wcout, m_Output)),
              m_SavedError(Install(std::wcerr, m_Error)), m_SavedLog(Install(std::wclog, m_Error))
        {
        }

        ~ConsoleStreams()
        {
            std::wcout.flush();
            std::wcerr.flush();
            std::wclog.flush();
            std::wcout.rdbuf(m_SavedOutput);
            std::wcerr.rdbuf(m_SavedError);
            std::wclog.rdbuf(m_SavedLog);
        }

        ConsoleStreams(const ConsoleStreams&) = delete;
        ConsoleStreams& operator=(const ConsoleStreams&) = delete;

    private:
        static std::wstreambuf* Install(std::wostream& Stream, Standin::WideStdioBuffer& Buffer)
        {
            Buffer.pubimbue(Stream.getloc());
            return Stream.rdbuf(&Buffer);
        }

        Standin::WideStdioBuffer m_Output;
        Standin::WideStdioBuffer m_Error;
        std::wstreambuf* m_SavedOutput;
        std::wstreambuf* m_SavedError;
        std::wstreambuf* m_SavedLog;
    };
} // namespace

namespace Standin
{
    void InstallConsoleStreams()
    {
        static ConsoleStreams Streams;
    }
} // namespace Standin
