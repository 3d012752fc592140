/*
 * Keeps sets of changed rows as short sorted lists of spans, and a ring of the latest versions'
 * sets. A producer adds rows to a RowSpans and passes it to an advance call, which returns the new
 * version's number. A reader holding an older number asks for the union of the steps since then. A
 * mutex guards the ring; RowSpans has no lock of its own.
 */
#include "kernel/memory/content_history.h"

#include <algorithm>

namespace Standin::Memory
{
    void RowSpans::Add(uint32_t Top, uint32_t Bottom)
    {
        if (Top >= Bottom)
            return;
        // Spans that overlap or touch the new one become part of it.
        auto First = std::lower_bound(m_Spans.begin(), m_Spans.end(), Top, [](const RowSpan& Span, uint32_t Row) { return Span.Bottom < Row; });
        // With spans [0,4), [10,12) and [20,22), adding [4,10) starts at the first, grows to
        // [0,12) and stops before 20.
        auto Last = First;
        while (Last != m_Spans.end() && Last->Top <= Bottom)
        {
            Top = std::min(Top, Last->Top);
            Bottom = std::max(Bottom, Last->Bottom);
            ++Last;
        }
        // Erasing returns the place where the merged span belongs, so the list stays sorted, which
        // both binary searches rely on.
        First = m_Spans.erase(First, Last);
        m_Spans.insert(First, RowSpan{Top, Bottom});
        if (m_Spans.size() <= kMaxSpans)
            return;
        // Too many: the two spans with the smallest gap between them become one.
        size_t Closest = 0;
        for (size_t Index = 1; Index + 1 < m_Spans.size(); ++Index)
        {
            if (m_Spans[Index + 1].Top - m_Spans[Index].Bottom < m_Spans[Closest + 1].Top - m_Spans[Closest].Bottom)
                Closest = Index;
        }
        // The gap's unchanged rows now count as changed, which the set allows. One insert adds at
        // most one span, so one merge restores the bound.
        m_Spans[Closest].Bottom = m_Spans[Closest + 1].Bottom;
        m_Spans.erase(m_Spans.begin() + static_cast<std::ptrdiff_t>(Closest) + 1);
    }

    void RowSpans::Add(const RowSpans& Other)
    {
        for (const RowSpan& Span : Other.m_Spans)
            Add(Span.Top, Span.Bottom);
    }

    bool RowSpans::Touches(uint32_t Top, uint32_t Bottom) const
    {
        // Finds the first span ending below Top. With [0,4) and [10,12), rows [4,10) reach the
        // second span, whose top is not under 10, so nothing is touched.
        auto Found = std::upper_bound(m_Spans.begin(), m_Spans.end(), Top, [](uint32_t Row, const RowSpan& Span) { return Row < Span.Bottom; });
        return Found != m_Spans.end() && Found->Top < Bottom;
    }

    RowSpan RowSpans::Bounds() const
    {
        if (m_Spans.empty())
            return {};
        return {m_Spans.front().Top, m_Spans.back().Bottom};
    }

    uint64_t ContentHistory::Advance(const RowSpans& Changed)
    {
        std::lock_guard Guard(m_Lock);
        // The new version overwrites the step 32 versions back: version 33 takes the place of
        // version 1.
        Step& Next = m_Steps[++m_Latest % kKeptSteps];
        Next.Known = true;
        Next.Changed = Changed;
        return m_Latest;
    }

    uint64_t ContentHistory::AdvanceUnknown()
    {
        std::lock_guard Guard(m_Lock);
        Step& Next = m_Steps[++m_Latest % kKeptSteps];
        Next.Known = false;
        // Drops the spans left by the older version that used this place.
        Next.Changed.Clear();
        return m_Latest;
    }

    std::optional<RowSpans> ContentHistory::ChangesBetween(uint64_t From, uint64_t To) const
    {
        std::lock_guard Guard(m_Lock);
        // With the latest version at 40, From may be 9 but not 8. Version 0 is never issued.
        if (From == 0 || From > To || To > m_Latest || m_Latest - From >= kKeptSteps)
            return std::nullopt;
        RowSpans Changes;
        // Each step tells the change from the version before it, so From's own step is left out;
        // equal versions give an empty set, not nullopt.
        for (uint64_t Version = From + 1; Version <= To; ++Version)
        {
            const Step& Each = m_Steps[Version % kKeptSteps];
            if (!Each.Known)
                return std::nullopt;
            Changes.Add(Each.Changed);
        }
        return Changes;
    }
} // namespace Standin::Memory
