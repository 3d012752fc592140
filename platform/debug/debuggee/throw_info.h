// Throw information in the platform compiler's x64 layout, built in this process's memory
// for each thrown C++ type, so that a debugger reads a throw as it reads one on Windows.
// Every reference is a 32-bit offset from the base of the module that holds the type's
// type_info, so the blocks live in memory mapped within 4 GiB above that base:
//   throw information (16 bytes): attributes, unwind, forward compatibility, and at 12
//     the catchable type array;
//   catchable type array: at 0 the count, from 4 the catchable types, the thrown type
//     first, then its public non-virtual base classes;
//   catchable type (28 bytes): properties at 0, type descriptor at 4, this-displacement
//     (8, 12, 16), the object size at 20, copy function at 24;
//   type descriptor: type_info address at 0, 0 at 8, from 16 the decorated name.
// The blocks of a type are built once and kept for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace Standin::Debug
{
    struct ThrowInformation
    {
        uint64_t ThrowInfo = 0;  // 0 when it could not be built
        uint64_t ModuleBase = 0;
    };

    // Size is the thrown object's size in bytes (0 when unknown).
    ThrowInformation ThrowInformationOf(const std::type_info& Type, size_t Size) noexcept;

    // Offsets of the layout above.
    inline constexpr size_t ThrowInfoCatchableTypeArray = 12;
    inline constexpr size_t ThrowInfoSize = 16;
    inline constexpr size_t CatchableTypeTypeDescriptor = 4;
    inline constexpr size_t CatchableTypeDisplacement = 8;
    inline constexpr size_t CatchableTypeObjectSize = 20;
    inline constexpr size_t CatchableTypeSize = 28;
    inline constexpr size_t TypeDescriptorName = 16;
    inline constexpr uint32_t CatchableTypeIsSimpleType = 1;
} // namespace Standin::Debug
