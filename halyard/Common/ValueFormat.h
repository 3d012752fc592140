// Texts of property values and media times for trace lines (narrow text).
#pragma once

#include <propidl.h>

#include <cstddef>
#include <cstdint>
#include <string>

// "Type VT_UI4, 2": the value's type and, for the types that have one, its text.
std::string FormatValue(const PROPVARIANT& Value);

// The media-type attributes that read better otherwise (the apertures as areas); false
// leaves Text alone.
bool MediaTypeValueFormatter(const GUID& Key, const PROPVARIANT& Value, std::string& Text);

// A time in 100-nanosecond units as "hh:mm:ss.fff ffff", negative ones with a leading "-".
std::string FormatTime(int64_t Time);

// The first 192 bytes as "%02X" separated by blanks, "..." after them when there are more.
std::string HexBytes(const void* Data, size_t Size);
