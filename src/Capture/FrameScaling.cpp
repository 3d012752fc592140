#include "Capture/FrameScaling.h"

#include <Common/Trace.h>

// The video processor transform is not part of this build yet.
bool IsFrameScalingAvailable()
{
    return false;
}

winrt::com_ptr<ID3D11Texture2D> ScaleTexture(ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> OutputSize,
                                             std::optional<std::pair<int32_t, int32_t>> ContentSize)
{
    TRACE(L"Texture 0x%p, scaling is not available\n", Texture);
    throw winrt::hresult_not_implemented();
}
