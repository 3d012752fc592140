// D3D_DRIVER_TYPE and D3D_FEATURE_LEVEL are generated from the platform values.
#pragma once

#include <unknwn.h>
#include <winnt.h>
