// The path helpers treat '/' as Windows treats '\' and accept '\' too.
#pragma once

namespace Standin
{
    constexpr bool IsPathSeparator(wchar_t Character)
    {
        return Character == L'/' || Character == L'\\';
    }
} // namespace Standin
