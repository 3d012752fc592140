#include "Waits.h"

#include "Trace.h"

DWORD WaitForAnyOfMultipleObjects(const std::vector<HANDLE>& ObjectVector, DWORD Timeout)
{
    CHECK_CONDITION(ObjectVector.size() <= MAXIMUM_WAIT_OBJECTS, LINE_CODED_FAILURE);
    return WaitForMultipleObjects(static_cast<DWORD>(ObjectVector.size()), ObjectVector.data(), FALSE, Timeout);
}
