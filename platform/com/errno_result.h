// Host error numbers as the HRESULTs Windows file functions give for the same failures.
#pragma once

#include <winerror.h>

namespace Standin
{
    // HRESULT_FROM_WIN32 of the Win32 error that matches the errno value.
    HRESULT HresultFromErrno(int Error);
} // namespace Standin
