// Waiting on several kernel objects at once.
#pragma once

#include <windows.h>

#include <vector>

// WAIT_OBJECT_0 plus the index of the first signalled handle, WAIT_TIMEOUT or WAIT_FAILED,
// as WaitForMultipleObjects answers; at most MAXIMUM_WAIT_OBJECTS handles.
DWORD WaitForAnyOfMultipleObjects(const std::vector<HANDLE>& ObjectVector, DWORD Timeout);
