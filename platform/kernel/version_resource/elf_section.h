// Finds a section of an ELF file by name through the file's section headers, which is
// all it takes: the program's own memory is never consulted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Standin::VersionResource
{
    // Reads at most MaxBytes of the section named Name. False when the file is no
    // little-endian ELF file, has no such section, or its headers point outside it.
    bool ReadElfSection(int FileDescriptor, const char* Name, size_t MaxBytes, std::vector<uint8_t>& Contents);
} // namespace Standin::VersionResource
