// Local memory, as far as the platform's own allocations need it: fixed blocks, whose
// handle is their address.
#include <windows.h>

#include <cstdlib>

EXTERN_C HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    if (uFlags & ~UINT(LMEM_FIXED | LMEM_ZEROINIT))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A block of no bytes is still a block that LocalFree takes back.
    const SIZE_T Size = uBytes ? uBytes : 1;
    void* const Block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, Size) : std::malloc(Size);
    if (!Block)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Block;
}

// Returns null once the block is freed, as Windows does.
EXTERN_C HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}
