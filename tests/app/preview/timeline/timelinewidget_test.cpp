// The timeline host driven as a real widget: zoom limits, resizing, keeping
// the play head in view, wheel and scroll steps, and the ruler's window.
#include "app/preview/timeline/rulingwidget.h"
#include "app/preview/timeline/timelinebar.h"
#include "app/preview/timeline/timelinehandle.h"
#include "app/preview/timeline/timelinewidget.h"
#include "tests/app/preview/timeline/timeline_fixtures.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Sends wheel events, resizes and zoom calls to a shown TimelineWidget and checks its content
// width and scroll position. Host shows the widget first and opens the item afterwards, so the
// fitting width comes from the real view. The content takes the view's width less 30, or 10 pixels
// per frame if that is narrower, and a zoom step changes it by 200. Events are processed after
// size changes, because the scroll bar's range follows the layout.
void sendWheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF pos(widget->width() / 2, widget->height() / 2);
    // The step goes into the angle delta, 120 being one notch of an ordinary wheel; the pixel
    // delta stays empty.
    QWheelEvent event(pos, widget->mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

struct Host {
    explicit Host(int width, long frames)
    {
        widget.resize(width, 130);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // Opened only once the window is exposed, since the content is fitted to the view's width.
        widget.openItem(frames);
        QApplication::processEvents();
    }
    QScrollBar* scroll() { return widget.scrollArea()->horizontalScrollBar(); }
    TimelineWidget widget;
};

} // namespace

TEST(TimelineWidget, ZoomStepsStopAtTheLimits)
{
    Host host(1030, 500);
    // 500 frames * 10 pixels = 5000 at most; 1030 - 30 = 1000 at least.
    EXPECT_EQ(host.widget.upperWidthLimit(), 5000);
    EXPECT_EQ(host.widget.lowerWidthLimit(), 1000);
    EXPECT_EQ(host.widget.getTotalWidth(), 1000);
    std::vector<int> widths;
    // Twenty steps of 200 lead from 1000 to 5000, so index 19 is the first at the limit and the
    // last five steps must change nothing.
    for (int i = 0; i < 25; ++i) {
        host.widget.timelineZoomIn();
        widths.push_back(host.widget.getTotalWidth());
    }
    EXPECT_EQ(widths.front(), 1200);
    EXPECT_EQ(widths[19], 5000);
    EXPECT_EQ(widths.back(), 5000);
    EXPECT_FALSE(host.widget.fitsView());
    // The bar holds its own copy of the width, which has to follow the host's.
    EXPECT_EQ(host.widget.timelineBar()->baseData().totalWidth, 5000);
    for (int i = 0; i < 25; ++i) {
        host.widget.timelineZoomOut();
    }
    EXPECT_EQ(host.widget.getTotalWidth(), 1000);
    EXPECT_TRUE(host.widget.fitsView());

    // A short item: 10 pixels per frame is narrower than the view.
    Host shortItem(1030, 50);
    // 50 * 10 = 500 is below the view's 1000, so both limits are 500 and neither zoom direction
    // changes the width.
    EXPECT_EQ(shortItem.widget.getTotalWidth(), 500);
    shortItem.widget.timelineZoomIn();
    EXPECT_EQ(shortItem.widget.getTotalWidth(), 500);
    shortItem.widget.timelineZoomOut();
    EXPECT_EQ(shortItem.widget.getTotalWidth(), 500);

    // One frame: upper limit 10 whatever the width.
    Host oneFrame(1030, 1);
    EXPECT_EQ(oneFrame.widget.getTotalWidth(), 10);
}

TEST(TimelineWidget, ResizeWidensFittingContentOnly)
{
    Host host(1030, 500);
    host.widget.resize(1230, 130);
    QApplication::processEvents();
    EXPECT_EQ(host.widget.getTotalWidth(), 1200);
    for (int i = 0; i < 5; ++i) {
        host.widget.timelineZoomIn();
    }
    // 1200 + 5 * 200. From here the content is wider than the view and no longer follows it.
    EXPECT_EQ(host.widget.getTotalWidth(), 2200);
    host.widget.resize(1500, 130);
    QApplication::processEvents();
    EXPECT_EQ(host.widget.getTotalWidth(), 2200);
    // As wide as the content again: the content follows the window.
    host.widget.resize(2300, 130);
    QApplication::processEvents();
    // 2300 - 30 = 2270 exceeds the content's 2200, so it is widened to fit again.
    EXPECT_EQ(host.widget.getTotalWidth(), 2270);
}

TEST(TimelineWidget, PlayHeadKeptInView)
{
    Host host(1030, 500);
    for (int i = 0; i < 10; ++i) {
        host.widget.timelineZoomIn();
    }
    QApplication::processEvents();
    // Ten steps make the content 3000 wide; without this much room the scroll bar would cut the
    // value 1000 set below.
    ASSERT_GT(host.scroll()->maximum(), 1000);
    host.scroll()->setValue(1000);
    TimelineBar* bar = host.widget.timelineBar();
    const int origin = bar->mapTo(&host.widget, QPoint(0, 0)).x();
    const int w = host.widget.width();
    struct Case {
        const char* name;
        int left; // in widget coordinates
        int change;
    };
    // The inset is 10 pixels. A left edge at 4 scrolls by 4 - 10 = -6. The head is 10 wide, so a
    // left edge at w - 15 puts its right edge at w - 5, which is 5 past w - 10.
    const Case cases[] = {
        { "left of the inset", 4, -6 },
        { "right edge past the inset", w - 15, 5 },
        { "right edge on the inset", w - 20, 0 },
        { "inside", 400, 0 },
    };
    for (const Case& c : cases) {
        host.scroll()->setValue(1000);
        const int before = host.scroll()->value();
        // Taken again after scrolling, because scrolling shifts the bar inside the host.
        const int origin = bar->mapTo(&host.widget, QPoint(0, 0)).x();
        // The host expects the head's rectangle in the bar's coordinates, hence the subtraction.
        host.widget.onHandlePosChange(QRect(c.left - origin, 0, 10, 109));
        EXPECT_EQ(host.scroll()->value() - before, c.change) << c.name;
    }
    (void)origin;

    // Zooming in and out keeps the play head visible.
    host.widget.syncLastIndex(499);
    // One step out and two in: each round adds 200, from 3000 to 4000, and stays below the limit
    // of 5000.
    for (int i = 0; i < 5; ++i) {
        host.widget.timelineZoomOut();
        host.widget.timelineZoomIn();
        host.widget.timelineZoomIn();
        QApplication::processEvents();
        const int x = bar->handle()->mapTo(&host.widget, QPoint(0, 0)).x();
        EXPECT_GE(x, 0) << i;
        EXPECT_LE(x + bar->handle()->width(), w) << i;
    }
    Timeline_SelectedArea area;
    area.startFrame = 300;
    area.endFrame = 480;
    host.widget.setSelctedArea(area);
    QApplication::processEvents();
    vetest::saveScreenshot(&host.widget, "timeline_widget_zoomed");
}

TEST(TimelineWidget, WheelScrollsWithShiftZoomsWithControl)
{
    Host host(1030, 500);
    for (int i = 0; i < 5; ++i) {
        host.widget.timelineZoomIn();
    }
    QApplication::processEvents();
    host.scroll()->setValue(500);
    ASSERT_EQ(host.scroll()->value(), 500) << host.scroll()->maximum();
    // Turning the wheel down scrolls right by 20, turning it up scrolls back.
    sendWheel(&host.widget, -120, Qt::ShiftModifier);
    EXPECT_EQ(host.scroll()->value(), 520);
    sendWheel(&host.widget, 120, Qt::ShiftModifier);
    EXPECT_EQ(host.scroll()->value(), 500);
    // With both modifiers held the event neither scrolls nor zooms.
    sendWheel(&host.widget, 120, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(host.scroll()->value(), 500);
    EXPECT_EQ(host.widget.getTotalWidth(), 2000);
    sendWheel(&host.widget, 120, Qt::ControlModifier);
    EXPECT_EQ(host.widget.getTotalWidth(), 2200);
    sendWheel(&host.widget, -120, Qt::ControlModifier);
    EXPECT_EQ(host.widget.getTotalWidth(), 2000);
    // The zoom put the play head (frame 0) back into view.
    EXPECT_LE(host.scroll()->value(), 10);
    host.scroll()->setValue(500);
    // Without a modifier the wheel leaves both the zoom and the scroll position alone.
    sendWheel(&host.widget, -120, Qt::NoModifier);
    EXPECT_EQ(host.widget.getTotalWidth(), 2000);
    EXPECT_EQ(host.scroll()->value(), 500);

    host.widget.timelineScrollRight();
    EXPECT_EQ(host.scroll()->value(), 520);
    host.widget.timelineScrollLeft();
    EXPECT_EQ(host.scroll()->value(), 500);
    // A step far beyond the start ends at 0.
    host.widget.timelineScroll(-100000);
    EXPECT_EQ(host.scroll()->value(), 0);
}

TEST(TimelineWidget, RulerWindowFollowsTheScrollBar)
{
    Host host(1030, 3000);
    for (int i = 0; i < 100; ++i) {
        host.widget.timelineZoomIn();
    }
    QApplication::processEvents();
    // 1000 + 100 * 200 = 21000, still below the limit of 3000 * 10.
    ASSERT_EQ(host.widget.getTotalWidth(), 21000);
    host.scroll()->setValue(10000);
    RulingWidget* ruler = host.widget.timelineBar()->ruler();
    EXPECT_EQ(ruler->range(), qMakePair(7000, 13000));
    host.scroll()->setValue(2000);
    // 2000 - 3000 would be negative, so the window starts at 0, while its end stays at 2000 +
    // 3000.
    EXPECT_EQ(ruler->range(), qMakePair(0, 5000));
}
