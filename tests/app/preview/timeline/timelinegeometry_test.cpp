// Frame and pixel conversions, the widest content, the ruler's ticks and its
// drawing window.
#include "app/preview/timeline/rulingwidget.h"
#include "app/preview/timeline/timelinegeometry.h"
#include "app/preview/timeline/timelinewidget.h"

#include <QWidget>

#include <gtest/gtest.h>

// Checks the free functions behind the timeline with plain numbers and no widget: index to pixel
// and back, the widest content, the ruler's ticks and the window they are drawn in. The functions
// build on one another: getMaxWidth gives a bar width, timelineRulerWindow turns a scroll value
// into a pixel range, and rulerTicks places ticks inside both. Tick positions include the left
// margin of 20, while windows and valid bounds are given without it.
TEST(TimelineGeometry, ConversionsAsATable)
{
    struct IndexCase {
        int width;
        long index, last;
        int pixel;
    };
    // The pixel is width * index / last, so 999 * 1 / 3 = 333. A last index of 0 or below gives -1
    // instead of a division by zero.
    const IndexCase toPixel[] = {
        { 1000, 50, 100, 500 },
        { 1000, 100, 100, 1000 },
        { 1000, 0, 100, 0 },
        { 1000, 5, 0, -1 },
        { 1000, 5, -3, -1 },
        { 999, 1, 3, 333 },
    };
    for (const IndexCase& c : toPixel) {
        EXPECT_EQ(switchIndexToPixel(c.width, c.index, c.last), c.pixel) << c.width << " " << c.index << " " << c.last;
    }
    struct PixelCase {
        int width;
        long pixel, last;
        long index;
    };
    // The result is cut, not rounded: pixel 9 is 0.9 frames and gives 0. A width of 0 or below
    // gives -1.
    const PixelCase toIndex[] = {
        { 1000, 500, 100, 50 },
        { 1000, 9, 100, 0 },
        { 1000, 1000, 100, 100 },
        { 0, 5, 100, -1 },
        { -4, 5, 100, -1 },
    };
    for (const PixelCase& c : toIndex) {
        EXPECT_EQ(switchPixelToIndex(c.width, c.pixel, c.last), c.index) << c.width << " " << c.pixel << " " << c.last;
    }
    EXPECT_DOUBLE_EQ(getFramesPerPixel(1000, 100), 0.1);
    EXPECT_DOUBLE_EQ(getFramesPerPixel(0, 100), 0.0);
    // The second argument is a last index, so the frame count is one more: 10 * (99 + 1) = 1000.
    EXPECT_EQ(getMaxWidth(10, 99), 1000);
    EXPECT_EQ(getMaxWidth(10, 0), 10);

    TimeLine_BaseData data;
    EXPECT_EQ(data.lastFrameIndex, 0);
    EXPECT_FLOAT_EQ(data.frameRate, 30.f);
    EXPECT_EQ(data.rulingType, TIMELINE_RULING_3);
    // Until a last index is set, the defaults convert to -1.
    EXPECT_EQ(data.switchIndexToPixel(5), -1);
    data.lastFrameIndex = 100;
    data.totalWidth = 1000;
    EXPECT_EQ(data.switchIndexToPixel(25), 250);
}

TEST(TimelineGeometry, ContentWidthStaysUnderTheWidgetLimit)
{
    // An hour at 60 fps fits; ten hours at 120 fps would not (43 million
    // pixels): the width is capped where a widget can still take it.
    EXPECT_EQ(getMaxWidth(10, 216000 - 1), 2160000);
    const int capped = getMaxWidth(10, 10L * 3600 * 120 - 1);
    EXPECT_EQ(capped, timelineWidthLimit());
    // The widget is wider than its content by both margins and 25 more pixels, and that sum has to
    // fit Qt's limit.
    EXPECT_LE(capped + 2 * kTimelineMargin + 25, QWIDGETSIZE_MAX);
    // No 32-bit overflow into a negative width.
    EXPECT_GT(getMaxWidth(10, 400000000L), 0);
}

TEST(RulingTicks, WindowValidBoundsAndWidgetEnd)
{
    // Window (0, 3000) on a bar 1000 wide: 20, 30, ..., 1020.
    std::vector<RulerTick> ticks = rulerTicks(qMakePair(0, 3000), 1000, -1, -1);
    ASSERT_EQ(ticks.size(), 101u);
    EXPECT_EQ(ticks.front().x, 20);
    EXPECT_EQ(ticks.back().x, 1020);
    for (const RulerTick& t : ticks) {
        EXPECT_TRUE(t.bright);
    }
    // A window starting at 4005 starts at 4000 (+ margin).
    ticks = rulerTicks(qMakePair(4005, 10005), 20000, -1, -1);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().x, 4020);
    // ... and stops at the window's end, not at the widget's right end.
    EXPECT_EQ(ticks.back().x, 10000 + 20);
    // (10000 - 4000) / 10 + 1 = 601 ticks.
    EXPECT_EQ(ticks.size(), 601u);

    // Valid start 100, end 300: 100 .. 300 bright.
    ticks = rulerTicks(qMakePair(0, 3000), 500, 100, 300);
    for (const RulerTick& t : ticks) {
        const int x = t.x - 20;
        EXPECT_EQ(t.bright, x >= 100 && x <= 300) << x;
    }
    // Unusable bounds: all bright.
    for (auto bounds : { std::make_pair(-1, 300), std::make_pair(300, 300), std::make_pair(400, 300) }) {
        for (const RulerTick& t : rulerTicks(qMakePair(0, 3000), 500, bounds.first, bounds.second)) {
            EXPECT_TRUE(t.bright) << bounds.first << " " << bounds.second;
        }
    }
}

TEST(RulingTicks, DeepestZoomOfAnHourDrawsOnlyTheWindow)
{
    const int width = getMaxWidth(10, 216000 - 1) + 25;
    // The window is 997000 to 1003000. Its 6000 pixels hold at most 601 ticks, however wide the
    // bar is.
    const QPair<int, int> window = timelineRulerWindow(1000000);
    const std::vector<RulerTick> ticks = rulerTicks(window, width, -1, -1);
    EXPECT_LE(ticks.size(), 601u);
    EXPECT_GE(ticks.front().x, window.first);
}

TEST(TimelineRulerWindow, FollowsTheScrollValue)
{
    struct Case {
        int value, first, second;
    };
    // The window reaches 3000 to each side of the value and its start stops at 0. For -5 the end
    // is 3000, not 2995, so the value itself is raised to 0 first.
    const Case cases[] = {
        { 2000, 0, 5000 },
        { 10000, 7000, 13000 },
        { 3000, 0, 6000 },
        { 3001, 1, 6001 },
        { 0, 0, 3000 },
        { -5, 0, 3000 },
    };
    for (const Case& c : cases) {
        const QPair<int, int> w = timelineRulerWindow(c.value);
        EXPECT_EQ(w.first, c.first) << c.value;
        EXPECT_EQ(w.second, c.second) << c.value;
    }
}
