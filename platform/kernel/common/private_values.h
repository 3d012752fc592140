// Windows values the kernel objects need that the generated platform tables do not hold.
// Each is the documented Windows value; keep them private to the stand-in.
#pragma once

#include <windows.h>

namespace Standin
{
    constexpr DWORD ErrorNotSupported = 50;           // ERROR_NOT_SUPPORTED
    constexpr DWORD DuplicateCloseSource = 0x1;       // DUPLICATE_CLOSE_SOURCE
    constexpr DWORD MaximumAllowed = 0x02000000;      // MAXIMUM_ALLOWED
    constexpr DWORD ProcessTerminate = 0x0001;        // PROCESS_TERMINATE
    constexpr DWORD TimerAllAccess = 0x001F0003;      // TIMER_ALL_ACCESS
    constexpr DWORD StackSizeParamIsAReservation = 0x00010000; // STACK_SIZE_PARAM_IS_A_RESERVATION
} // namespace Standin
