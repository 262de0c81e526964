/*
 * Checks the preview pane's scroll arithmetic one axis at a time and then both together. SetUpBar
 * turns an image larger than the outer viewport into a bar step and maximum, and BarOffset maps a
 * bar value back to a negative image offset. DragOffset and DragTo move the image by the pointer's
 * travel and keep it within the inner area. On release, ReleasePercent and ReleasePercentages turn
 * the offset into a whole percentage of the overflow, and BarValueForPercent turns that into a bar
 * value.
 */
#include <gtest/gtest.h>

#include <optional>

#include "results/PreviewPane.h"

namespace tolvane::preview {
namespace {

// The results window's viewports: 7560 x 2790 twips with a one-pixel border.
constexpr double kOuterWidth = 7560;
// The 30 twips are the one-pixel border taken from both sides, 15 twips each.
constexpr double kInnerWidth = 7560 - 30;
constexpr double kOuterHeight = 2790;
constexpr double kInnerHeight = 2790 - 30;

// Sizes go in the order outer, inner, image, and both axes share the same viewport.
PaneSizes Pane(double imageWidth, double imageHeight) {
    return PaneSizes{QSizeF(kOuterWidth, kOuterHeight), QSizeF(kInnerWidth, kInnerHeight),
                     QSizeF(imageWidth, imageHeight)};
}

TEST(PreviewPaneTest, SetUpScalesTheBarToTheOverflow) {
    struct Row {
        double overflow;
        bool enabled;
        int step;
        int maximum;
    };
    // The step is 1 up to an overflow of 100 and 10 above it; the maximum is the overflow divided
    // by the step, rounded half to even. For example, 2440 gives 244 and 115 gives 11.5, which
    // rounds to 12.
    const Row rows[] = {
        {-4000, false, 0, 0},  // smaller than the viewport
        {0, false, 0, 0},      // exactly the viewport's outer size
        {15, true, 1, 15},
        {100, true, 1, 100},
        {101, true, 10, 10},
        {105, true, 10, 10},  // 10.5: the half goes to the even neighbour
        {115, true, 10, 12},  // 11.5
        {2440, true, 10, 244},
        {40000, true, 10, 4000},
        {327670, true, 10, 32767},
        {327675, true, 10, 32767},  // 32767.5 rounds to 32768: held at the limit
        {1000000, true, 10, kBarMaximumLimit},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.overflow);
        // Only the difference between the image and the outer width matters here, so the overflow
        // is added to the outer width.
        const BarSetup s = SetUpBar(kOuterWidth + r.overflow, kOuterWidth);
        EXPECT_EQ(s.enabled, r.enabled);
        EXPECT_EQ(s.step, r.step);
        if (r.enabled) {
            EXPECT_EQ(s.maximum, r.maximum);
        }
    }
}

TEST(PreviewPaneTest, TheBarsFullRangeReachesTheOverflowWithoutWrapping) {
    struct Row {
        double overflow;
        double farOffset;
    };
    const Row rows[] = {{100, -100}, {2440, -2440}, {40000, -40000}, {327670, -327670}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.overflow);
        const BarSetup s = SetUpBar(kOuterWidth + r.overflow, kOuterWidth);
        // A bar value times its step, negated, gives the offset, so 244 steps of 10 give -2440.
        EXPECT_EQ(BarOffset(s.step, s.maximum), r.farOffset);
        EXPECT_EQ(BarOffset(s.step, 0), 0.0);
    }
    // A disabled bar's step puts its image back at 0 whatever its value.
    EXPECT_EQ(BarOffset(0, 4000), 0.0);
}

TEST(PreviewPaneTest, DragKeepsTheImageInsideTheViewportsInnerArea) {
    const double wide = kOuterWidth + 2440;   // far limit inner - image = -2470
    const double smaller = 3000;              // far limit +4530
    const double between = kOuterWidth - 15;  // larger than inner, not than outer: -15
    struct Row {
        const char* what;
        double image;
        double offset;
        float dragStart;
        float position;
        float expected;
    };
    // The candidate is the offset plus the pointer's travel, position minus dragStart. A wide
    // image is held between 0 and inner minus image. In the smaller image's rows, both a zero and
    // a negative candidate end flush at the far limit.
    const Row rows[] = {
        {"follows the pointer", wide, 0, 1500, 600, -900},
        {"follows from a scrolled place", wide, -900, 300, 450, -750},
        {"positive candidate stops at 0", wide, -100, 300, 900, 0},
        {"beyond the far edge stops there", wide, -2000, 3000, 150, -2470},
        {"exactly at the far edge", wide, -2470, 600, 600, -2470},
        {"smaller, positive candidate", smaller, 0, 100, 400, 0},
        {"smaller, candidate 0 goes flush far", smaller, 0, 100, 100, 4530},
        {"smaller, negative candidate goes flush far", smaller, 4530, 5000, 15, 4530},
        {"between inner and outer moves by the difference", between, 0, 900, 0, -15},
        {"between inner and outer back to 0", between, -15, 0, 300, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(DragOffset(r.offset, r.dragStart, r.position, kInnerWidth, r.image), r.expected);
    }
}

TEST(PreviewPaneTest, DragMovesBothAxesInOneStep) {
    const PaneSizes sizes = Pane(kOuterWidth + 2440, kOuterHeight + 600);
    // For x, -300 + (150 - 750) gives -900; for y, -100 + (300 - 450) gives -250.
    const QPointF to = DragTo(sizes, QPointF(-300, -100), QPointF(750, 450), QPointF(150, 300));
    EXPECT_EQ(to, QPointF(-900, -250));
    // Each axis has its own limits: the height's far limit is 2760 - 3390.
    const QPointF clamped = DragTo(sizes, QPointF(0, 0), QPointF(0, 900), QPointF(300, 0));
    EXPECT_EQ(clamped, QPointF(0, -630));
}

TEST(PreviewPaneTest, AnImageLargerThanInnerButNotOuterHasNoBarYetDrags) {
    const double image = kOuterWidth - 15;
    EXPECT_FALSE(SetUpBar(image, kOuterWidth).enabled);
    EXPECT_EQ(DragOffset(0, 1000, 0, kInnerWidth, image), -15.0f);
    // Its release percentage is negative and leaves the bar alone.
    const std::optional<int> percent = ReleasePercent(-15, image, kOuterWidth);
    ASSERT_TRUE(percent.has_value());
    EXPECT_EQ(*percent, -100);
    EXPECT_FALSE(BarValueForPercent(*percent, 30).has_value());
}

TEST(PreviewPaneTest, ReleaseSettlesOnAWholePercentageOfTheBar) {
    struct Row {
        const char* what;
        double overflow;
        double offset;
        std::optional<int> percent;
        std::optional<int> value;
    };
    // The percentage is -offset * 100 / overflow, rounded; -2470 of 2440 gives 101.2, which
    // becomes 101. With no overflow there is nothing to divide by, so the result is empty.
    const Row rows[] = {
        {"half way", 2440, -1220, 50, 122},
        {"not scrolled", 2440, 0, 0, 0},
        {"at the bar's end", 2440, -2440, 100, 244},
        {"a third", 300, -100, 33, 10},
        {"one twip steps", 90, -45, 50, 45},
        // The drag limit uses the inner size: 30 twips further than the bar.
        {"dragged to the far edge", 2440, -2470, 101, std::nullopt},
        {"small overflow dragged to the far edge", 15, -45, 300, std::nullopt},
        {"image exactly the outer size", 0, -30, std::nullopt, std::nullopt},
        {"image exactly the outer size, not moved", 0, 0, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::optional<int> percent =
            ReleasePercent(r.offset, kOuterWidth + r.overflow, kOuterWidth);
        EXPECT_EQ(percent, r.percent);
        if (!percent) continue;
        // The maximum is rebuilt from the same sizes the bar would get, so percentages map onto
        // the real bar.
        const int maximum = SetUpBar(kOuterWidth + r.overflow, kOuterWidth).maximum;
        EXPECT_EQ(BarValueForPercent(*percent, maximum), r.value);
    }
}

TEST(PreviewPaneTest, HalfWayReleaseLeavesTheImageWhereItWas) {
    const BarSetup bar = SetUpBar(kOuterWidth + 2440, kOuterWidth);
    const std::optional<int> value =
        BarValueForPercent(*ReleasePercent(-1220, kOuterWidth + 2440, kOuterWidth), bar.maximum);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 122);
    // 122 steps of 10 restore the -1220 the drag ended on, so the release does not move the
    // picture.
    EXPECT_EQ(BarOffset(bar.step, *value), -1220);
}

TEST(PreviewPaneTest, PercentOutsideZeroToHundredLeavesTheBar) {
    struct Row {
        int percent;
        int maximum;
        std::optional<int> value;
    };
    // The value is percent * maximum / 100, rounded half to even. For 1 of 244, 2.44 gives 2, and
    // for 99 of 244, 241.56 gives 242. Percentages outside 0 to 100 give no value.
    const Row rows[] = {
        {-1, 244, std::nullopt},
        {0, 244, 0},
        {1, 244, 2},
        {99, 244, 242},
        {100, 244, 244},
        {101, 244, std::nullopt},
        {50, 5, 2},  // 2.5 to even
        {50, 7, 4},  // 3.5 to even
        {100, kBarMaximumLimit, kBarMaximumLimit},
        {-100, 30, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.percent << " of " << r.maximum);
        EXPECT_EQ(BarValueForPercent(r.percent, r.maximum), r.value);
    }
}

// The horizontal axis gives 1220 of 2440, which is 50. The vertical axis gives 600 of 600, which
// is 100.
TEST(PreviewPaneTest, ReleaseComputesBothAxesIndependently) {
    // Wide and tall: both axes get a percentage.
    ReleasePercents p =
        ReleasePercentages(Pane(kOuterWidth + 2440, kOuterHeight + 600), QPointF(-1220, -600));
    EXPECT_EQ(p.horizontal, 50);
    EXPECT_EQ(p.vertical, 100);
    // Exactly as tall as the viewport: the vertical axis has no percentage
    // (nothing to divide by); the horizontal one still has.
    p = ReleasePercentages(Pane(kOuterWidth + 2440, kOuterHeight), QPointF(-610, -30));
    EXPECT_EQ(p.horizontal, 25);
    EXPECT_FALSE(p.vertical.has_value());
    // A smaller picture moved flush to the far edge gives a negative one.
    p = ReleasePercentages(Pane(3000, 1500), QPointF(4530, 1260));
    EXPECT_LT(*p.horizontal, 0);
    EXPECT_LT(*p.vertical, 0);
}

}  // namespace
}  // namespace tolvane::preview
