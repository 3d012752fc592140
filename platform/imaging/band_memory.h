// What the encoder remembers of the last image of a size, so that the next one reuses the
// compressed bands whose pixels did not change: a frame of continuous capture where a
// cursor blinked costs a comparison of the rows and one or two bands, not a whole encode.
// A band's filtered bytes depend on its rows and the row above it, and the compressor is
// deterministic, so a reused band is byte for byte what encoding it again would give: every
// file stays the file a fresh encode writes.
//
// The rows are compared with a copy of the last image's, exactly. The copy is made from the
// second image of a size on, so a single snapshot pays nothing for it. When both images are
// known versions of the same picture (a screen whose changes the X server reports), the
// picture's history says which rows changed, and only their bands are looked at: the
// comparison, which costs as much as a copy of the frame, is skipped.
#pragma once

#include "png_writer.h"

#include <windows.h>

#include <mutex>
#include <optional>
#include <vector>

namespace Standin::Imaging
{
    // One band's IDAT chunk as the band encoder leaves it (length and CRC not filled in), and
    // the checksums of its filtered bytes.
    struct EncodedBand
    {
        std::vector<BYTE> Chunk;
        UINT32 Adler = 1;
        size_t Filtered = 0;
        UINT32 Crc = 0;
    };

    class BandMemory
    {
    public:
        // The process's memory, for one encode at a time; null while another thread encodes
        // with it (that encode then remembers nothing). Bands is the band count of this
        // geometry.
        class Use
        {
        public:
            Use(UINT Width, UINT Height, UINT RowsPerBand);
            explicit operator bool() const { return m_Lock.owns_lock(); }

            // Whether band Index (rows [Top, Top + Rows)) and the row above it are what the
            // last image of this geometry had there; its remembered encoding is then Band.
            // Not while bands are being remembered.
            bool Unchanged(const BYTE* Pixels, size_t Stride, size_t Index, UINT Top, UINT Rows, const EncodedBand*& Band) const;
            // Where the rows from Top on are to be copied, as the band that has them is
            // encoded (while they are in cache); Remember then takes the band's encoding.
            // Bands of the same image may be remembered from several threads at once.
            BYTE* RowsFrom(UINT Top);
            // After the band is encoded and its rows copied: remembers band Index as
            // encoded now.
            void Remember(size_t Index, const EncodedBand& Band);
            // The rows of Image that may differ from the remembered image, when the history
            // of the picture both are versions of tells; the bands it does not touch are
            // unchanged. Nothing when it does not tell (the rows are compared then).
            std::optional<Standin::Memory::RowSpans> ChangedRows(const PngImageView& Image) const;
            // The remembered encoding of band Index, for a band known to be unchanged.
            const EncodedBand* RememberedBand(size_t Index) const;
            // Whether the bands of this image are to be remembered (not the first image of its
            // geometry); Ready makes the room for them first.
            bool Remembers() const;
            void Ready(size_t Count);
            // The image was encoded whole: from now on its bands are what is remembered.
            void Done(const PngImageView& Image);
            // A band failed: nothing remembered is trusted any more.
            void Invalidate();
            // For the test controls: bands reused, and bands whose rows were compared.
            void CountReused(size_t Reused, size_t Compared);

        private:
            std::unique_lock<std::mutex> m_Lock;
        };

        // Test controls: forget every image; how many bands the last image written with the
        // memory took from it.
        static void Forget();
        static size_t ReusedInLastImage();
        // How many bands of that image had their rows compared with the last image's (none
        // when the picture's history told which changed).
        static size_t ComparedInLastImage();
    };
} // namespace Standin::Imaging
