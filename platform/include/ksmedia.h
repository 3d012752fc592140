// Kernel-streaming audio formats: the subtype GUIDs of WAVEFORMATEXTENSIBLE.
#pragma once

#include <mmreg.h>
