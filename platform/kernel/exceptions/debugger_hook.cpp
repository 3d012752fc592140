// No debugger is attached to this process through the stand-in yet, so no raised exception
// is handled; self-debugging replaces this with the report to the debugger process.
#include <standin/exception_dispatch.h>

namespace Standin
{
    bool OfferExceptionToDebugger(EXCEPTION_RECORD& Record, bool FirstChance)
    {
        (void)Record;
        (void)FirstChance;
        return false;
    }
} // namespace Standin
