#pragma once

#include <dxgi1_4.h>
