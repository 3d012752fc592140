// Which rows of a changing picture changed from one version to the next, for the last few
// versions. A producer that knows what it changed (a screen reader told by the X server)
// numbers each version it makes; memory that holds a version carries a stamp of it, so
// that whoever holds an older version of the same picture (a texture written a few frames
// ago, an encoder that remembers its last image) learns which rows to look at, instead of
// comparing them all. Rows outside the spans are exactly as they were; rows inside may or
// may not have changed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Standin::Memory
{
    struct RowSpan
    {
        uint32_t Top = 0;
        uint32_t Bottom = 0; // one past the last row
    };

    // A few disjoint spans of rows in order. Past a bound the closest ones are merged, so
    // the set stays small however scattered the changes are; it only ever grows.
    class RowSpans
    {
    public:
        static constexpr size_t kMaxSpans = 16;

        void Add(uint32_t Top, uint32_t Bottom);
        void Add(const RowSpans& Other);
        void Clear() { m_Spans.clear(); }
        bool Empty() const { return m_Spans.empty(); }
        // Whether a row of [Top, Bottom) is in a span.
        bool Touches(uint32_t Top, uint32_t Bottom) const;
        // The rows from the first span's top to the last one's bottom.
        RowSpan Bounds() const;
        const std::vector<RowSpan>& Spans() const { return m_Spans; }

    private:
        std::vector<RowSpan> m_Spans;
    };

    class ContentHistory
    {
    public:
        // Versions numbered from 1; this many steps back are known.
        static constexpr size_t kKeptSteps = 32;

        // A new version whose rows differ from the last one's only within Changed; its number.
        uint64_t Advance(const RowSpans& Changed);
        // A new version that may differ anywhere (read whole, or resized): no reader of an
        // earlier version learns anything from the history.
        uint64_t AdvanceUnknown();
        // The rows that may differ between version From and version To (From <= To): nothing
        // when that is not known (From is older than the history, or a step between them
        // was unknown).
        std::optional<RowSpans> ChangesBetween(uint64_t From, uint64_t To) const;

    private:
        struct Step
        {
            bool Known = false;
            RowSpans Changed; // against the version before
        };

        mutable std::mutex m_Lock;
        uint64_t m_Latest = 0;
        std::vector<Step> m_Steps = std::vector<Step>(kKeptSteps); // version V at V % kKeptSteps
    };

    // What a block of pixel memory holds, as a version of a picture: row R of the picture
    // lies RowPitch * R bytes into the block. Empty when the memory is not known to hold one.
    struct ContentStamp
    {
        std::shared_ptr<const ContentHistory> History;
        uint64_t Version = 0;
        uint32_t RowPitch = 0;

        explicit operator bool() const { return History != nullptr && Version != 0; }
    };
} // namespace Standin::Memory
