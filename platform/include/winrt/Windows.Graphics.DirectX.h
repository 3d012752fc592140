// Windows.Graphics.DirectX: pixel formats, numbered as the DXGI formats they stand for.
#pragma once

#include <winrt/base.h>

#include <windows.graphics.directx.h>

namespace winrt::Windows::Graphics::DirectX
{
    // The one format the platform value tables give; others are not used here.
    enum class DirectXPixelFormat : int32_t
    {
        B8G8R8A8UIntNormalized = DirectXPixelFormat_B8G8R8A8UIntNormalized,
    };
} // namespace winrt::Windows::Graphics::DirectX
