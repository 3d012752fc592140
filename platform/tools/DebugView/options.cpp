#include "options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace DebugView
{
    namespace
    {
        template <typename Number>
        Number ParseNumber(std::string_view Option, std::string_view Text)
        {
            Number Value{};
            const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
            if (Error != std::errc() || End != Text.data() + Text.size() || Value < 0)
                throw std::invalid_argument(std::string(Option) + " needs a number, not \"" + std::string(Text) + "\"");
            return Value;
        }
    } // namespace

    const char* UsageText()
    {
        return "Usage: DebugView [options] [-- PROGRAM [ARGUMENTS...]]\n"
               "Shows the debug output (OutputDebugString) of this user's processes live, one\n"
               "string a line as \"[PID] text\".\n"
               "\n"
               "  -p, --pid PID          show only the strings of process PID (repeatable)\n"
               "  -x, --until-exit PID   stop once process PID has ended, after all its strings\n"
               "  -n, --count N          stop after N strings\n"
               "  -t, --timeout MS       stop after MS milliseconds; the exit status is then 124\n"
               "  -r, --raw              write only each string's text, as written, ending in\n"
               "                         one line end\n"
               "  -o, --output FILE      write the strings to FILE instead of standard output\n"
               "      --ready-file FILE  create FILE once listening\n"
               "      --ready            write \"DebugView: listening\" to standard error once\n"
               "                         listening\n"
               "  -- PROGRAM ...         once listening, run PROGRAM; show only its strings and\n"
               "                         stop when it ends, with its exit status\n"
               "  -h, --help             this text\n"
               "\n"
               "Strings written before DebugView listens are not shown. Lost strings (the\n"
               "viewer fell a whole buffer behind) are counted on standard error.\n";
    }

    Options ParseOptions(int argc, char** argv)
    {
        Options Result;
        for (int Index = 1; Index < argc; ++Index)
        {
            const std::string_view Option = argv[Index];
            if (Option == "--")
            {
                Result.Program.assign(argv + Index + 1, argv + argc);
                if (Result.Program.empty())
                    throw std::invalid_argument("-- needs a program to run");
                break;
            }
            if (Option == "-h" || Option == "--help")
            {
                Result.Help = true;
                continue;
            }
            if (Option == "-r" || Option == "--raw")
            {
                Result.Raw = true;
                continue;
            }
            if (Option == "--ready")
            {
                Result.AnnounceReady = true;
                continue;
            }
            if (Index + 1 >= argc)
                throw std::invalid_argument(std::string(Option) + " needs a value");
            const std::string_view Value = argv[++Index];
            if (Option == "-p" || Option == "--pid")
                Result.ProcessIds.push_back(ParseNumber<uint32_t>(Option, Value));
            else if (Option == "-x" || Option == "--until-exit")
                Result.UntilExitOf = ParseNumber<uint32_t>(Option, Value);
            else if (Option == "-n" || Option == "--count")
                Result.Count = ParseNumber<uint64_t>(Option, Value);
            else if (Option == "-t" || Option == "--timeout")
                Result.TimeoutMilliseconds = ParseNumber<int64_t>(Option, Value);
            else if (Option == "-o" || Option == "--output")
                Result.OutputFile = Value;
            else if (Option == "--ready-file")
                Result.ReadyFile = Value;
            else
                throw std::invalid_argument("unknown option " + std::string(Option));
        }
        if (!Result.Program.empty() && Result.UntilExitOf)
            throw std::invalid_argument("--until-exit and a program to run exclude each other");
        return Result;
    }
} // namespace DebugView
