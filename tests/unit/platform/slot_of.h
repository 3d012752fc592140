// The virtual-table slot of an interface method, for checking that slots sit where
// Windows gives them (counted from the documented method order, IUnknown's three first).
#pragma once

#include <cstddef>
#include <cstring>

namespace PlatformTest
{
    // In this compiler's ABI a pointer to a virtual member holds 1 + the slot's byte offset.
    template <typename Member>
    size_t SlotOf(Member Pointer)
    {
        static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t));
        ptrdiff_t Parts[2];
        std::memcpy(Parts, &Pointer, sizeof Parts);
        return static_cast<size_t>(Parts[0] - 1) / sizeof(void*);
    }

    struct SlotCase
    {
        const char* Method;
        size_t Slot;
        size_t Expected;
    };
} // namespace PlatformTest
