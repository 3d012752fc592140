// DebugView's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DebugView
{
    struct Options
    {
        std::vector<uint32_t> ProcessIds;    // show only these; empty: every process
        std::optional<uint32_t> UntilExitOf; // stop once this process has ended
        std::optional<uint64_t> Count;       // stop after this many strings
        std::optional<int64_t> TimeoutMilliseconds;
        bool Raw = false;
        bool AnnounceReady = false;
        std::string ReadyFile;
        std::string OutputFile;
        std::vector<std::string> Program; // run once listening
        bool Help = false;
    };

    // Throws std::invalid_argument with a message for the user.
    Options ParseOptions(int argc, char** argv);
    const char* UsageText();
} // namespace DebugView
