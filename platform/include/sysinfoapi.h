#pragma once

#include <winnt.h>

// CLOCK_REALTIME as a FILETIME (100 ns units since 1601).
EXTERN_C void WINAPI GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
EXTERN_C void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// Milliseconds of CLOCK_MONOTONIC.
EXTERN_C ULONGLONG WINAPI GetTickCount64();
