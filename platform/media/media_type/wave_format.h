// Audio media types and wave formats: one into the other and back.
#pragma once

#include <mfobjects.h>

#include <vector>

namespace Standin::Media
{
    // The attributes of an audio type described by Format (Size bytes in all).
    HRESULT SetWaveFormatAttributes(IMFAttributes* Type, const WAVEFORMATEX* Format, UINT32 Size);
    // The WAVEFORMATEX (or WAVEFORMATEXTENSIBLE when the type needs it) of an audio type.
    HRESULT BuildWaveFormat(IMFAttributes* Type, std::vector<BYTE>& Format);
} // namespace Standin::Media
