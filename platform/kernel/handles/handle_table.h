// The per-handle flags of the handle table, for Get/SetHandleInformation.
#pragma once

#include <windows.h>

namespace Standin
{
    // False when the handle is not in the table.
    bool GetHandleFlags(HANDLE Handle, DWORD& Flags);
    bool SetHandleFlags(HANDLE Handle, DWORD Mask, DWORD Flags);
} // namespace Standin
