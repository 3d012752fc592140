#include "png_writer.h"

#include "band_memory.h"
#include "deflate_encoder.h"
#include "parallel_for.h"
#include "png_filter.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace Standin::Imaging
{
    namespace
    {
        constexpr BYTE kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        constexpr BYTE kBitDepth = 8;
        constexpr BYTE kColourTypeRgba = 6;
        constexpr BYTE kRenderingIntentPerceptual = 0;
        constexpr BYTE kUnitMetre = 1;
        constexpr double kMetresPerInch = 0.0254;

        // Rows are filtered and compressed in bands of about this many bytes, each on any
        // thread: enough bands to keep every processor busy on a full HD frame, each large
        // enough that restarting the compressor's history costs little. The split depends on
        // the image alone, so the same image gives the same file on every machine.
        constexpr size_t kBandBytes = 128 * 1024;
        constexpr BYTE kZlibHeader[2] = {0x78, 0x01}; // deflate, 32 KB window, fastest
        constexpr UINT32 kAdlerModulus = 65521;

        // One band's IDAT chunk: length and type, data (after the zlib header for the first
        // band), room for the CRC; for the last band the stream's Adler-32 goes before it.
        // Adler and Filtered are of the band's filtered bytes, Crc of type and data so far.
        struct Band : EncodedBand
        {
            bool Failed = false;
        };

        // A thread takes a band's worth of this at a time, and gives it back for the next band
        // or frame, so a frame costs no new pages.
        struct BandScratch
        {
            DeflateEncoder Encoder;
            std::unique_ptr<RowFilter> Filter;
            std::vector<BYTE> Filtered;
        };

        // At least this many bands for each thread that encodes a frame: waking a helper,
        // and the cold caches it starts with, cost more than a few bands gain.
        constexpr size_t kMinBandsPerThread = 8;

        // The scratch of bands not being encoded, shared by every thread that encodes.
        class ScratchPool
        {
        public:
            std::unique_ptr<BandScratch> Take()
            {
                {
                    std::lock_guard Guard(m_Lock);
                    if (!m_Free.empty())
                    {
                        std::unique_ptr<BandScratch> Scratch = std::move(m_Free.back());
                        m_Free.pop_back();
                        return Scratch;
                    }
                }
                return std::make_unique<BandScratch>();
            }
            void Give(std::unique_ptr<BandScratch> Scratch)
            {
                std::lock_guard Guard(m_Lock);
                m_Free.push_back(std::move(Scratch));
            }
            size_t Count()
            {
                std::lock_guard Guard(m_Lock);
                return m_Free.size();
            }

        private:
            std::mutex m_Lock;
            std::vector<std::unique_ptr<BandScratch>> m_Free;
        };

        // Never destroyed: helper threads may still be giving scratch back at exit.
        ScratchPool& Scratches()
        {
            static ScratchPool* const Instance = new ScratchPool();
            return *Instance;
        }

        // Scratch whose pages are all there: a band of varied bytes compressed once touches
        // the compressor's tables, and the filtered rows get a band's room.
        std::unique_ptr<BandScratch> WarmScratch()
        {
            auto Scratch = std::make_unique<BandScratch>();
            Scratch->Filtered.resize(kBandBytes + 16 * 1024);
            uint32_t Value = 0x9E3779B9u;
            for (BYTE& Byte : Scratch->Filtered)
            {
                Value = Value * 1664525u + 1013904223u;
                Byte = static_cast<BYTE>(Value >> 24);
            }
            std::vector<BYTE> Compressed;
            Compressed.reserve(Scratch->Filtered.size() + 1024);
            Scratch->Encoder.Compress(Scratch->Filtered.data(), Scratch->Filtered.size(), true, Compressed);
            return Scratch;
        }

        // Adler-32 of two pieces from the sums of each and the second's length.
        UINT32 CombineAdler32(UINT32 First, UINT32 Second, size_t SecondLength)
        {
            const uint64_t Length = SecondLength % kAdlerModulus;
            const uint64_t Sum1 = ((First & 0xFFFF) + (Second & 0xFFFF) + kAdlerModulus - 1) % kAdlerModulus;
            const uint64_t Sum2 = ((First >> 16) + (Second >> 16) + Length * (First & 0xFFFF) + kAdlerModulus - Length) % kAdlerModulus;
            return static_cast<UINT32>(Sum2 << 16 | Sum1);
        }

        void PutBigEndian(BYTE* Out, UINT32 Value)
        {
            Out[0] = static_cast<BYTE>(Value >> 24);
            Out[1] = static_cast<BYTE>(Value >> 16);
            Out[2] = static_cast<BYTE>(Value >> 8);
            Out[3] = static_cast<BYTE>(Value);
        }

        // Length, type, data, then the CRC of type and data.
        void AppendChunk(std::vector<BYTE>* Out, const char (&Type)[5], const BYTE* Data, UINT32 Length)
        {
            size_t Start = Out->size();
            Out->resize(Start + 8);
            PutBigEndian(Out->data() + Start, Length);
            std::memcpy(Out->data() + Start + 4, Type, 4);
            if (Length)
                Out->insert(Out->end(), Data, Data + Length);
            BYTE Crc[4];
            PutBigEndian(Crc, libdeflate_crc32(0, Out->data() + Start + 4, 4 + Length));
            Out->insert(Out->end(), Crc, Crc + 4);
        }

        UINT32 PixelsPerMetre(double Dpi)
        {
            return static_cast<UINT32>(std::lround(Dpi / kMetresPerInch));
        }

        std::vector<BYTE> Headers(const PngImageView& Image)
        {
            BYTE Header[13];
            PutBigEndian(Header, Image.Width);
            PutBigEndian(Header + 4, Image.Height);
            Header[8] = kBitDepth;
            Header[9] = kColourTypeRgba;
            Header[10] = 0; // deflate
            Header[11] = 0; // adaptive filtering
            Header[12] = 0; // not interlaced

            BYTE Physical[9];
            PutBigEndian(Physical, PixelsPerMetre(Image.DpiX));
            PutBigEndian(Physical + 4, PixelsPerMetre(Image.DpiY));
            Physical[8] = kUnitMetre;

            std::vector<BYTE> Out(kSignature, kSignature + sizeof kSignature);
            AppendChunk(&Out, "IHDR", Header, sizeof Header);
            AppendChunk(&Out, "sRGB", &kRenderingIntentPerceptual, 1);
            AppendChunk(&Out, "pHYs", Physical, sizeof Physical);
            return Out;
        }

        // RowCopy, when not null, receives the band's rows, each copied as it is filtered.
        void EncodeBand(const PngImageView& Image, UINT RowsPerBand, size_t Index, size_t Count, Band& Out, BYTE* RowCopy)
        {
            std::unique_ptr<BandScratch> Taken;
            try
            {
                Taken = Scratches().Take();
                BandScratch& Scratch = *Taken;
                const size_t RowBytes = static_cast<size_t>(Image.Width) * 4;
                if (!Scratch.Filter || Scratch.Filter->RowBytes() != RowBytes)
                    Scratch.Filter = std::make_unique<RowFilter>(RowBytes);
                const UINT Top = static_cast<UINT>(Index) * RowsPerBand;
                const UINT Rows = std::min(RowsPerBand, Image.Height - Top);
                Out.Filtered = (RowBytes + 1) * Rows;
                Scratch.Filtered.resize(Out.Filtered);
                for (UINT Row = 0; Row < Rows; ++Row)
                {
                    const BYTE* Pixels = Image.Pixels + (Top + Row) * Image.Stride;
                    Scratch.Filter->Filter(Pixels, Top + Row ? Pixels - Image.Stride : nullptr, Scratch.Filtered.data() + Row * (RowBytes + 1));
                    if (RowCopy)
                        std::memcpy(RowCopy + Row * RowBytes, Pixels, RowBytes);
                }
                Out.Adler = libdeflate_adler32(1, Scratch.Filtered.data(), Out.Filtered);

                Out.Chunk.resize(8);
                std::memcpy(Out.Chunk.data() + 4, "IDAT", 4);
                if (Index == 0)
                    Out.Chunk.insert(Out.Chunk.end(), kZlibHeader, kZlibHeader + sizeof kZlibHeader);
                Scratch.Encoder.Compress(Scratch.Filtered.data(), Out.Filtered, Index + 1 == Count, Out.Chunk);
                Out.Crc = libdeflate_crc32(0, Out.Chunk.data() + 4, Out.Chunk.size() - 4);
                Out.Failed = false;
            }
            catch (const std::bad_alloc&)
            {
                Out.Failed = true;
            }
            try
            {
                if (Taken)
                    Scratches().Give(std::move(Taken));
            }
            catch (const std::bad_alloc&)
            {
                // Not kept: the next band makes scratch of its own.
            }
        }

        // The bands of the frame being written, kept by the writing thread between frames.
        std::vector<Band>& ThreadBands()
        {
            thread_local std::vector<Band> Instance;
            return Instance;
        }
    } // namespace

    HRESULT WritePngImage(const PngImageView& Image, const PngSink& Sink)
    {
        if (Image.Width == 0 || Image.Height == 0 || !Image.Pixels || Image.Width > 0x7FFFFFFF / 4 || Image.Height > 0x7FFFFFFF ||
            Image.Stride < static_cast<size_t>(Image.Width) * 4)
            return E_INVALIDARG;
        try
        {
            const size_t FilteredRow = static_cast<size_t>(Image.Width) * 4 + 1;
            const UINT RowsPerBand = static_cast<UINT>(std::clamp<size_t>(kBandBytes / FilteredRow, 1, Image.Height));
            const size_t Count = (Image.Height + RowsPerBand - 1) / RowsPerBand;
            std::vector<Band>& Bands = ThreadBands();
            if (Bands.size() < Count)
                Bands.resize(Count);
            const size_t Threads = (Count + kMinBandsPerThread - 1) / kMinBandsPerThread;
            BandMemory::Use Memory(Image.Width, Image.Height, RowsPerBand);
            const bool Remembers = Memory && Memory.Remembers();
            // Which bands are unchanged is known before any is remembered: a band's check reads
            // the row above it, which the band before writes when it is remembered.
            std::vector<const EncodedBand*> Known(Count, nullptr);
            const std::optional<Standin::Memory::RowSpans> Changed = Remembers ? Memory.ChangedRows(Image) : std::nullopt;
            if (Changed)
            {
                // A band's bytes depend on its rows and the row above it.
                Memory.Ready(Count);
                for (size_t Index = 0; Index < Count; ++Index)
                {
                    const UINT Top = static_cast<UINT>(Index) * RowsPerBand;
                    const UINT Bottom = std::min(Top + RowsPerBand, Image.Height);
                    if (!Changed->Touches(Top > 0 ? Top - 1 : 0, Bottom))
                        Known[Index] = Memory.RememberedBand(Index);
                }
            }
            else if (Remembers)
            {
                Memory.Ready(Count);
                ParallelFor(
                    Count,
                    [&](size_t Index) {
                        const UINT Top = static_cast<UINT>(Index) * RowsPerBand;
                        Memory.Unchanged(Image.Pixels, Image.Stride, Index, Top, std::min(RowsPerBand, Image.Height - Top), Known[Index]);
                    },
                    Threads);
            }
            ParallelFor(
                Count,
                [&](size_t Index) {
                    const UINT Top = static_cast<UINT>(Index) * RowsPerBand;
                    Band& Out = Bands[Index];
                    if (Known[Index] != nullptr)
                    {
                        try
                        {
                            static_cast<EncodedBand&>(Out) = *Known[Index];
                            Out.Failed = false;
                        }
                        catch (const std::bad_alloc&)
                        {
                            Out.Failed = true;
                        }
                        return;
                    }
                    EncodeBand(Image, RowsPerBand, Index, Count, Out, Remembers ? Memory.RowsFrom(Top) : nullptr);
                    if (Remembers && !Out.Failed)
                    {
                        try
                        {
                            Memory.Remember(Index, Out);
                        }
                        catch (const std::bad_alloc&)
                        {
                            Out.Failed = true;
                        }
                    }
                },
                Threads);
            if (Memory)
            {
                const bool Whole = std::none_of(Bands.begin(), Bands.begin() + static_cast<std::ptrdiff_t>(Count),
                                                [](const Band& Each) { return Each.Failed; });
                Memory.CountReused(static_cast<size_t>(std::count_if(Known.begin(), Known.end(), [](const EncodedBand* Each) { return Each != nullptr; })),
                                   Remembers && !Changed ? Count : 0);
                if (Whole)
                    Memory.Done(Image);
                else
                    Memory.Invalidate();
            }

            UINT32 Adler = 1;
            for (size_t Index = 0; Index < Count; ++Index)
            {
                if (Bands[Index].Failed)
                    return E_OUTOFMEMORY;
                Adler = CombineAdler32(Adler, Bands[Index].Adler, Bands[Index].Filtered);
            }
            Band& Last = Bands[Count - 1];
            BYTE AdlerBytes[4];
            PutBigEndian(AdlerBytes, Adler);
            Last.Chunk.insert(Last.Chunk.end(), AdlerBytes, AdlerBytes + sizeof AdlerBytes);
            Last.Crc = libdeflate_crc32(Last.Crc, AdlerBytes, sizeof AdlerBytes);

            std::vector<BYTE> Start = Headers(Image);
            if (HRESULT Result = Sink(Start.data(), Start.size()); FAILED(Result))
                return Result;
            for (size_t Index = 0; Index < Count; ++Index)
            {
                std::vector<BYTE>& Chunk = Bands[Index].Chunk;
                const size_t Length = Chunk.size() - 8;
                if (Length > 0x7FFFFFFF)
                    return WINCODEC_ERR_INTERNALERROR;
                PutBigEndian(Chunk.data(), static_cast<UINT32>(Length));
                BYTE Crc[4];
                PutBigEndian(Crc, Bands[Index].Crc);
                Chunk.insert(Chunk.end(), Crc, Crc + sizeof Crc);
                if (HRESULT Result = Sink(Chunk.data(), Chunk.size()); FAILED(Result))
                    return Result;
            }
            return S_OK;
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
    }

    size_t EncoderThreads(UINT Width, UINT Height)
    {
        if (Width == 0 || Height == 0)
            return 1;
        const size_t FilteredRow = static_cast<size_t>(Width) * 4 + 1;
        const size_t RowsPerBand = std::clamp<size_t>(kBandBytes / FilteredRow, 1, Height);
        const size_t Count = (Height + RowsPerBand - 1) / RowsPerBand;
        return std::min((Count + kMinBandsPerThread - 1) / kMinBandsPerThread, ParallelThreads());
    }

    void PrepareForEncoding()
    {
        static std::once_flag Once;
        std::call_once(Once, [] {
            StartParallelCrew([] {
                // As many as a full HD frame keeps busy; a larger one makes the rest itself.
                const size_t Wanted = EncoderThreads(1920, 1080);
                for (size_t Made = Scratches().Count(); Made < Wanted; ++Made)
                {
                    try
                    {
                        Scratches().Give(WarmScratch());
                    }
                    catch (const std::bad_alloc&)
                    {
                        return;
                    }
                }
            });
        });
    }

    HRESULT WritePngEnd(const PngSink& Sink)
    {
        std::vector<BYTE> End;
        AppendChunk(&End, "IEND", nullptr, 0);
        return Sink(End.data(), End.size());
    }
} // namespace Standin::Imaging
