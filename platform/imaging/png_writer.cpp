#include "png_writer.h"

#include "png_filter.h"

#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <memory>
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
        // The fastest level: on screen content the slower ones gain a few percent of size
        // for half as much time again, and the encoder runs for every written frame.
        constexpr int kCompressionLevel = 1;

        struct CompressorDeleter
        {
            void operator()(libdeflate_compressor* Compressor) const { libdeflate_free_compressor(Compressor); }
        };

        // Kept by each encoding thread between frames, so a frame costs no new pages.
        struct Scratch
        {
            std::unique_ptr<libdeflate_compressor, CompressorDeleter> Compressor{libdeflate_alloc_compressor(kCompressionLevel)};
            std::unique_ptr<BYTE[]> Filtered;
            size_t FilteredSize = 0;
            std::unique_ptr<BYTE[]> Compressed;
            size_t CompressedSize = 0;

            static void Reserve(std::unique_ptr<BYTE[]>& Buffer, size_t& Capacity, size_t Size)
            {
                if (Capacity < Size)
                {
                    Buffer.reset();
                    Buffer.reset(new BYTE[Size]);
                    Capacity = Size;
                }
            }
        };

        Scratch& ThreadScratch()
        {
            thread_local Scratch Instance;
            return Instance;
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

        void ToRgba(const BYTE* Bgra, BYTE* Rgba, UINT Width)
        {
            for (UINT X = 0; X < Width; ++X, Bgra += 4, Rgba += 4)
            {
                Rgba[0] = Bgra[2];
                Rgba[1] = Bgra[1];
                Rgba[2] = Bgra[0];
                Rgba[3] = Bgra[3];
            }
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
    } // namespace

    HRESULT WritePngImage(const PngImageView& Image, const PngSink& Sink)
    {
        if (Image.Width == 0 || Image.Height == 0 || !Image.Pixels || Image.Width > 0x7FFFFFFF / 4 || Image.Height > 0x7FFFFFFF)
            return E_INVALIDARG;
        try
        {
            Scratch& Buffers = ThreadScratch();
            if (!Buffers.Compressor)
                return E_OUTOFMEMORY;
            const size_t RowBytes = static_cast<size_t>(Image.Width) * 4;
            const size_t FilteredSize = (RowBytes + 1) * Image.Height;
            Scratch::Reserve(Buffers.Filtered, Buffers.FilteredSize, FilteredSize);

            std::vector<BYTE> Rows(2 * RowBytes);
            RowFilter Filter(RowBytes);
            BYTE* Current = Rows.data();
            BYTE* Previous = Rows.data() + RowBytes;
            for (UINT Y = 0; Y < Image.Height; ++Y)
            {
                ToRgba(Image.Pixels + Y * Image.Stride, Current, Image.Width);
                Filter.Filter(Current, Y ? Previous : nullptr, Buffers.Filtered.get() + Y * (RowBytes + 1));
                std::swap(Current, Previous);
            }

            // The IDAT header goes right before the compressed data, the CRC right after.
            size_t Bound = libdeflate_zlib_compress_bound(Buffers.Compressor.get(), FilteredSize);
            Scratch::Reserve(Buffers.Compressed, Buffers.CompressedSize, 8 + Bound + 4);
            BYTE* Chunk = Buffers.Compressed.get();
            size_t Compressed = libdeflate_zlib_compress(Buffers.Compressor.get(), Buffers.Filtered.get(), FilteredSize, Chunk + 8, Bound);
            if (Compressed == 0 || Compressed > 0x7FFFFFFF)
                return WINCODEC_ERR_INTERNALERROR;
            PutBigEndian(Chunk, static_cast<UINT32>(Compressed));
            std::memcpy(Chunk + 4, "IDAT", 4);
            PutBigEndian(Chunk + 8 + Compressed, libdeflate_crc32(0, Chunk + 4, 4 + Compressed));

            std::vector<BYTE> Start = Headers(Image);
            if (HRESULT Result = Sink(Start.data(), Start.size()); FAILED(Result))
                return Result;
            return Sink(Chunk, 8 + Compressed + 4);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT WritePngEnd(const PngSink& Sink)
    {
        std::vector<BYTE> End;
        AppendChunk(&End, "IEND", nullptr, 0);
        return Sink(End.data(), End.size());
    }
} // namespace Standin::Imaging
