// Writes small ELF files for the version-information tests: a relocatable object with
// one named section, as the linker would carry it into an executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VersionResourceTest
{
    void WriteElfWithSection(const std::string& Path, const std::string& SectionName, const std::vector<uint8_t>& Contents);
    void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Contents);
} // namespace VersionResourceTest
