// The debuggee side behind the places where the rest of the stand-in meets an attached
// debugger: debug strings (OutputDebugStringW/A), raised exceptions (RaiseException,
// RaiseFailFastException) and error originations (RoOriginateError,
// RoOriginateLanguageException).
#include "debug/debuggee/announce.h"

#include "kernel/debug_output/debugger_hook.h"

#include <standin/error_origination.h>
#include <standin/exception_dispatch.h>

namespace Standin
{
    bool RaiseDebugStringToDebugger(const wchar_t* Text, size_t Length)
    {
        return Debug::AnnounceDebugString(Text, Length);
    }

    bool RaiseDebugStringToDebugger(const char* Text, size_t Length)
    {
        return Debug::AnnounceDebugString(Text, Length);
    }

    // DBG_EXCEPTION_NOT_HANDLED, or no debugger, lets RaiseException go on as without one.
    bool OfferExceptionToDebugger(EXCEPTION_RECORD& Record, bool FirstChance)
    {
        return Debug::AnnounceException(Record, FirstChance) == DBG_CONTINUE;
    }

    void RaiseErrorOriginationToDebugger(HRESULT Error, const wchar_t* Message, UINT32 Length)
    {
        Debug::AnnounceErrorOrigination(Error, Message, Length);
    }
} // namespace Standin
