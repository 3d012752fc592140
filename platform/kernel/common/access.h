// Access masks asked of kernel objects: the object's specific and standard rights, the
// generic rights and MAXIMUM_ALLOWED are known; any other bit is refused.
#pragma once

#include "kernel/private_values.h"

namespace Standin
{
    inline bool IsKnownAccess(DWORD DesiredAccess, DWORD AllAccess)
    {
        const DWORD Known = AllAccess | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MaximumAllowed;
        return (DesiredAccess & ~Known) == 0;
    }
} // namespace Standin
