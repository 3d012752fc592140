// BT.709 limited-range conversion. This libyuv has BT.709 only in the YUV-to-RGB direction
// (its ARGBToNV12 is BT.601), so the RGB-to-YUV rows are ours, in fixed point: 16-bit
// multiply-adds with AVX2 where the processor has it, plain arithmetic otherwise. A
// rectangle of another size than the output is converted at its own size and its planes
// stretched with libyuv's ScalePlane, which keeps flat areas exact (its ARGB and UV
// upscalers turn 255 into 253).
#include "convert_frame.h"

#include "graphics/d3d11/texture_access.h"

#include <immintrin.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

namespace Standin::Media
{
    namespace
    {
        constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
        // Limited range: luma spans 219 of 255 levels from 16, chroma 224 around 128.
        constexpr double kLuma = 219.0 / 255.0, kChroma = 224.0 / 255.0;
        // 15 bits, so that each weight fits the 16-bit multiply-adds of the vector rows, which
        // then give exactly what the plain rows give.
        constexpr int kShift = 15;

        constexpr int32_t Fixed(double Value)
        {
            return static_cast<int32_t>(Value * (1 << kShift) + (Value < 0 ? -0.5 : 0.5));
        }

        constexpr int32_t kYR = Fixed(kKr * kLuma), kYG = Fixed(kKg * kLuma), kYB = Fixed(kKb * kLuma);
        constexpr int32_t kUR = Fixed(-kKr / (2 * (1 - kKb)) * kChroma), kUG = Fixed(-kKg / (2 * (1 - kKb)) * kChroma), kUB = Fixed(0.5 * kChroma);
        constexpr int32_t kVR = Fixed(0.5 * kChroma), kVG = Fixed(-kKg / (2 * (1 - kKr)) * kChroma), kVB = Fixed(-kKb / (2 * (1 - kKr)) * kChroma);
        constexpr int32_t kLumaBase = (16 << kShift) + (1 << (kShift - 1));
        // Chroma is computed from the sum of four pixels: two more bits to shift away.
        constexpr int32_t kChromaBase = (128 << (kShift + 2)) + (1 << (kShift + 1));

        inline uint8_t Luma(const uint8_t* Pixel)
        {
            return static_cast<uint8_t>((kYB * Pixel[0] + kYG * Pixel[1] + kYR * Pixel[2] + kLumaBase) >> kShift);
        }

        inline void Chroma(int32_t SumB, int32_t SumG, int32_t SumR, uint8_t& U, uint8_t& V)
        {
            U = static_cast<uint8_t>((kUB * SumB + kUG * SumG + kUR * SumR + kChromaBase) >> (kShift + 2));
            V = static_cast<uint8_t>((kVB * SumB + kVG * SumG + kVR * SumR + kChromaBase) >> (kShift + 2));
        }

        bool IsFourByteBgra(DXGI_FORMAT Format)
        {
            return Format == DXGI_FORMAT_B8G8R8A8_UNORM || Format == DXGI_FORMAT_B8G8R8X8_UNORM;
        }

        // Rows of Width pixels from Pixels (Pitch bytes apart) into planes of their own size;
        // a last odd row pairs with itself.
        void ConvertPlanes(const uint8_t* Pixels, size_t Pitch, uint32_t Width, uint32_t Height, uint8_t* Luma, uint8_t* U, uint8_t* V)
        {
            const uint32_t ChromaWidth = (Width + 1) / 2;
            for (uint32_t Y = 0; Y < Height; Y += 2)
            {
                const uint32_t Below = Y + 1 < Height ? Y + 1 : Y;
                ConvertRowPair(Pixels + Y * Pitch, Pixels + Below * Pitch, Width, Luma + size_t(Y) * Width, Luma + size_t(Below) * Width,
                               U + size_t(Y / 2) * ChromaWidth, V + size_t(Y / 2) * ChromaWidth);
            }
        }
    } // namespace

    namespace
    {
        void ConvertRowPairScalar(const uint8_t* Top, const uint8_t* Bottom, uint32_t From, uint32_t Width, uint8_t* LumaTop,
                                  uint8_t* LumaBottom, uint8_t* U, uint8_t* V)
        {
            for (uint32_t X = From; X < Width; ++X)
                LumaTop[X] = Luma(Top + 4 * X);
            for (uint32_t X = From; X < Width; ++X)
                LumaBottom[X] = Luma(Bottom + 4 * X);
            for (uint32_t X = From / 2; X < Width / 2; ++X)
            {
                const uint8_t* A = Top + 8 * X;
                const uint8_t* B = Bottom + 8 * X;
                Chroma(A[0] + A[4] + B[0] + B[4], A[1] + A[5] + B[1] + B[5], A[2] + A[6] + B[2] + B[6], U[X], V[X]);
            }
            if (Width % 2 != 0)
            {
                const uint8_t* A = Top + 4 * (Width - 1);
                const uint8_t* B = Bottom + 4 * (Width - 1);
                Chroma(2 * (A[0] + B[0]), 2 * (A[1] + B[1]), 2 * (A[2] + B[2]), U[Width / 2], V[Width / 2]);
            }
        }

        constexpr int kVectorShift = kShift;
        constexpr int16_t Fixed15(double Value)
        {
            return static_cast<int16_t>(Fixed(Value));
        }

        // Per-pixel weighted sums of 16 pixels, as two vectors of eight 32-bit sums: the first
        // holds pixels 0-3 and 4-7 in its two halves, the second 8-11 and 12-15.
        struct Sums
        {
            __m256i First, Second;
        };

        __attribute__((target("avx2"))) inline Sums Weigh(__m256i Low0, __m256i High0, __m256i Low1, __m256i High1, __m256i Weights)
        {
            return {_mm256_hadd_epi32(_mm256_madd_epi16(Low0, Weights), _mm256_madd_epi16(High0, Weights)),
                    _mm256_hadd_epi32(_mm256_madd_epi16(Low1, Weights), _mm256_madd_epi16(High1, Weights))};
        }

        // The 16 pixels at Pixels as 16-bit channels: pixels 0-1 | 4-5, 2-3 | 6-7, 8-9 | 12-13
        // and 10-11 | 14-15. Each 128-bit half works on its own four pixels: unpacking,
        // multiply-adds and horizontal adds never cross halves.
        struct Channels
        {
            __m256i Low0, High0, Low1, High1;
        };

        __attribute__((target("avx2"))) inline Channels Unpack(const uint8_t* Pixels)
        {
            const __m256i Zero = _mm256_setzero_si256();
            const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Pixels));
            const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Pixels + 32));
            return {_mm256_unpacklo_epi8(A, Zero), _mm256_unpackhi_epi8(A, Zero), _mm256_unpacklo_epi8(B, Zero), _mm256_unpackhi_epi8(B, Zero)};
        }

        __attribute__((target("avx2"))) inline Sums Weigh(const Channels& Pixels, __m256i Weights)
        {
            return Weigh(Pixels.Low0, Pixels.High0, Pixels.Low1, Pixels.High1, Weights);
        }

        // Two rows' pixels added column by column (at most 510 a channel).
        __attribute__((target("avx2"))) inline Channels Add(const Channels& Top, const Channels& Bottom)
        {
            return {_mm256_add_epi16(Top.Low0, Bottom.Low0), _mm256_add_epi16(Top.High0, Bottom.High0), _mm256_add_epi16(Top.Low1, Bottom.Low1),
                    _mm256_add_epi16(Top.High1, Bottom.High1)};
        }

        __attribute__((target("avx2"))) inline void StoreLuma(const Sums& Y, uint8_t* Out)
        {
            const __m256i Base = _mm256_set1_epi32((16 << kVectorShift) + (1 << (kVectorShift - 1)));
            const __m256i First = _mm256_srai_epi32(_mm256_add_epi32(Y.First, Base), kVectorShift);
            const __m256i Second = _mm256_srai_epi32(_mm256_add_epi32(Y.Second, Base), kVectorShift);
            const __m256i Words = _mm256_packs_epi32(First, Second);  // 0-3 8-11 | 4-7 12-15
            const __m256i Bytes = _mm256_packus_epi16(Words, Words); // dwords: 0-3 8-11 . . | 4-7 12-15 . .
            const __m256i Ordered = _mm256_permutevar8x32_epi32(Bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), _mm256_castsi256_si128(Ordered));
        }

        // Eight chroma values from the weighted column sums of a row pair: each block's four pixels.
        __attribute__((target("avx2"))) inline void StoreChroma(const Sums& Columns, uint8_t* Out)
        {
            const __m256i Base = _mm256_set1_epi32((128 << (kVectorShift + 2)) + (1 << (kVectorShift + 1)));
            const __m256i Blocks = _mm256_hadd_epi32(Columns.First, Columns.Second); // blocks 0 1 4 5 | 2 3 6 7
            const __m256i Values = _mm256_srai_epi32(_mm256_add_epi32(Blocks, Base), kVectorShift + 2);
            const __m256i Words = _mm256_packs_epi32(Values, Values);
            const __m256i Bytes = _mm256_packus_epi16(Words, Words); // dword 0: 0 1 4 5, dword 4: 2 3 6 7
            const __m256i Joined = _mm256_permutevar8x32_epi32(Bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
            const __m128i Ordered = _mm_shuffle_epi8(_mm256_castsi256_si128(Joined), _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Out), Ordered);
        }

        __attribute__((target("avx2"))) void ConvertRowPairAvx2(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width, uint8_t* LumaTop,
                                                               uint8_t* LumaBottom, uint8_t* U, uint8_t* V)
        {
            const int16_t YB = Fixed15(kKb * kLuma), YG = Fixed15(kKg * kLuma), YR = Fixed15(kKr * kLuma);
            const int16_t UB = Fixed15(0.5 * kChroma), UG = Fixed15(-kKg / (2 * (1 - kKb)) * kChroma), UR = Fixed15(-kKr / (2 * (1 - kKb)) * kChroma);
            const int16_t VB = Fixed15(-kKb / (2 * (1 - kKr)) * kChroma), VG = Fixed15(-kKg / (2 * (1 - kKr)) * kChroma), VR = Fixed15(0.5 * kChroma);
            const __m256i WeightsY = _mm256_setr_epi16(YB, YG, YR, 0, YB, YG, YR, 0, YB, YG, YR, 0, YB, YG, YR, 0);
            const __m256i WeightsU = _mm256_setr_epi16(UB, UG, UR, 0, UB, UG, UR, 0, UB, UG, UR, 0, UB, UG, UR, 0);
            const __m256i WeightsV = _mm256_setr_epi16(VB, VG, VR, 0, VB, VG, VR, 0, VB, VG, VR, 0, VB, VG, VR, 0);
            uint32_t X = 0;
            for (; X + 16 <= Width; X += 16)
            {
                const Channels Upper = Unpack(Top + 4 * X);
                const Channels Lower = Unpack(Bottom + 4 * X);
                StoreLuma(Weigh(Upper, WeightsY), LumaTop + X);
                StoreLuma(Weigh(Lower, WeightsY), LumaBottom + X);
                // Chroma weighs the column sums: the same integers as weighing each pixel.
                const Channels Columns = Add(Upper, Lower);
                StoreChroma(Weigh(Columns, WeightsU), U + X / 2);
                StoreChroma(Weigh(Columns, WeightsV), V + X / 2);
            }
            ConvertRowPairScalar(Top, Bottom, X, Width, LumaTop, LumaBottom, U, V);
        }

        // The NV12 rows straight from the pixels as 32-bit words: blue and red are the two
        // 16-bit halves of word & 0x00FF00FF, green (and alpha, weighed 0) of the word shifted
        // by 8, so that one multiply-add of each gives a pixel's weighted sum without
        // unpacking or horizontal adds; a block's two pixels lie in one 64-bit lane, whose two
        // halves added give its sums in both, weighed for U in the low half and V in the
        // high one: U and V come out interleaved, as NV12 stores them.
        struct Nv12Weights
        {
            __m256i LumaBr, LumaG, ChromaBr, ChromaG;
        };

        __attribute__((target("avx2"))) inline Nv12Weights MakeNv12Weights()
        {
            const int16_t YB = Fixed15(kKb * kLuma), YG = Fixed15(kKg * kLuma), YR = Fixed15(kKr * kLuma);
            const int16_t UB = Fixed15(0.5 * kChroma), UG = Fixed15(-kKg / (2 * (1 - kKb)) * kChroma), UR = Fixed15(-kKr / (2 * (1 - kKb)) * kChroma);
            const int16_t VB = Fixed15(-kKb / (2 * (1 - kKr)) * kChroma), VG = Fixed15(-kKg / (2 * (1 - kKr)) * kChroma), VR = Fixed15(0.5 * kChroma);
            return {_mm256_set1_epi32(int32_t(uint16_t(YB)) | int32_t(uint32_t(uint16_t(YR)) << 16)), _mm256_set1_epi32(uint16_t(YG)),
                    _mm256_set1_epi64x(int64_t(uint16_t(UB)) | int64_t(uint16_t(UR)) << 16 | int64_t(uint16_t(VB)) << 32 | int64_t(uint16_t(VR)) << 48),
                    _mm256_set1_epi64x(int64_t(uint16_t(UG)) | int64_t(uint16_t(VG)) << 32)};
        }

        // Eight pixels' blue-red and green-alpha halves.
        struct Halves
        {
            __m256i Br, Ga;
        };

        __attribute__((target("avx2"))) inline Halves Split(const uint8_t* Pixels)
        {
            const __m256i Mask = _mm256_set1_epi32(0x00FF00FF);
            const __m256i Words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Pixels));
            return {_mm256_and_si256(Words, Mask), _mm256_and_si256(_mm256_srli_epi32(Words, 8), Mask)};
        }

        __attribute__((target("avx2"))) inline __m256i LumaOf(const Halves& Pixels, const Nv12Weights& Weights)
        {
            const __m256i Sum = _mm256_add_epi32(_mm256_madd_epi16(Pixels.Br, Weights.LumaBr), _mm256_madd_epi16(Pixels.Ga, Weights.LumaG));
            return _mm256_srai_epi32(_mm256_add_epi32(Sum, _mm256_set1_epi32(kLumaBase)), kShift);
        }

        // U and V of the four blocks under eight pixels of two rows, as U, V, U, V... in 32 bits each.
        __attribute__((target("avx2"))) inline __m256i ChromaOf(const Halves& Top, const Halves& Bottom, const Nv12Weights& Weights)
        {
            const __m256i Br = _mm256_add_epi16(Top.Br, Bottom.Br);
            const __m256i Ga = _mm256_add_epi16(Top.Ga, Bottom.Ga);
            // Each 32-bit half of a lane plus the other: the block's sums in both.
            const __m256i BrBlock = _mm256_add_epi16(Br, _mm256_shuffle_epi32(Br, _MM_SHUFFLE(2, 3, 0, 1)));
            const __m256i GaBlock = _mm256_add_epi16(Ga, _mm256_shuffle_epi32(Ga, _MM_SHUFFLE(2, 3, 0, 1)));
            const __m256i Sum = _mm256_add_epi32(_mm256_madd_epi16(BrBlock, Weights.ChromaBr), _mm256_madd_epi16(GaBlock, Weights.ChromaG));
            return _mm256_srai_epi32(_mm256_add_epi32(Sum, _mm256_set1_epi32(kChromaBase)), kShift + 2);
        }

        // 32 values from four vectors of eight (each 128-bit half holding four in order) as bytes in order.
        __attribute__((target("avx2"))) inline void Store32(__m256i A, __m256i B, __m256i C, __m256i D, uint8_t* Out)
        {
            const __m256i Bytes = _mm256_packus_epi16(_mm256_packs_epi32(A, B), _mm256_packs_epi32(C, D));
            const __m256i Ordered = _mm256_permutevar8x32_epi32(Bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out), Ordered);
        }

        __attribute__((target("avx2"))) uint32_t ConvertRowPairNv12Avx2(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width,
                                                                       uint8_t* LumaTop, uint8_t* LumaBottom, uint8_t* Chroma)
        {
            const Nv12Weights Weights = MakeNv12Weights();
            uint32_t X = 0;
            for (; X + 32 <= Width; X += 32)
            {
                Halves Upper[4], Lower[4];
                for (int Part = 0; Part < 4; ++Part)
                {
                    Upper[Part] = Split(Top + 4 * (X + 8 * Part));
                    Lower[Part] = Split(Bottom + 4 * (X + 8 * Part));
                }
                Store32(LumaOf(Upper[0], Weights), LumaOf(Upper[1], Weights), LumaOf(Upper[2], Weights), LumaOf(Upper[3], Weights), LumaTop + X);
                Store32(LumaOf(Lower[0], Weights), LumaOf(Lower[1], Weights), LumaOf(Lower[2], Weights), LumaOf(Lower[3], Weights),
                        LumaBottom + X);
                Store32(ChromaOf(Upper[0], Lower[0], Weights), ChromaOf(Upper[1], Lower[1], Weights), ChromaOf(Upper[2], Lower[2], Weights),
                        ChromaOf(Upper[3], Lower[3], Weights), Chroma + X);
            }
            return X;
        }

        const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
    } // namespace

    void ConvertRowPairNv12(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width, uint8_t* LumaTop, uint8_t* LumaBottom,
                            uint8_t* UV)
    {
        const uint32_t Done = g_HasAvx2 ? ConvertRowPairNv12Avx2(Top, Bottom, Width, LumaTop, LumaBottom, UV) : 0;
        for (uint32_t X = Done; X < Width; ++X)
        {
            LumaTop[X] = Luma(Top + 4 * X);
            LumaBottom[X] = Luma(Bottom + 4 * X);
        }
        for (uint32_t X = Done / 2; X < Width / 2; ++X)
        {
            const uint8_t* A = Top + 8 * X;
            const uint8_t* B = Bottom + 8 * X;
            Chroma(A[0] + A[4] + B[0] + B[4], A[1] + A[5] + B[1] + B[5], A[2] + A[6] + B[2] + B[6], UV[2 * X], UV[2 * X + 1]);
        }
    }

    void ConvertRowPair(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width, uint8_t* LumaTop, uint8_t* LumaBottom, uint8_t* U,
                        uint8_t* V)
    {
        if (g_HasAvx2)
            ConvertRowPairAvx2(Top, Bottom, Width, LumaTop, LumaBottom, U, V);
        else
            ConvertRowPairScalar(Top, Bottom, 0, Width, LumaTop, LumaBottom, U, V);
    }

    void ConvertRowPairPortable(const uint8_t* Top, const uint8_t* Bottom, uint32_t Width, uint8_t* LumaTop, uint8_t* LumaBottom,
                                uint8_t* U, uint8_t* V)
    {
        ConvertRowPairScalar(Top, Bottom, 0, Width, LumaTop, LumaBottom, U, V);
    }

    HRESULT ConvertFrame(ID3D11Texture2D* SourceTexture, UINT SourceSubresource, const RECT& Source, ID3D11Texture2D* Destination,
                         std::vector<uint8_t>& Scratch)
    {
        const D3D11::TextureAccess From(SourceTexture, SourceSubresource, D3D11::TextureAccess::Use::Read);
        const D3D11::TextureAccess To(Destination, 0);
        if (!From || !To)
            return E_OUTOFMEMORY;
        if (!IsFourByteBgra(From.Format()) || To.Format() != DXGI_FORMAT_NV12 || To.Width() % 2 != 0 || To.Height() % 2 != 0)
            return E_INVALIDARG;
        if (Source.left < 0 || Source.top < 0 || Source.right <= Source.left || Source.bottom <= Source.top ||
            static_cast<UINT>(Source.right) > From.Width() || static_cast<UINT>(Source.bottom) > From.Height())
            return E_INVALIDARG;
        const uint32_t Width = To.Width(), Height = To.Height(), Pitch = To.RowPitch();
        const uint32_t SourceWidth = Source.right - Source.left, SourceHeight = Source.bottom - Source.top;
        const uint8_t* Pixels = From.Pixels() + size_t(Source.top) * From.RowPitch() + size_t(Source.left) * 4;
        uint8_t* const Luma = To.Data();
        uint8_t* const Chroma = To.Data() + size_t(Height) * Pitch;

        if (SourceWidth == Width && SourceHeight == Height)
        {
            // Straight into the output planes, a row pair at a time.
            for (uint32_t Y = 0; Y < Height; Y += 2)
                ConvertRowPairNv12(Pixels + Y * size_t(From.RowPitch()), Pixels + (Y + 1) * size_t(From.RowPitch()), Width,
                                   Luma + size_t(Y) * Pitch, Luma + size_t(Y + 1) * Pitch, Chroma + size_t(Y / 2) * Pitch);
            return S_OK;
        }

        // Converted at the rectangle's size, then each plane stretched onto the output.
        const size_t SourceChroma = size_t((SourceWidth + 1) / 2) * ((SourceHeight + 1) / 2);
        const size_t OutputChroma = size_t(Width / 2) * (Height / 2);
        Scratch.resize(size_t(SourceWidth) * SourceHeight + 2 * SourceChroma + 2 * OutputChroma);
        uint8_t* const SourceLuma = Scratch.data();
        uint8_t* const SourceU = SourceLuma + size_t(SourceWidth) * SourceHeight;
        uint8_t* const SourceV = SourceU + SourceChroma;
        uint8_t* const OutputU = SourceV + SourceChroma;
        uint8_t* const OutputV = OutputU + OutputChroma;
        ConvertPlanes(Pixels, From.RowPitch(), SourceWidth, SourceHeight, SourceLuma, SourceU, SourceV);
        const int ChromaWidth = static_cast<int>((SourceWidth + 1) / 2), ChromaHeight = static_cast<int>((SourceHeight + 1) / 2);
        const int OutWidth = static_cast<int>(Width), OutHeight = static_cast<int>(Height);
        libyuv::ScalePlane(SourceLuma, static_cast<int>(SourceWidth), static_cast<int>(SourceWidth), static_cast<int>(SourceHeight), Luma,
                           static_cast<int>(Pitch), OutWidth, OutHeight, libyuv::kFilterBox);
        libyuv::ScalePlane(SourceU, ChromaWidth, ChromaWidth, ChromaHeight, OutputU, OutWidth / 2, OutWidth / 2, OutHeight / 2,
                           libyuv::kFilterBox);
        libyuv::ScalePlane(SourceV, ChromaWidth, ChromaWidth, ChromaHeight, OutputV, OutWidth / 2, OutWidth / 2, OutHeight / 2,
                           libyuv::kFilterBox);
        libyuv::MergeUVPlane(OutputU, OutWidth / 2, OutputV, OutWidth / 2, Chroma, static_cast<int>(Pitch), OutWidth / 2, OutHeight / 2);
        return S_OK;
    }
} // namespace Standin::Media
