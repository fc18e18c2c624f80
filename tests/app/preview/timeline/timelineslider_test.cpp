// The zoom-level control driven through its buttons: each click moves one
// ruling type, the ends hold, and every change is announced once.
#include "app/preview/timeline/timelineslider.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Clicks the zoom buttons of a shown TimelineSlider, or calls its setters, and compares the ruling
// type and the rulingTypeChange signals with what is expected. Zooming in lowers the type and
// zooming out raises it, within 0 to 4. Each table row gives a start, a direction and a number of
// clicks, then the type reached and the changes announced; clicks at an end add to neither.
struct ClickCase {
    int start;
    bool zoomIn;
    int clicks;
    int expected;
    int changes;
};

} // namespace

TEST(TimelineSlider, ButtonsStepThroughTheRulingTypesAndStopAtTheEnds)
{
    // From 3, six clicks in reach 0 after three changes and the other three do nothing. From 1,
    // nine clicks out give 2, 3 and 4, so three changes.
    const ClickCase cases[] = {
        {3, true, 1, 2, 1},
        {3, true, 3, 0, 3},
        {3, true, 6, 0, 3},
        {0, true, 2, 0, 0},
        {3, false, 1, 4, 1},
        {3, false, 4, 4, 1},
        {4, false, 1, 4, 0},
        {0, false, 4, 4, 4},
        {1, false, 9, 4, 3},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << (c.zoomIn ? " in x" : " out x") << c.clicks);
        TimelineSlider control;
        control.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
        // Set before the spy exists, so that this change is not counted among those of the clicks.
        control.setRulingType(static_cast<EM_TIMELINE_RULING_TYPE>(c.start));
        ASSERT_EQ(control.getRulingType(), c.start);
        QSignalSpy spy(&control, &TimelineSlider::rulingTypeChange);
        QPushButton* button = c.zoomIn ? control.zoomInButton() : control.zoomOutButton();
        for (int i = 0; i < c.clicks; ++i) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        EXPECT_EQ(control.getRulingType(), c.expected);
        // Fatal on a mismatch, because the loop below compares the signals one by one.
        ASSERT_EQ(spy.count(), c.changes);
        // Each announcement carries the value reached at that step.
        for (int i = 0; i < spy.count(); ++i) {
            // From 3 zooming in, signals 0, 1 and 2 carry 2, 1 and 0; from 0 zooming out they
            // carry 1, 2, 3 and 4.
            const int step = c.zoomIn ? c.start - 1 - i : c.start + 1 + i;
            EXPECT_EQ(spy.at(i).at(0).value<EM_TIMELINE_RULING_TYPE>(), step);
        }
    }
}

TEST(TimelineSlider, StartsAtThreeAndAnnouncesEveryChange)
{
    TimelineSlider control;
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    EXPECT_EQ(control.getRulingType(), TIMELINE_RULING_3);
    // The slider's range is the range of ruling types, so its ends are where the buttons stop.
    EXPECT_EQ(control.slider()->minimum(), 0);
    EXPECT_EQ(control.slider()->maximum(), 4);
    EXPECT_EQ(control.zoomInButton()->size(), QSize(18, 10));
    EXPECT_EQ(control.zoomOutButton()->size(), QSize(18, 10));
    EXPECT_TRUE(control.zoomInButton()->text().isEmpty());
    EXPECT_EQ(control.slider()->height(), 16);
    EXPECT_NE(control.findChild<QWidget*>("container"), nullptr);

    QSignalSpy spy(&control, &TimelineSlider::rulingTypeChange);
    // Jumps from 3 to 1 and is announced once with the final value, not once for each type passed.
    control.setRulingType(TIMELINE_RULING_1);
    control.setRulingType(TIMELINE_RULING_1); // no change, no announcement
    control.zoomOut();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<EM_TIMELINE_RULING_TYPE>(), TIMELINE_RULING_1);
    EXPECT_EQ(spy.at(1).at(0).value<EM_TIMELINE_RULING_TYPE>(), TIMELINE_RULING_2);

    // Moving the slider itself (keyboard) is announced too.
    control.slider()->setFocus();
    // The left arrow lowers the slider by one, from 2 back to 1, as zooming in would.
    QTest::keyClick(control.slider(), Qt::Key_Left);
    EXPECT_EQ(control.getRulingType(), TIMELINE_RULING_1);
    EXPECT_EQ(spy.count(), 3);
    vetest::saveScreenshot(&control, "timeline_slider");
}
