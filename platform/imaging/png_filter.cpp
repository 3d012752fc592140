// Built optimised in every configuration: this runs over every byte of every frame.
#include "png_filter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

        // Filtered bytes count as signed: small differences either way cost little. The
        // loops below are kept branch-free so the compiler turns them into vector code.
        [[gnu::always_inline]] inline UINT32 SumMagnitudes(const BYTE* Bytes, size_t Count)
        {
            // |signed byte| as the distance of (byte ^ 0x80) from 128: a sum of absolute
            // differences, which vector units add in one instruction.
            UINT32 Sum = 0;
            for (size_t Index = 0; Index < Count; ++Index)
            {
                BYTE Biased = static_cast<BYTE>(Bytes[Index] ^ 0x80);
                Sum += static_cast<UINT32>(std::abs(static_cast<int>(Biased) - 128));
            }
            return Sum;
        }

        [[gnu::always_inline]] inline void FilterSubRow(const BYTE* Row, BYTE* Out, size_t Count)
        {
            for (size_t I = 0; I < kPixelBytes; ++I)
                Out[I] = Row[I];
            for (size_t I = kPixelBytes; I < Count; ++I)
                Out[I] = static_cast<BYTE>(Row[I] - Row[I - kPixelBytes]);
        }

        [[gnu::always_inline]] inline void FilterUpRow(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t Count)
        {
            for (size_t I = 0; I < Count; ++I)
                Out[I] = static_cast<BYTE>(Row[I] - Previous[I]);
        }

        [[gnu::always_inline]] inline void FilterAverageRow(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t Count)
        {
            for (size_t I = 0; I < kPixelBytes; ++I)
                Out[I] = static_cast<BYTE>(Row[I] - (Previous[I] >> 1));
            for (size_t I = kPixelBytes; I < Count; ++I)
                Out[I] = static_cast<BYTE>(Row[I] - ((Row[I - kPixelBytes] + Previous[I]) >> 1));
        }

        [[gnu::always_inline]] inline void FilterPaethRow(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t Count)
        {
            // Without a left neighbour the predictor is the byte above.
            for (size_t I = 0; I < kPixelBytes; ++I)
                Out[I] = static_cast<BYTE>(Row[I] - Previous[I]);
            for (size_t I = kPixelBytes; I < Count; ++I)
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
                Out[I] = static_cast<BYTE>(Row[I] - Predictor);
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

        // Chooses a row's filter; Candidates holds room for four filtered rows.
        [[gnu::always_inline]] inline void FilterRow(const BYTE* Row, const BYTE* Previous, BYTE* Out, size_t N, BYTE* Scratch)
        {
            BYTE* Candidates[5] = {nullptr, Scratch, Scratch + N, Scratch + 2 * N, Scratch + 3 * N};
            UINT32 Sums[5];
            BYTE Best = FilterSub;
            FilterSubRow(Row, Candidates[FilterSub], N);
            Sums[FilterSub] = SumMagnitudes(Candidates[FilterSub], N);
            if (Previous)
            {
                FilterUpRow(Row, Previous, Candidates[FilterUp], N);
                Sums[FilterUp] = SumMagnitudes(Candidates[FilterUp], N);
                if (Sums[FilterUp] < Sums[Best])
                    Best = FilterUp;
            }
            // A row equal to its neighbour (common on screens) needs no further search.
            if (Sums[Best] != 0)
            {
                Sums[FilterNone] = SumMagnitudes(Row, N);
                if (Sums[FilterNone] < Sums[Best])
                    Best = FilterNone;
                if (Previous)
                {
                    FilterAverageRow(Row, Previous, Candidates[FilterAverage], N);
                    Sums[FilterAverage] = SumMagnitudes(Candidates[FilterAverage], N);
                    if (Sums[FilterAverage] < Sums[Best])
                        Best = FilterAverage;
                    FilterPaethRow(Row, Previous, Candidates[FilterPaeth], N);
                    Sums[FilterPaeth] = SumMagnitudes(Candidates[FilterPaeth], N);
                    if (Sums[FilterPaeth] < Sums[Best])
                        Best = FilterPaeth;
                }
            }
            Out[0] = Best;
            CopySwappingRedAndBlue(Best == FilterNone ? Row : Candidates[Best], Out + 1, N);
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

    RowFilter::RowFilter(size_t RowBytes) : m_RowBytes(RowBytes), m_Candidates(4 * RowBytes) {}

    void RowFilter::Filter(const BYTE* Row, const BYTE* Previous, BYTE* Out)
    {
        static const FilterFunction Chosen = ChooseFilter();
        Chosen(Row, Previous, Out, m_RowBytes, m_Candidates.data());
    }
} // namespace Standin::Imaging
