#include "string_writer.h"

namespace DebugView
{
    std::string FormatString(uint32_t ProcessId, const std::string& Text, bool Raw)
    {
        if (Raw)
            return !Text.empty() && Text.back() == '\n' ? Text : Text + '\n';

        std::string Body = Text;
        if (!Body.empty() && Body.back() == '\n')
            Body.pop_back();
        if (!Body.empty() && Body.back() == '\r')
            Body.pop_back();
        const std::string Prefix = "[" + std::to_string(ProcessId) + "] ";
        std::string Shown;
        size_t Start = 0;
        while (true)
        {
            const size_t End = Body.find('\n', Start);
            Shown += Prefix;
            Shown.append(Body, Start, End == std::string::npos ? std::string::npos : End - Start);
            Shown += '\n';
            if (End == std::string::npos)
                return Shown;
            Start = End + 1;
        }
    }
} // namespace DebugView
