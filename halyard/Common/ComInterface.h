// Interfaces of the tool's own are declared with MIDL_INTERFACE("identifier") and bound to
// their identifier after the declaration with __CRT_UUID_DECL(type, numbers...).
// Compilers with __declspec(uuid) take the identifier from the first; toolchains without
// it (mingw-w64, and the platform headers this tool also builds against) from the second,
// which the others do not define.
#pragma once

#include <windows.h>

#ifndef __CRT_UUID_DECL
#define __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#endif
