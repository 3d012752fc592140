// Built optimised in every configuration: this runs over every byte of every frame.
#include "png_filter.h"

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

        // Filtered bytes count as signed: small differences either way cost little.
        inline UINT64 Magnitude(BYTE Value)
        {
            return static_cast<UINT64>(std::abs(static_cast<int>(static_cast<signed char>(Value))));
        }

        UINT64 SumMagnitudes(const BYTE* Bytes, size_t Count)
        {
            UINT64 Sum = 0;
            for (size_t Index = 0; Index < Count; ++Index)
                Sum += Magnitude(Bytes[Index]);
            return Sum;
        }

        inline BYTE Paeth(int Left, int Up, int UpLeft)
        {
            int Estimate = Left + Up - UpLeft;
            int ToLeft = std::abs(Estimate - Left);
            int ToUp = std::abs(Estimate - Up);
            int ToUpLeft = std::abs(Estimate - UpLeft);
            int Best = ToLeft <= ToUp && ToLeft <= ToUpLeft ? Left : (ToUp <= ToUpLeft ? Up : UpLeft);
            return static_cast<BYTE>(Best);
        }
    } // namespace

    RowFilter::RowFilter(size_t RowBytes) : m_RowBytes(RowBytes), m_Candidates(4 * RowBytes) {}

    void RowFilter::Filter(const BYTE* Row, const BYTE* Previous, BYTE* Out)
    {
        const size_t N = m_RowBytes;
        BYTE* Sub = m_Candidates.data();
        BYTE* Up = Sub + N;
        BYTE* Average = Up + N;
        BYTE* PaethRow = Average + N;

        for (size_t I = 0; I < kPixelBytes && I < N; ++I)
            Sub[I] = Row[I];
        for (size_t I = kPixelBytes; I < N; ++I)
            Sub[I] = static_cast<BYTE>(Row[I] - Row[I - kPixelBytes]);

        UINT64 Sums[5];
        Sums[FilterNone] = SumMagnitudes(Row, N);
        Sums[FilterSub] = SumMagnitudes(Sub, N);
        if (Previous)
        {
            for (size_t I = 0; I < N; ++I)
                Up[I] = static_cast<BYTE>(Row[I] - Previous[I]);
            for (size_t I = 0; I < kPixelBytes && I < N; ++I)
            {
                Average[I] = static_cast<BYTE>(Row[I] - (Previous[I] >> 1));
                PaethRow[I] = static_cast<BYTE>(Row[I] - Previous[I]);
            }
            for (size_t I = kPixelBytes; I < N; ++I)
            {
                Average[I] = static_cast<BYTE>(Row[I] - ((Row[I - kPixelBytes] + Previous[I]) >> 1));
                PaethRow[I] = static_cast<BYTE>(Row[I] - Paeth(Row[I - kPixelBytes], Previous[I], Previous[I - kPixelBytes]));
            }
            Sums[FilterUp] = SumMagnitudes(Up, N);
            Sums[FilterAverage] = SumMagnitudes(Average, N);
            Sums[FilterPaeth] = SumMagnitudes(PaethRow, N);
        }
        else
        {
            // Without a row above, Up is None and Average and Paeth reduce to Sub-like
            // filters that are never better than Sub.
            Sums[FilterUp] = Sums[FilterAverage] = Sums[FilterPaeth] = ~UINT64(0);
        }

        BYTE Best = FilterNone;
        for (BYTE Type = FilterSub; Type <= FilterPaeth; ++Type)
        {
            if (Sums[Type] < Sums[Best])
                Best = Type;
        }
        const BYTE* Chosen = Best == FilterNone ? Row : m_Candidates.data() + (Best - 1) * N;
        Out[0] = Best;
        std::memcpy(Out + 1, Chosen, N);
    }
} // namespace Standin::Imaging
