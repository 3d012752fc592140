#pragma once

#include <winnt.h>

// CLOCK_MONOTONIC at 10 MHz; tests may replace the clock.
EXTERN_C BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
EXTERN_C BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
