// What the creation functions of kernel objects take from their common arguments.
#pragma once

#include <windows.h>

namespace Standin
{
    inline bool IsInheritable(const SECURITY_ATTRIBUTES* Attributes)
    {
        return Attributes && Attributes->bInheritHandle;
    }

    // Objects are unnamed: sharing an object by name is not offered, so a name (other than
    // the empty one) makes the creation fail with ERROR_NOT_SUPPORTED.
    inline bool IsUnnamed(LPCWSTR Name)
    {
        return !Name || Name[0] == L'\0';
    }
} // namespace Standin
