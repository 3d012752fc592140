#include <standin/process_entry.h>

namespace Standin
{
    int ExitStatusFromResult(int Result)
    {
        if (Result == 0)
            return 0;
        const int LowByte = static_cast<int>(static_cast<unsigned>(Result) & 0xFF);
        return LowByte ? LowByte : 1;
    }
} // namespace Standin
