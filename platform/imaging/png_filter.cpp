// Built optimised in every configuration: this runs over every byte of every frame.
#include "png_filter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Standin::Imaging
{
    namespace
    {
        constexpr size_t kPixelBytes = 4;

        enum FilterType : BYTE
        {
            FilterNone = 0,
            FilterSub = 1,
            FilterUp = 2,
            FilterAverage = 3,
            FilterPaeth = 4,
        };

        // Filtered bytes count as signed: small differences either way cost little. |signed
        // byte| is the distance of (byte ^ 0x80) from 128, a sum of absolute differences,
        // which x86 vector units add sixteen bytes at a time (compilers do not find it).
        [[gnu::always_inline]] inline UINT32 SumMagnitudes(const BYTE* Bytes, size_t Count)
        {
            UINT32 Sum = 0;
            size_t Index = 0;
#if defined(__SSE2__)
            const __m128i Bias = _mm_set1_epi8(static_cast<char>(0x80));
            __m128i Sums = _mm_setzero_si128();
            for (; Index + 16 <= Count; Index += 16)
            {
                const __m128i Biased = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + Index)), Bias);
                Sums = _mm_add_epi64(Sums, _mm_sad_epu8(Biased, Bias));
            }
            Sum = static_cast<UINT32>(_mm_cvtsi128_si32(Sums)) + static_cast<UINT32>(_mm_cvtsi128_si32(_mm_srli_si128(Sums, 8)));
#endif
            for (; Index < Count; ++Index)
            {
                BYTE Biased = static_cast<BYTE>(Bytes[Index] ^ 0x80);
                Sum += static_cast<UINT32>(std::abs(static_cast<int>(Biased) - 128));
            }
            return Sum;
        }

        // Each filter over bytes [Begin, End) of a row, written from Out[0]. Begin is at
        // least one pixel in, so every byte has its left neighbour.
        [[gnu::always_inline]] inline void FilterSubSpan(const BYTE* Row, BYTE* Out, size_t Begin, size_t End)
        {
            for (size_t I = Begin; I < End; ++I)
                Out[I - Begin] = static_cast<BYTE>(Row[I] - Row[I - kPixelBytes]);
        }

        [[gnu::always_inline]] inline void FilterUpSpan(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t Begin, size_t End)
        {
            for (size_t I = Begin; I < End; ++I)
                Out[I - Begin] = static_cast<BYTE>(Row[I] - Previous[I]);
        }

        [[gnu::always_inline]] inline void FilterAverageSpan(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t Begin, size_t End)
        {
            for (size_t I = Begin; I < End; ++I)
                Out[I - Begin] = static_cast<BYTE>(Row[I] - ((Row[I - kPixelBytes] + Previous[I]) >> 1));
        }

        [[gnu::always_inline]] inline void FilterPaethSpan(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t Begin, size_t End)
        {
            for (size_t I = Begin; I < End; ++I)
            {
                int16_t Left = Row[I - kPixelBytes];
                int16_t Up = Previous[I];
                int16_t UpLeft = Previous[I - kPixelBytes];
                int16_t ToLeft = static_cast<int16_t>(Up - UpLeft);
                int16_t ToUp = static_cast<int16_t>(Left - UpLeft);
                int16_t ToUpLeft = static_cast<int16_t>(ToLeft + ToUp);
                ToLeft = ToLeft < 0 ? static_cast<int16_t>(-ToLeft) : ToLeft;
                ToUp = ToUp < 0 ? static_cast<int16_t>(-ToUp) : ToUp;
                ToUpLeft = ToUpLeft < 0 ? static_cast<int16_t>(-ToUpLeft) : ToUpLeft;
                int16_t Predictor = (ToLeft <= ToUp && ToLeft <= ToUpLeft) ? Left : (ToUp <= ToUpLeft ? Up : UpLeft);
                Out[I - Begin] = static_cast<BYTE>(Row[I] - Predictor);
            }
        }

        // A whole row with one filter. The first pixel has no left neighbour: Sub keeps it,
        // Average and Paeth predict it from the byte above.
        [[gnu::always_inline]] inline void FilterWholeRow(BYTE Type, const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t N)
        {
            switch (Type)
            {
            case FilterSub:
                for (size_t I = 0; I < kPixelBytes; ++I)
                    Out[I] = Row[I];
                FilterSubSpan(Row, Out + kPixelBytes, kPixelBytes, N);
                break;
            case FilterUp:
                FilterUpSpan(Row, Previous, Out, 0, N);
                break;
            case FilterAverage:
                for (size_t I = 0; I < kPixelBytes; ++I)
                    Out[I] = static_cast<BYTE>(Row[I] - (Previous[I] >> 1));
                FilterAverageSpan(Row, Previous, Out + kPixelBytes, kPixelBytes, N);
                break;
            case FilterPaeth:
                for (size_t I = 0; I < kPixelBytes; ++I)
                    Out[I] = static_cast<BYTE>(Row[I] - Previous[I]);
                FilterPaethSpan(Row, Previous, Out + kPixelBytes, kPixelBytes, N);
                break;
            default:
                std::memcpy(Out, Row, N);
                break;
            }
        }

        // Filters work on each channel apart, so BGRA filtered and then reordered is RGBA
        // filtered: the reordering is done once, on the chosen row.
        [[gnu::always_inline]] inline void CopySwappingRedAndBlue(const BYTE* In, BYTE* Out, size_t Count)
        {
            for (size_t I = 0; I < Count; I += kPixelBytes)
            {
                uint32_t Pixel;
                std::memcpy(&Pixel, In + I, sizeof Pixel);
                Pixel = (Pixel & 0xFF00FF00u) | ((Pixel >> 16) & 0xFFu) | ((Pixel & 0xFFu) << 16);
                std::memcpy(Out + I, &Pixel, sizeof Pixel);
            }
        }

        // The filters are compared on spans spread over the row: a quarter of its bytes
        // picks nearly always the filter the whole row would, at a fraction of the work.
        // Short rows are compared whole.
        constexpr size_t kSampleBytes = 64;
        constexpr size_t kSampleStride = 256;

        // Chooses a row's filter; Scratch holds room for one row.
        [[gnu::always_inline]] inline void FilterRow(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t N, BYTE* Scratch)
        {
            const bool Sampled = N >= 4 * kSampleStride;
            const size_t Span = Sampled ? kSampleBytes : N - kPixelBytes;
            const size_t Stride = Sampled ? kSampleStride : N;
            UINT32 Sums[5] = {};
            for (size_t Begin = kPixelBytes; Begin + Span <= N; Begin += Stride)
            {
                const size_t End = Begin + Span;
                Sums[FilterNone] += SumMagnitudes(Row + Begin, Span);
                FilterSubSpan(Row, Scratch, Begin, End);
                Sums[FilterSub] += SumMagnitudes(Scratch, Span);
                if (Previous)
                {
                    FilterUpSpan(Row, Previous, Scratch, Begin, End);
                    Sums[FilterUp] += SumMagnitudes(Scratch, Span);
                    FilterAverageSpan(Row, Previous, Scratch, Begin, End);
                    Sums[FilterAverage] += SumMagnitudes(Scratch, Span);
                    FilterPaethSpan(Row, Previous, Scratch, Begin, End);
                    Sums[FilterPaeth] += SumMagnitudes(Scratch, Span);
                }
            }
            // Ties go to the simpler filter, Sub first.
            BYTE Best = FilterSub;
            const BYTE Order[] = {FilterUp, FilterNone, FilterAverage, FilterPaeth};
            for (BYTE Type : Order)
                if ((Previous || Type == FilterNone) && Sums[Type] < Sums[Best])
                    Best = Type;
            Out[0] = Best;
            FilterWholeRow(Best, Row, Previous, Scratch, N);
            CopySwappingRedAndBlue(Scratch, Out + 1, N);
        }

        using FilterFunction = void (*)(const BYTE*, const BYTE*, BYTE*, size_t, BYTE*);

        void FilterRowPortable(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t N, BYTE* Scratch)
        {
            FilterRow(Row, Previous, Out, N, Scratch);
        }

#if defined(__x86_64__) && defined(__GNUC__)
        // For processors with 256-bit vectors: the same choice from the same sums, with the
        // five filters of 32 bytes computed side by side in registers, and the chosen one
        // written in one pass that reorders the channels too (a byte shuffle).
        struct Neighbours
        {
            __m256i Byte, Left, Up, UpLeft;
        };

        __attribute__((target("avx2"))) inline Neighbours LoadNeighbours(const BYTE* Row, const BYTE* Previous, size_t I)
        {
            return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + I)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + I - kPixelBytes)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Previous + I)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Previous + I - kPixelBytes))};
        }

        __attribute__((target("avx2"))) inline __m256i AverageOf(const Neighbours& N)
        {
            // The vector average rounds up; the filter's rounds down.
            const __m256i Rounded = _mm256_avg_epu8(N.Left, N.Up);
            return _mm256_sub_epi8(Rounded, _mm256_and_si256(_mm256_xor_si256(N.Left, N.Up), _mm256_set1_epi8(1)));
        }

        // Where A <= B, as unsigned bytes.
        __attribute__((target("avx2"))) inline __m256i AtMost(__m256i A, __m256i B)
        {
            return _mm256_cmpeq_epi8(_mm256_min_epu8(A, B), A);
        }

        // Paeth's predictor on bytes: the distances |Up - UpLeft|, |Left - UpLeft| exactly, and
        // |Left + Up - 2 UpLeft| as their sum or difference, saturated (which keeps every
        // comparison's outcome, as neither of the others exceeds 255).
        __attribute__((target("avx2"))) inline __m256i PaethOf(const Neighbours& N)
        {
            const __m256i HighUp = _mm256_max_epu8(N.Up, N.UpLeft), HighLeft = _mm256_max_epu8(N.Left, N.UpLeft);
            const __m256i ToLeft = _mm256_sub_epi8(HighUp, _mm256_min_epu8(N.Up, N.UpLeft));
            const __m256i ToUp = _mm256_sub_epi8(HighLeft, _mm256_min_epu8(N.Left, N.UpLeft));
            const __m256i SameSide = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(HighUp, N.Up), _mm256_cmpeq_epi8(HighLeft, N.Left));
            const __m256i Apart = _mm256_sub_epi8(_mm256_max_epu8(ToLeft, ToUp), _mm256_min_epu8(ToLeft, ToUp));
            const __m256i ToUpLeft = _mm256_blendv_epi8(Apart, _mm256_adds_epu8(ToLeft, ToUp), SameSide);
            const __m256i TakeLeft = _mm256_and_si256(AtMost(ToLeft, ToUp), AtMost(ToLeft, ToUpLeft));
            const __m256i TakeUp = AtMost(ToUp, ToUpLeft);
            return _mm256_blendv_epi8(_mm256_blendv_epi8(N.UpLeft, N.Up, TakeUp), N.Left, TakeLeft);
        }

        __attribute__((target("avx2"))) inline __m256i Magnitudes(__m256i Filtered)
        {
            const __m256i Bias = _mm256_set1_epi8(static_cast<char>(0x80));
            return _mm256_sad_epu8(_mm256_xor_si256(Filtered, Bias), Bias);
        }

        __attribute__((target("avx2"))) inline UINT32 Total(__m256i Sums)
        {
            const __m128i Half = _mm_add_epi64(_mm256_castsi256_si128(Sums), _mm256_extracti128_si256(Sums, 1));
            return static_cast<UINT32>(_mm_cvtsi128_si64(_mm_add_epi64(Half, _mm_srli_si128(Half, 8))));
        }

        __attribute__((target("avx2"))) inline __m256i Filtered(BYTE Type, const Neighbours& N)
        {
            switch (Type)
            {
            case FilterSub:
                return _mm256_sub_epi8(N.Byte, N.Left);
            case FilterUp:
                return _mm256_sub_epi8(N.Byte, N.Up);
            case FilterAverage:
                return _mm256_sub_epi8(N.Byte, AverageOf(N));
            case FilterPaeth:
                return _mm256_sub_epi8(N.Byte, PaethOf(N));
            default:
                return N.Byte;
            }
        }

        template <BYTE Type>
        __attribute__((target("avx2"))) inline void WriteFilteredAvx2(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t N)
        {
            const __m256i Swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14,
                                                  13, 12, 15);
            // The last vector ends at the row's end, overlapping the one before: the filters
            // read the source only, so bytes written twice get the same value.
            for (size_t I = kPixelBytes;; I += 32)
            {
                if (I + 32 > N)
                    I = N - 32;
                const Neighbours Around = Type == FilterNone || Type == FilterSub
                                              ? Neighbours{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + I)),
                                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + I - kPixelBytes)), {}, {}}
                                              : LoadNeighbours(Row, Previous, I);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + I), _mm256_shuffle_epi8(Filtered(Type, Around), Swap));
                if (I + 32 == N)
                    break;
            }
        }

        // Rows of at least 4 * kSampleStride bytes, which are sampled.
        __attribute__((target("avx2"))) void FilterRowAvx2(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t N, BYTE* Scratch)
        {
            if (N < 4 * kSampleStride)
            {
                FilterRow(Row, Previous, Out, N, Scratch);
                return;
            }
            static_assert(kSampleBytes % 32 == 0);
            __m256i Sums[5] = {};
            for (size_t Begin = kPixelBytes; Begin + kSampleBytes <= N; Begin += kSampleStride)
            {
                for (size_t I = Begin; I < Begin + kSampleBytes; I += 32)
                {
                    if (Previous)
                    {
                        const Neighbours Around = LoadNeighbours(Row, Previous, I);
                        Sums[FilterNone] = _mm256_add_epi64(Sums[FilterNone], Magnitudes(Around.Byte));
                        Sums[FilterSub] = _mm256_add_epi64(Sums[FilterSub], Magnitudes(_mm256_sub_epi8(Around.Byte, Around.Left)));
                        Sums[FilterUp] = _mm256_add_epi64(Sums[FilterUp], Magnitudes(_mm256_sub_epi8(Around.Byte, Around.Up)));
                        Sums[FilterAverage] = _mm256_add_epi64(Sums[FilterAverage], Magnitudes(_mm256_sub_epi8(Around.Byte, AverageOf(Around))));
                        Sums[FilterPaeth] = _mm256_add_epi64(Sums[FilterPaeth], Magnitudes(_mm256_sub_epi8(Around.Byte, PaethOf(Around))));
                    }
                    else
                    {
                        const __m256i Byte = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + I));
                        const __m256i Left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + I - kPixelBytes));
                        Sums[FilterNone] = _mm256_add_epi64(Sums[FilterNone], Magnitudes(Byte));
                        Sums[FilterSub] = _mm256_add_epi64(Sums[FilterSub], Magnitudes(_mm256_sub_epi8(Byte, Left)));
                    }
                }
            }
            BYTE Best = FilterSub;
            const BYTE Order[] = {FilterUp, FilterNone, FilterAverage, FilterPaeth};
            for (BYTE Type : Order)
                if ((Previous || Type == FilterNone) && Total(Sums[Type]) < Total(Sums[Best]))
                    Best = Type;
            Out[0] = Best;
            // The first pixel, which has no left neighbour, as FilterWholeRow does it.
            BYTE First[kPixelBytes];
            for (size_t I = 0; I < kPixelBytes; ++I)
                First[I] = Best == FilterNone || Best == FilterSub ? Row[I]
                           : Best == FilterAverage               ? static_cast<BYTE>(Row[I] - (Previous[I] >> 1))
                                                                 : static_cast<BYTE>(Row[I] - Previous[I]);
            CopySwappingRedAndBlue(First, Out + 1, kPixelBytes);
            switch (Best)
            {
            case FilterNone:
                WriteFilteredAvx2<FilterNone>(Row, Previous, Out + 1, N);
                break;
            case FilterSub:
                WriteFilteredAvx2<FilterSub>(Row, Previous, Out + 1, N);
                break;
            case FilterUp:
                WriteFilteredAvx2<FilterUp>(Row, Previous, Out + 1, N);
                break;
            case FilterAverage:
                WriteFilteredAvx2<FilterAverage>(Row, Previous, Out + 1, N);
                break;
            default:
                WriteFilteredAvx2<FilterPaeth>(Row, Previous, Out + 1, N);
                break;
            }
        }

        FilterFunction ChooseFilter()
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") ? FilterRowAvx2 : FilterRowPortable;
        }
#else
        FilterFunction ChooseFilter()
        {
            return FilterRowPortable;
        }
#endif
    } // namespace

    RowFilter::RowFilter(size_t RowBytes, bool Plain) : m_RowBytes(RowBytes), m_Plain(Plain), m_Scratch(RowBytes) {}

    void RowFilter::Filter(const BYTE* Row, const BYTE* Previous, BYTE* Out)
    {
        static const FilterFunction Chosen = ChooseFilter();
        (m_Plain ? FilterRowPortable : Chosen)(Row, Previous, Out, m_RowBytes, m_Scratch.data());
    }
} // namespace Standin::Imaging
