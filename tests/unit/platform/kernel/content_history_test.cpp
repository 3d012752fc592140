// The changed rows of a picture's versions: spans that merge and stay few, and a history
// that tells the rows between two versions only when it knows every step.
#include "kernel/memory/content_history.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    using Standin::Memory::ContentHistory;
    using Standin::Memory::RowSpans;

    // Checks that a set of row spans stays sorted, merged and bounded in number, and that a
    // history gives the combined changes between two versions or refuses. The span tests add to
    // RowSpans directly. The history test hands RowSpans to Advance and passes the version numbers
    // it returns to ChangesBetween. Text writes a set as "top-bottom" pairs joined by spaces, so
    // one literal checks the rows, their order and the number of spans; an empty set gives "".
    std::string Text(const RowSpans& Rows)
    {
        std::string Out;
        for (const auto& Span : Rows.Spans())
            Out += (Out.empty() ? "" : " ") + std::to_string(Span.Top) + "-" + std::to_string(Span.Bottom);
        return Out;
    }
} // namespace

TEST(RowSpans, SpansThatOverlapOrTouchBecomeOneAndTheRestStayInOrder)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> Added;
        const char* Expected;
    };
    // Bottom is exclusive: 5-5 holds no row and adds nothing, while 10-20 and 20-30 share no row
    // but touch, so they join. Adding 15-55 to three spans reaches into the first and the last and
    // swallows the middle one, which leaves 10-60.
    const Case Cases[] = {
        {{}, ""},
        {{{5, 5}}, ""},
        {{{10, 20}, {30, 40}}, "10-20 30-40"},
        {{{30, 40}, {10, 20}}, "10-20 30-40"},
        {{{10, 20}, {20, 30}}, "10-30"},
        {{{10, 20}, {15, 25}}, "10-25"},
        {{{10, 20}, {30, 40}, {50, 60}, {15, 55}}, "10-60"},
        {{{10, 20}, {30, 40}, {0, 5}}, "0-5 10-20 30-40"},
    };
    for (const Case& Each : Cases)
    {
        RowSpans Rows;
        for (const auto& [Top, Bottom] : Each.Added)
            Rows.Add(Top, Bottom);
        EXPECT_EQ(Text(Rows), Each.Expected);
    }
}

TEST(RowSpans, PastTheBoundTheClosestSpansMergeAndEveryRowStaysCovered)
{
    RowSpans Rows;
    // This adds one span more than the bound, which forces a merge. The gap between 7 and 8 is 5
    // rows (795 to 800), the others are 90 (such as 610 to 700).
    for (uint32_t Index = 0; Index <= RowSpans::kMaxSpans; ++Index)
        Rows.Add(Index * 100, Index * 100 + (Index == 7 ? 95 : 10)); // 7 ends closest to 8
    ASSERT_EQ(Rows.Spans().size(), RowSpans::kMaxSpans);
    EXPECT_EQ(Rows.Spans()[7].Top, 700u);
    // Span 7 (700-795) and span 8 (800-810) became 700-810. The five rows between them now count
    // as changed, which is allowed; losing a changed row would not be.
    EXPECT_EQ(Rows.Spans()[7].Bottom, 810u) << Text(Rows);
    for (uint32_t Index = 0; Index <= RowSpans::kMaxSpans; ++Index)
        EXPECT_TRUE(Rows.Touches(Index * 100, Index * 100 + 1)) << "row " << Index * 100;
    // Row 700 is the first of the merged span, so a range ending at 700 misses it and one ending
    // at 701 takes it in.
    EXPECT_FALSE(Rows.Touches(650, 700));
    EXPECT_TRUE(Rows.Touches(650, 701));
    EXPECT_EQ(Rows.Bounds().Top, 0u);
    EXPECT_EQ(Rows.Bounds().Bottom, RowSpans::kMaxSpans * 100 + 10);
}

TEST(ContentHistory, TheRowsBetweenTwoVersionsAreKnownOnlyWhenEveryStepIs)
{
    ContentHistory History;
    auto Spans = [](uint32_t Top, uint32_t Bottom) {
        RowSpans Rows;
        Rows.Add(Top, Bottom);
        return Rows;
    };
    const uint64_t First = History.Advance({});
    const uint64_t Second = History.Advance(Spans(10, 20));
    const uint64_t Third = History.Advance(Spans(40, 50));
    // The step that made the older version is left out: from Second to Third only 40-50 counts,
    // because 10-20 is already part of Second.
    EXPECT_EQ(Text(*History.ChangesBetween(First, Third)), "10-20 40-50");
    EXPECT_EQ(Text(*History.ChangesBetween(Second, Third)), "40-50");
    EXPECT_EQ(Text(*History.ChangesBetween(Third, Third)), "") << "a version against itself";
    EXPECT_FALSE(History.ChangesBetween(0, Third)) << "no version";
    EXPECT_FALSE(History.ChangesBetween(Third, Second)) << "backwards";
    EXPECT_FALSE(History.ChangesBetween(Third, Third + 1)) << "a version not made yet";

    const uint64_t Unknown = History.AdvanceUnknown();
    const uint64_t After = History.Advance(Spans(0, 1));
    EXPECT_FALSE(History.ChangesBetween(Third, After)) << "across an unknown step";
    // An unknown step spoils only the ranges that cross it. Starting at Unknown, the one step left
    // is the known 0-1.
    EXPECT_EQ(Text(*History.ChangesBetween(Unknown, After)), "0-1") << "from the unknown step on";

    // These steps change no rows, yet the query below must fail: After is now kKeptSteps steps
    // back, and an empty answer would claim knowledge the history no longer has.
    for (size_t Step = 0; Step < ContentHistory::kKeptSteps; ++Step)
        History.Advance({});
    EXPECT_FALSE(History.ChangesBetween(After, After + ContentHistory::kKeptSteps)) << "older than the history";
}
