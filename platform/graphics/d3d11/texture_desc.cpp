/*
 * Decides whether a texture can be created from a description and its initial data.
 * ValidateTextureDesc checks the format, sizes and flags, resolves the mip count, and then applies
 * the rules for usage and sharing to the resolved copy. ValidateInitialData relies on that
 * resolved description, so it must run second.
 */
#include "texture_desc.h"

#include "format.h"

#include <algorithm>

namespace Standin::D3D11
{
    namespace
    {
        // The runtime's limits for 2D textures at feature level 11 (not among the
        // platform values): side length, array size.
        constexpr UINT kMaxDimension = 16384;
        constexpr UINT kMaxArraySize = 2048;

        constexpr UINT kTextureBindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL |
                                           D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_DECODER | D3D11_BIND_VIDEO_ENCODER;
        constexpr UINT kCpuAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
        constexpr UINT kSharingFlags =
            D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
        constexpr UINT kSupportedMiscFlags = kSharingFlags | D3D11_RESOURCE_MISC_TEXTURECUBE | D3D11_RESOURCE_MISC_GDI_COMPATIBLE |
                                             D3D11_RESOURCE_MISC_RESOURCE_CLAMP;

        // Halves the longer side until it reaches 1: 1920 by 1080 goes 1920, 960, 480 and so on
        // through 15, 7, 3 to 1, which makes 11 levels.
        UINT FullChainLength(UINT Width, UINT Height)
        {
            UINT Levels = 1;
            for (UINT Size = std::max(Width, Height); Size > 1; Size >>= 1)
                ++Levels;
            return Levels;
        }

        // Expects MipLevels to be resolved: a dynamic 256 by 256 texture asked for with 0 levels
        // arrives here with 9 and is refused.
        bool ValidUsage(const D3D11_TEXTURE2D_DESC& Desc)
        {
            switch (Desc.Usage)
            {
            case D3D11_USAGE_DEFAULT:
                return Desc.CPUAccessFlags == 0;
            case D3D11_USAGE_IMMUTABLE:
                return Desc.CPUAccessFlags == 0 && (Desc.BindFlags & ~D3D11_BIND_SHADER_RESOURCE) == 0;
            case D3D11_USAGE_DYNAMIC:
                // The processor writes, the device reads: one subresource, no output binding.
                return Desc.CPUAccessFlags == D3D11_CPU_ACCESS_WRITE && Desc.MipLevels == 1 && Desc.ArraySize == 1 &&
                       (Desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS)) == 0;
            case D3D11_USAGE_STAGING:
                return Desc.BindFlags == 0 && Desc.CPUAccessFlags != 0;
            default:
                return false;
            }
        }

        bool ValidSharing(const D3D11_TEXTURE2D_DESC& Desc)
        {
            UINT Sharing = Desc.MiscFlags & kSharingFlags;
            if (Sharing == 0)
                return true;
            // A kernel handle comes with one of the two ways of sharing, which exclude each other.
            bool Shared = (Sharing & D3D11_RESOURCE_MISC_SHARED) != 0;
            bool KeyedMutex = (Sharing & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) != 0;
            // Equal values mean both ways or neither; the second case refuses a kernel handle flag
            // that stands alone.
            if (Shared == KeyedMutex)
                return false;
            return Desc.Usage == D3D11_USAGE_DEFAULT && Desc.MipLevels == 1 && Desc.ArraySize == 1;
        }
    } // namespace

    HRESULT ValidateTextureDesc(const D3D11_TEXTURE2D_DESC& Desc, D3D11_TEXTURE2D_DESC* Resolved)
    {
        FormatLayout Layout;
        if (!DescribeFormat(Desc.Format, &Layout))
            return E_INVALIDARG;
        if (Desc.Width == 0 || Desc.Height == 0 || Desc.Width > kMaxDimension || Desc.Height > kMaxDimension)
            return E_INVALIDARG;
        if (Desc.ArraySize == 0 || Desc.ArraySize > kMaxArraySize)
            return E_INVALIDARG;
        if (Desc.SampleDesc.Count != 1 || Desc.SampleDesc.Quality != 0)
            return E_INVALIDARG;

        D3D11_TEXTURE2D_DESC Result = Desc;
        UINT ChainLength = FullChainLength(Desc.Width, Desc.Height);
        if (Result.MipLevels == 0)
            Result.MipLevels = ChainLength;
        // A 4 by 4 texture has at most 3 levels: 4, 2 and 1.
        if (Result.MipLevels > ChainLength)
            return E_INVALIDARG;

        // Chroma has half the luma's resolution in both directions, so odd sides would leave a
        // pixel without a whole chroma sample.
        if (Layout.TwoPlaneYuv && (Desc.Width % 2 != 0 || Desc.Height % 2 != 0 || Result.MipLevels != 1))
            return E_INVALIDARG;
        if ((Desc.BindFlags & ~kTextureBindFlags) != 0 || (Desc.BindFlags & D3D11_BIND_DEPTH_STENCIL) != 0)
            return E_INVALIDARG;
        if ((Desc.CPUAccessFlags & ~kCpuAccessFlags) != 0)
            return E_INVALIDARG;
        if ((Desc.MiscFlags & ~kSupportedMiscFlags) != 0)
            return E_INVALIDARG;
        // A cube takes six slices, one for each face: 6 or 12 pass, 7 does not.
        if ((Desc.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0 && Desc.ArraySize % 6 != 0)
            return E_INVALIDARG;
        // Both checks read MipLevels, so they get the resolved copy. The caller's Resolved is
        // written only after they pass.
        if (!ValidUsage(Result) || !ValidSharing(Result))
            return E_INVALIDARG;

        *Resolved = Result;
        return S_OK;
    }

    HRESULT ValidateInitialData(const D3D11_TEXTURE2D_DESC& Resolved, const D3D11_SUBRESOURCE_DATA* InitialData)
    {
        // An immutable texture can't be written after creation, so it alone must come with data.
        if (!InitialData)
            return Resolved.Usage == D3D11_USAGE_IMMUTABLE ? E_INVALIDARG : S_OK;
        FormatLayout Layout;
        DescribeFormat(Resolved.Format, &Layout);
        for (UINT Slice = 0; Slice < Resolved.ArraySize; ++Slice)
        {
            for (UINT Mip = 0; Mip < Resolved.MipLevels; ++Mip)
            {
                // The caller's array needs ArraySize * MipLevels entries, with the mips of a slice
                // side by side: with 3 levels, mip 2 of slice 1 is entry 2 + 1 * 3 = 5.
                const D3D11_SUBRESOURCE_DATA& Data = InitialData[D3D11CalcSubresource(Mip, Slice, Resolved.MipLevels)];
                // The pitch must cover the pixels of a row at this mip and may be larger. The
                // width stops at 1: 5 >> 3 would give 0.
                if (!Data.pSysMem || Data.SysMemPitch < RowBytes(Layout, std::max(1u, Resolved.Width >> Mip)))
                    return E_INVALIDARG;
            }
        }
        return S_OK;
    }
} // namespace Standin::D3D11
