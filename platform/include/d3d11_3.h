#pragma once

#include <d3d11_2.h>
