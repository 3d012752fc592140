// Built optimised in every configuration: this runs over every byte of every frame.
#include "png_filter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
        // The same code for processors with 256-bit vectors, chosen when the process first
        // filters (a plain check, so that sanitizers see no resolver running before them).
        __attribute__((target("avx2"))) void FilterRowAvx2(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t N, BYTE* Scratch)
        {
            FilterRow(Row, Previous, Out, N, Scratch);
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

    RowFilter::RowFilter(size_t RowBytes) : m_RowBytes(RowBytes), m_Scratch(RowBytes) {}

    void RowFilter::Filter(const BYTE* Row, const BYTE* Previous, BYTE* Out)
    {
        static const FilterFunction Chosen = ChooseFilter();
        Chosen(Row, Previous, Out, m_RowBytes, m_Scratch.data());
    }
} // namespace Standin::Imaging
