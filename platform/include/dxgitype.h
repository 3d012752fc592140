#pragma once

#include <dxgicommon.h>
#include <dxgiformat.h>
