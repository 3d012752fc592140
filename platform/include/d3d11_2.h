#pragma once

#include <d3d11_1.h>
#include <dxgi1_3.h>
