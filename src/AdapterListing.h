#pragma once

#include <string>

// The names of an adapter's flag bits joined with " | ", remaining bits as "0x%X"; Extended
// names them as the extended adapter description does.
std::string AdapterFlagText(unsigned Flags, bool Extended);

// Lists the graphics adapters that DXGI reports, one line each, on the narrow standard output.
void ListAdapters();
