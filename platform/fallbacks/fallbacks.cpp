// Weak stand-ins for functions that other parts of the platform implement. This library
// is linked after the stand-in, so a real definition always wins; until one exists these
// keep the program linkable with the plainest behaviour that is still true.
#include <windows.h>

#include <cstdio>

// Without the debug-output channel the text goes to the standard error stream.
EXTERN_C __attribute__((weak)) void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString)
        std::fprintf(stderr, "%ls", lpOutputString);
}
