// The result-macro kit with its owning wrappers.
#pragma once

#include <wil/result_macros.h>
#include <wil/resource.h>
