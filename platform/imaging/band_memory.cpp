/*
 * Holds, for the whole process, the last image's rows and encoded bands, and lends them to one
 * encode at a time through Use. An encode constructs a Use, asks ChangedRows or Unchanged which
 * bands can be taken over, and, if Remembers says so, calls Ready and then stores rows and bands
 * through RowsFrom and Remember. Done makes the result valid for the next image; Invalidate drops
 * it after a failure.
 */
#include "band_memory.h"

#include <algorithm>
#include <cstring>

namespace Standin::Imaging
{
    namespace
    {
        struct Remembered
        {
            // A Use holds this from construction to destruction, so its methods read and write the
            // fields below without locking again.
            std::mutex Lock;
            UINT Width = 0;
            UINT Height = 0;
            UINT RowsPerBand = 0;
            // Counts up from 0 after a change of geometry, Forget or Invalidate; rows and bands
            // are kept only once it has passed 0.
            size_t Images = 0;        // written of this geometry
            bool HasRows = false;     // Rows holds the last image
            std::vector<BYTE> Rows;   // Width * 4 bytes a row
            std::vector<EncodedBand> Bands;
            size_t Reused = 0;
            size_t Compared = 0;
            // The picture version the remembered image was, when known.
            Standin::Memory::ContentStamp Content;
            // The row of the picture that the remembered image's row 0 was.
            UINT FirstPictureRow = 0;
        };

        // Never destroyed: an encode may run while the process exits.
        Remembered& Memory()
        {
            static Remembered* const Instance = new Remembered();
            return *Instance;
        }
    } // namespace

    // Does not wait: if another encode has the memory, this Use tests false. The other methods do
    // not check for that, so callers must test it first.
    BandMemory::Use::Use(UINT Width, UINT Height, UINT RowsPerBand) : m_Lock(Memory().Lock, std::try_to_lock)
    {
        if (!m_Lock.owns_lock())
            return;
        Remembered& Last = Memory();
        if (Last.Width != Width || Last.Height != Height || Last.RowsPerBand != RowsPerBand)
        {
            Last.Width = Width;
            Last.Height = Height;
            Last.RowsPerBand = RowsPerBand;
            Last.Images = 0;
            Last.HasRows = false;
            Last.Content = {};
            // Swapping with an empty vector gives the storage back, which clear would not.
            std::vector<BYTE>().swap(Last.Rows);
            std::vector<EncodedBand>().swap(Last.Bands);
        }
    }

    // An empty result means that no row changed; nullopt means that the history cannot tell. Both
    // images must be versions of the same history and begin at the same picture row, or their rows
    // would not line up.
    std::optional<Standin::Memory::RowSpans> BandMemory::Use::ChangedRows(const PngImageView& Image) const
    {
        const Remembered& Last = Memory();
        if (!Last.HasRows || !Last.Content || !Image.Content || Last.Content.History != Image.Content.History ||
            Last.FirstPictureRow != Image.FirstPictureRow)
            return std::nullopt;
        const std::optional<Standin::Memory::RowSpans> Changes = Image.Content.History->ChangesBetween(Last.Content.Version, Image.Content.Version);
        if (!Changes)
            return std::nullopt;
        // From the picture's rows to the image's.
        Standin::Memory::RowSpans Rows;
        const uint64_t First = Image.FirstPictureRow;
        const uint64_t End = First + Image.Height;
        for (const Standin::Memory::RowSpan& Span : Changes->Spans())
        {
            // Clips the span to the image and makes it relative. With First 100 and height 50,
            // span [90, 120) becomes rows [0, 20), and [150, 160) clips to nothing and is dropped.
            const uint64_t Top = std::max<uint64_t>(Span.Top, First);
            const uint64_t Bottom = std::min<uint64_t>(Span.Bottom, End);
            if (Top < Bottom)
                Rows.Add(static_cast<uint32_t>(Top - First), static_cast<uint32_t>(Bottom - First));
        }
        return Rows;
    }

    bool BandMemory::Use::Unchanged(const BYTE* Pixels, size_t Stride, size_t Index, UINT Top, UINT Rows, const EncodedBand*& Band) const
    {
        const Remembered& Last = Memory();
        if (!Last.HasRows || Index >= Last.Bands.size())
            return false;
        const size_t RowBytes = static_cast<size_t>(Last.Width) * 4;
        // Starts one row early because the band's filtered bytes depend on the row above: for Top
        // 64 and 64 rows, rows 63 to 127 are compared. The first band has no row above it.
        const UINT First = Top > 0 ? Top - 1 : 0;
        for (UINT Row = First; Row < Top + Rows; ++Row)
        {
            // The new image's rows lie Stride bytes apart, the remembered ones are packed without
            // padding.
            if (std::memcmp(Pixels + Row * Stride, Last.Rows.data() + Row * RowBytes, RowBytes) != 0)
                return false;
        }
        Band = &Last.Bands[Index];
        return true;
    }

    const EncodedBand* BandMemory::Use::RememberedBand(size_t Index) const
    {
        const Remembered& Last = Memory();
        return Last.HasRows && Index < Last.Bands.size() ? &Last.Bands[Index] : nullptr;
    }

    bool BandMemory::Use::Remembers() const
    {
        return Memory().Images > 0;
    }

    // Must come before any RowsFrom or Remember of the image. Sizing both vectors here means that
    // threads storing different bands write to separate places and nothing is reallocated under
    // them. A 1920 by 1080 image takes 8294400 bytes of rows.
    void BandMemory::Use::Ready(size_t Count)
    {
        Remembered& Last = Memory();
        Last.Rows.resize(static_cast<size_t>(Last.Width) * 4 * Last.Height);
        Last.Bands.resize(Count);
    }

    BYTE* BandMemory::Use::RowsFrom(UINT Top)
    {
        Remembered& Last = Memory();
        return Last.Rows.data() + static_cast<size_t>(Top) * Last.Width * 4;
    }

    void BandMemory::Use::Remember(size_t Index, const EncodedBand& Band)
    {
        Memory().Bands[Index] = Band;
    }

    void BandMemory::Use::Done(const PngImageView& Image)
    {
        Remembered& Last = Memory();
        // Tested before the count goes up: after the first image it is false, since no rows were
        // copied, and after the second it is true.
        Last.HasRows = Last.Images > 0;
        ++Last.Images;
        Last.Content = Image.Content;
        Last.FirstPictureRow = Image.FirstPictureRow;
    }

    // Some rows and bands may already belong to the failed image and others to the one before.
    // With the count back at 0, the next image is treated as the first of its geometry.
    void BandMemory::Use::Invalidate()
    {
        Remembered& Last = Memory();
        Last.Images = 0;
        Last.HasRows = false;
        Last.Content = {};
    }

    void BandMemory::Use::CountReused(size_t Reused, size_t Compared)
    {
        Memory().Reused = Reused;
        Memory().Compared = Compared;
    }

    // Unlike Use, this and the two functions below wait for the lock, so a thread that still holds
    // a Use must not call them.
    size_t BandMemory::ComparedInLastImage()
    {
        Remembered& Last = Memory();
        std::lock_guard Guard(Last.Lock);
        return Last.Compared;
    }

    size_t BandMemory::ReusedInLastImage()
    {
        Remembered& Last = Memory();
        std::lock_guard Guard(Last.Lock);
        return Last.Reused;
    }

    void BandMemory::Forget()
    {
        Remembered& Last = Memory();
        std::lock_guard Guard(Last.Lock);
        Last.Width = Last.Height = Last.RowsPerBand = 0;
        Last.Images = 0;
        Last.HasRows = false;
        Last.Content = {};
        std::vector<BYTE>().swap(Last.Rows);
        std::vector<EncodedBand>().swap(Last.Bands);
    }
} // namespace Standin::Imaging
