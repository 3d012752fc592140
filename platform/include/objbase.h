#pragma once

#include <combaseapi.h>
#include <objidl.h>
