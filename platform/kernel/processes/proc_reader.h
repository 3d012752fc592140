// What /proc tells about processes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Standin::Processes
{
    // The identifiers of the processes now running, in ascending order.
    std::vector<DWORD> ProcessIds();

    // The path of the process's executable; false with a Windows error when it cannot be
    // read (ERROR_ACCESS_DENIED: not ours to read, or gone, or a kernel thread without one).
    bool ImagePath(DWORD ProcessId, std::wstring& Path, DWORD& Error);
} // namespace Standin::Processes
