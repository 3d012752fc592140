// Reads the version-information block of the file named by a path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace Standin::VersionResource
{
    // ERROR_SUCCESS with Block holding exactly the root node, or the error to report:
    // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, or
    // ERROR_RESOURCE_TYPE_NOT_FOUND for a file that is there but has no block.
    DWORD ReadFileBlock(LPCWSTR Path, std::vector<uint8_t>& Block);

    // ERROR_RESOURCE_TYPE_NOT_FOUND, which the platform facts do not list.
    constexpr DWORD ErrorResourceTypeNotFound = 1813;
} // namespace Standin::VersionResource
