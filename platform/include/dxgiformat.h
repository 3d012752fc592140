// DXGI_FORMAT: the pixel formats are generated from the platform values.
#pragma once

#include <winnt.h>
