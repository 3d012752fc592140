// ABI enumerations of Windows.Graphics.DirectX. A pixel format has the number of the DXGI
// format it stands for; the one the capture uses comes from the platform value tables as
// the macro DirectXPixelFormat_B8G8R8A8UIntNormalized.
#pragma once

#include <windows.h>

namespace ABI::Windows::Graphics::DirectX
{
    enum DirectXPixelFormat : int
    {
    };
} // namespace ABI::Windows::Graphics::DirectX
