// Pixel transfers into and between texture storages. Regions are in pixels of the first
// plane; for NV12 the chroma rows of the region move with them.
#pragma once

#include "texture_storage.h"

namespace Standin::D3D11
{
    struct PixelRegion
    {
        UINT Left = 0;
        UINT Top = 0;
        UINT Right = 0;
        UINT Bottom = 0;
    };

    // The whole subresource.
    PixelRegion WholeSubresource(const TextureStorage& Storage, UINT Subresource);

    // Inside the subresource and, for NV12, on even coordinates.
    bool RegionFits(const TextureStorage& Storage, UINT Subresource, const PixelRegion& Region);

    // Source rows follow one another SourcePitch bytes apart, the chroma rows of NV12 after
    // the luma rows. Region null means the whole subresource. Takes the content lock. False
    // when there was no memory for the texture's own copy of shared pixels.
    bool WriteSubresource(TextureStorage& Storage, UINT Subresource, const PixelRegion* Region, const void* Source, UINT SourcePitch);

    // Copies Region of the source to the same-sized region at (X, Y) of the destination;
    // both must fit (RegionFits). Takes both content locks. False as WriteSubresource.
    bool CopyRegion(TextureStorage& Destination, UINT DestinationSubresource, UINT X, UINT Y, TextureStorage& Source,
                    UINT SourceSubresource, const PixelRegion& Region);

    // A copy of every subresource of Source into Destination that shares Source's memory
    // instead; false (and nothing done) when their layouts differ or a map is in the way.
    // Takes both content locks.
    bool ShareWholeTexture(TextureStorage& Destination, TextureStorage& Source);
} // namespace Standin::D3D11
