#include "png_writer.h"

#include "png_filter.h"

#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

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
        // Fast levels compress busy screen content nearly as well as the slow ones at a
        // fraction of the time; the encoder runs once for every written frame.
        constexpr int kCompressionLevel = 2;

        struct CompressorDeleter
        {
            void operator()(libdeflate_compressor* Compressor) const { libdeflate_free_compressor(Compressor); }
        };

        // One compressor per thread, kept between frames.
        libdeflate_compressor* ThreadCompressor()
        {
            thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> Compressor(libdeflate_alloc_compressor(kCompressionLevel));
            return Compressor.get();
        }

        void AppendBigEndian(std::vector<BYTE>* Out, UINT32 Value)
        {
            BYTE Bytes[4] = {static_cast<BYTE>(Value >> 24), static_cast<BYTE>(Value >> 16), static_cast<BYTE>(Value >> 8), static_cast<BYTE>(Value)};
            Out->insert(Out->end(), Bytes, Bytes + 4);
        }

        // Length, type, data, then the CRC of type and data.
        void AppendChunk(std::vector<BYTE>* Out, const char (&Type)[5], const BYTE* Data, UINT32 Length)
        {
            AppendBigEndian(Out, Length);
            size_t TypeOffset = Out->size();
            Out->insert(Out->end(), Type, Type + 4);
            if (Data)
                Out->insert(Out->end(), Data, Data + Length);
            UINT32 Crc = libdeflate_crc32(0, Out->data() + TypeOffset, 4 + Length);
            AppendBigEndian(Out, Crc);
        }

        UINT32 PixelsPerMetre(double Dpi)
        {
            return static_cast<UINT32>(std::lround(Dpi / kMetresPerInch));
        }

        // Converts a BGRA row to RGBA.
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
    } // namespace

    HRESULT AppendPngImage(const PngImageView& Image, std::vector<BYTE>* Out)
    {
        if (Image.Width == 0 || Image.Height == 0 || !Image.Pixels || Image.Width > 0x7FFFFFFF / 4 || Image.Height > 0x7FFFFFFF)
            return E_INVALIDARG;
        libdeflate_compressor* Compressor = ThreadCompressor();
        if (!Compressor)
            return E_OUTOFMEMORY;
        try
        {
            const size_t RowBytes = static_cast<size_t>(Image.Width) * 4;
            std::vector<BYTE> Filtered((RowBytes + 1) * Image.Height);
            std::vector<BYTE> Rows(2 * RowBytes);
            RowFilter Filter(RowBytes);
            BYTE* Current = Rows.data();
            BYTE* Previous = Rows.data() + RowBytes;
            for (UINT Y = 0; Y < Image.Height; ++Y)
            {
                ToRgba(Image.Pixels + Y * Image.Stride, Current, Image.Width);
                Filter.Filter(Current, Y ? Previous : nullptr, Filtered.data() + Y * (RowBytes + 1));
                std::swap(Current, Previous);
            }

            BYTE Header[13];
            UINT32 Size[2] = {Image.Width, Image.Height};
            for (int Index = 0; Index < 2; ++Index)
                for (int Byte = 0; Byte < 4; ++Byte)
                    Header[Index * 4 + Byte] = static_cast<BYTE>(Size[Index] >> (24 - 8 * Byte));
            Header[8] = kBitDepth;
            Header[9] = kColourTypeRgba;
            Header[10] = 0; // deflate
            Header[11] = 0; // adaptive filtering
            Header[12] = 0; // not interlaced

            BYTE Physical[9];
            UINT32 Density[2] = {PixelsPerMetre(Image.DpiX), PixelsPerMetre(Image.DpiY)};
            for (int Index = 0; Index < 2; ++Index)
                for (int Byte = 0; Byte < 4; ++Byte)
                    Physical[Index * 4 + Byte] = static_cast<BYTE>(Density[Index] >> (24 - 8 * Byte));
            Physical[8] = kUnitMetre;

            Out->insert(Out->end(), kSignature, kSignature + sizeof kSignature);
            AppendChunk(Out, "IHDR", Header, sizeof Header);
            AppendChunk(Out, "sRGB", &kRenderingIntentPerceptual, 1);
            AppendChunk(Out, "pHYs", Physical, sizeof Physical);

            // Compress straight into the IDAT chunk's place.
            size_t Bound = libdeflate_zlib_compress_bound(Compressor, Filtered.size());
            size_t ChunkStart = Out->size();
            Out->resize(ChunkStart + 8 + Bound);
            size_t Compressed = libdeflate_zlib_compress(Compressor, Filtered.data(), Filtered.size(), Out->data() + ChunkStart + 8, Bound);
            if (Compressed == 0 || Compressed > 0x7FFFFFFF)
                return WINCODEC_ERR_INTERNALERROR;
            BYTE* Chunk = Out->data() + ChunkStart;
            for (int Byte = 0; Byte < 4; ++Byte)
                Chunk[Byte] = static_cast<BYTE>(Compressed >> (24 - 8 * Byte));
            std::memcpy(Chunk + 4, "IDAT", 4);
            Out->resize(ChunkStart + 8 + Compressed);
            AppendBigEndian(Out, libdeflate_crc32(0, Out->data() + ChunkStart + 4, 4 + Compressed));
            return S_OK;
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
    }

    void AppendPngEnd(std::vector<BYTE>* Out)
    {
        AppendChunk(Out, "IEND", nullptr, 0);
    }
} // namespace Standin::Imaging
