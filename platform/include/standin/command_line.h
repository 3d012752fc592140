// The stand-in's command line: the process's argument list, quoted so that Windows'
// splitting rules (CommandLineToArgvW) give every argument back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Standin
{
    // Records the process's own arguments (UTF-8, as the host passes them) as the text
    // GetCommandLineW returns. The process entry calls it before anything else runs; a
    // process that never calls it has the arguments of /proc/self/cmdline.
    void SetProcessArguments(int ArgumentCount, const char* const* Arguments);

    // Splits a command line by Windows' rules. The first element, the program name, ends at
    // the first blank outside quotes and knows no backslash escapes; the other arguments
    // follow the C runtime's rules: 2n backslashes and a quote give n backslashes and open
    // or close quoting, 2n+1 backslashes and a quote give n backslashes and a literal
    // quote, "" inside quotes gives a literal quote, other backslashes are literal.
    std::vector<std::wstring> SplitCommandLine(std::wstring_view CommandLine);

    // The inverse: one command line whose split gives Arguments back. A program name
    // cannot hold a quote under those rules, so quotes in the first element are dropped.
    std::wstring JoinCommandLine(const std::vector<std::wstring>& Arguments);
} // namespace Standin
