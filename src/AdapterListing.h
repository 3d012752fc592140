#pragma once

// Lists the graphics adapters that DXGI reports, one line each, on the narrow standard output.
void ListAdapters();
