// Windows.Graphics: the projection's value types, laid out as the ABI's.
#pragma once

#include <winrt/base.h>

#include <windows.graphics.h>

namespace winrt::Windows::Graphics
{
    struct SizeInt32
    {
        int32_t Width;
        int32_t Height;

        // Both sides must match, so 1920 by 1080 differs from 1080 by 1920. In C++20 the compiler
        // derives != from this operator.
        friend bool operator==(SizeInt32 const& left, SizeInt32 const& right) noexcept
        {
            return left.Width == right.Width && left.Height == right.Height;
        }
    };

    struct PointInt32
    {
        int32_t X;
        int32_t Y;
    };

    struct RectInt32
    {
        int32_t X;
        int32_t Y;
        int32_t Width;
        int32_t Height;
    };

    // The projected structs are handed to the ABI by pointer cast, so a difference in size has to
    // stop the build.
    static_assert(sizeof(SizeInt32) == sizeof(ABI::Windows::Graphics::SizeInt32));
    static_assert(sizeof(RectInt32) == sizeof(ABI::Windows::Graphics::RectInt32));
} // namespace winrt::Windows::Graphics
