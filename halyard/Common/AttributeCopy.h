// Copying one attribute from one attribute store to another.
#pragma once

#include <mfobjects.h>

namespace MF
{
    // False, with Output unchanged, when Input has no readable item Key.
    bool Copy(IMFAttributes* Input, IMFAttributes* Output, const GUID& Key);
} // namespace MF
