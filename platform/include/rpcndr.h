// The interface definition language's base types that the Windows Runtime ABI uses.
#pragma once

typedef unsigned char boolean;
