#include "texture_write.h"

#include <cstring>

namespace Standin::D3D11
{
    namespace
    {
        struct RowSpan
        {
            UINT Row;        // row of the subresource, counting every plane
            UINT ByteOffset; // from the start of that row
            UINT ByteCount;
        };

        // Calls Visit for each row the region covers, in the order the rows of the region are
        // laid out: luma rows first, then the chroma rows of NV12.
        template <typename Visitor>
        void ForEachRow(const TextureStorage& Storage, UINT Subresource, const PixelRegion& Region, Visitor&& Visit)
        {
            const FormatLayout& Format = Storage.Format();
            const SubresourceLayout& Layout = Storage.Layout(Subresource);
            UINT ByteOffset = Region.Left * Format.BytesPerPixel;
            UINT ByteCount = (Region.Right - Region.Left) * Format.BytesPerPixel;
            for (UINT Row = Region.Top; Row < Region.Bottom; ++Row)
                Visit(RowSpan{Row, ByteOffset, ByteCount});
            if (Format.TwoPlaneYuv)
            {
                // Interleaved chroma: one U and one V byte for each two pixels of two rows.
                for (UINT Row = Region.Top / 2; Row < Region.Bottom / 2; ++Row)
                    Visit(RowSpan{Layout.Height + Row, Region.Left, Region.Right - Region.Left});
            }
        }

        template <typename Byte>
        Byte* RowAddress(Byte* Data, const TextureStorage& Storage, UINT Subresource, const RowSpan& Span)
        {
            return Data + static_cast<size_t>(Span.Row) * Storage.Layout(Subresource).RowPitch + Span.ByteOffset;
        }
    } // namespace

    PixelRegion WholeSubresource(const TextureStorage& Storage, UINT Subresource)
    {
        const SubresourceLayout& Layout = Storage.Layout(Subresource);
        return PixelRegion{0, 0, Layout.Width, Layout.Height};
    }

    bool RegionFits(const TextureStorage& Storage, UINT Subresource, const PixelRegion& Region)
    {
        if (Subresource >= Storage.SubresourceCount())
            return false;
        const SubresourceLayout& Layout = Storage.Layout(Subresource);
        if (Region.Left >= Region.Right || Region.Top >= Region.Bottom || Region.Right > Layout.Width || Region.Bottom > Layout.Height)
            return false;
        if (Storage.Format().TwoPlaneYuv && ((Region.Left | Region.Top | Region.Right | Region.Bottom) & 1) != 0)
            return false;
        return true;
    }

    bool WriteSubresource(TextureStorage& Storage, UINT Subresource, const PixelRegion* Region, const void* Source, UINT SourcePitch)
    {
        PixelRegion Target = Region ? *Region : WholeSubresource(Storage, Subresource);
        const BYTE* SourceRow = static_cast<const BYTE*>(Source);
        std::lock_guard Guard(Storage.ContentLock());
        BYTE* const Data = Storage.WriteData(Subresource);
        if (!Data)
            return false;
        ForEachRow(Storage, Subresource, Target, [&](const RowSpan& Span) {
            std::memcpy(RowAddress(Data, Storage, Subresource, Span), SourceRow, Span.ByteCount);
            SourceRow += SourcePitch;
        });
        return true;
    }

    bool CopyRegion(TextureStorage& Destination, UINT DestinationSubresource, UINT X, UINT Y, TextureStorage& Source,
                    UINT SourceSubresource, const PixelRegion& Region)
    {
        std::unique_lock<std::mutex> SourceGuard(Source.ContentLock(), std::defer_lock);
        std::unique_lock<std::mutex> DestinationGuard(Destination.ContentLock(), std::defer_lock);
        if (&Source == &Destination)
            SourceGuard.lock();
        else
            std::lock(SourceGuard, DestinationGuard);

        // The destination first: a write may move it to memory of its own, and a texture
        // copied into itself then reads from that.
        BYTE* const To = Destination.WriteData(DestinationSubresource);
        if (!To)
            return false;
        const BYTE* const From = Source.ReadData(SourceSubresource);
        PixelRegion Target{X, Y, X + (Region.Right - Region.Left), Y + (Region.Bottom - Region.Top)};
        std::vector<BYTE*> TargetRows;
        ForEachRow(Destination, DestinationSubresource, Target,
                   [&](const RowSpan& Span) { TargetRows.push_back(RowAddress(To, Destination, DestinationSubresource, Span)); });
        size_t Index = 0;
        ForEachRow(Source, SourceSubresource, Region, [&](const RowSpan& Span) {
            // Distinct subresources of one texture never overlap; memmove still keeps a
            // same-texture copy well defined.
            std::memmove(TargetRows[Index++], RowAddress(From, Source, SourceSubresource, Span), Span.ByteCount);
        });
        return true;
    }

    bool ShareWholeTexture(TextureStorage& Destination, TextureStorage& Source)
    {
        if (&Source == &Destination)
            return false;
        std::unique_lock<std::mutex> SourceGuard(Source.ContentLock(), std::defer_lock);
        std::unique_lock<std::mutex> DestinationGuard(Destination.ContentLock(), std::defer_lock);
        std::lock(SourceGuard, DestinationGuard);
        return Destination.CanShareMemoryOf(Source) && Destination.ShareMemoryOf(Source);
    }
} // namespace Standin::D3D11
