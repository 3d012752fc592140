// Scaling of a frame on the graphics processor, with the platform's video processor.
#pragma once

#include <d3d11_4.h>
#include <winrt/base.h>

#include <optional>
#include <utility>

winrt::com_ptr<ID3D11Texture2D> ScaleTexture(ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> OutputSize,
                                             std::optional<std::pair<int32_t, int32_t>> ContentSize);

// Whether this build can scale frames; a run that asks for scaling fails up front when not.
bool IsFrameScalingAvailable();
