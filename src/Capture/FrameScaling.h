// Scaling of a frame on the graphics processor, with the platform's video processor.
#pragma once

#include <d3d11_4.h>
#include <winrt/base.h>

#include <optional>
#include <utility>

// A new texture of OutputSize on Texture's device holding the frame scaled to it: only the
// content region at the top left when ContentSize is given, else the whole texture.
winrt::com_ptr<ID3D11Texture2D> ScaleTexture(ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> OutputSize,
                                             std::optional<std::pair<int32_t, int32_t>> ContentSize);
