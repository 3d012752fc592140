// The debugger side of error origination: raising EXCEPTION_RO_ORIGINATEERROR
// (0x40080201) with the message length and address belongs to the self-debugging
// support, which fills this function in. Until then an origination reaches no debugger.
#include <standin/error_origination.h>

namespace Standin
{
    void RaiseErrorOriginationToDebugger(HRESULT Error, const wchar_t* Message, UINT32 Length)
    {
    }
} // namespace Standin
