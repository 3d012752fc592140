/*
 * Maps a DXGI format to its layout in CPU memory; for a format outside the switch it returns false
 * and leaves the caller's Layout untouched.
 */
#include "format.h"

namespace Standin::D3D11
{
    bool DescribeFormat(DXGI_FORMAT Format, FormatLayout* Layout)
    {
        switch (Format)
        {
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
            *Layout = {4, false};
            return true;
        case DXGI_FORMAT_NV12:
            *Layout = {1, true};
            return true;
        default:
            return false;
        }
    }
} // namespace Standin::D3D11
