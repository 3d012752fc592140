// The COM task allocator: blocks that one component allocates and another frees.
#include <windows.h>

#include <cstdlib>

EXTERN_C LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    // A request for no bytes still gives a block that can be freed, as on Windows.
    return std::malloc(cb ? cb : 1);
}

EXTERN_C LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0)
    {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

EXTERN_C void WINAPI CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}
