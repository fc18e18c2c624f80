// Notices and the beat circle.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "external/qt_module/basewidget/tooltips/beatcirclewidget.h"
#include "external/qt_module/basewidget/tooltips/tooltipswidget.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

// The notice centres on the window passed in: with the window at (100, 100) and 1000x600, a 500x50
// notice lands at x = 100 + (1000 - 500) / 2 = 350 and y = 100 + (600 - 50) / 2 = 375.
TEST(VeTooltips, NoticeIsCentredAndClosesItself)
{
    QWidget window;
    window.setGeometry(100, 100, 1000, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The position is set again once the window is exposed and then asserted, because the notice's
    // expected coordinates are worked out from it.
    window.move(100, 100);
    ASSERT_EQ(window.pos(), QPoint(100, 100));

    VeTooltips::instance()->showTooltips("Saved", &window);
    ASSERT_EQ(VeTooltips::instance()->openNotices().size(), 1);
    ToolTipsWidget* notice = VeTooltips::instance()->openNotices().first();
    EXPECT_EQ(notice->pos(), QPoint(350, 375));
    EXPECT_EQ(notice->size(), QSize(500, 50));
    EXPECT_EQ(notice->label()->text(), "Saved");
    EXPECT_EQ(notice->label()->objectName(), "tooltipsLabel");
    EXPECT_TRUE(notice->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(notice->isVisible());
    vetest::saveScreenshot(notice, "tooltipswidget");
    // The wait runs the event loop until the notice has left the list. The next test counts on
    // that too, since it expects exactly one open notice in the same singleton.
    EXPECT_TRUE(QTest::qWaitFor([] { return VeTooltips::instance()->openNotices().isEmpty(); }, 5000));
}

TEST(VeTooltips, WithoutAnyWindowTheNoticeGoesToTheScreenCentre)
{
    // A precondition: a window still active from an earlier test would make the screen centre the
    // wrong expectation, so the test stops here.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    VeTooltips::instance()->showTooltips("Alone", nullptr);
    ASSERT_EQ(VeTooltips::instance()->openNotices().size(), 1);
    ToolTipsWidget* notice = VeTooltips::instance()->openNotices().first();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(notice->geometry().center().x(), area.center().x());
    // The notice is already open at this point. It gets a new interval and a second show, and must
    // still leave the list.
    notice->setInterval(10);
    notice->show();
    EXPECT_TRUE(QTest::qWaitFor([] { return VeTooltips::instance()->openNotices().isEmpty(); }, 5000));
}

TEST(ToolTip, GreyFramelessBox)
{
    ToolTip tip;
    tip.setText("hint");
    EXPECT_EQ(tip.label()->text(), "hint");
    EXPECT_TRUE(tip.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(tip.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(tip.styleSheet(), "QWidget { background: grey; }");
}

TEST(BeatCircleWidget, PaintsDotTicksAndRing)
{
    BeatCircleWidget circle;
    circle.resize(48, 48);
    // The 48x48 picture puts the centre at (24, 24). The probes walk outwards from it: the dot,
    // the gap 10 pixels to the left, the rim 23 pixels to the left, and the corner, about 34
    // pixels away and so beyond any ring that fits.
    const QImage image = vetest::renderAlone(&circle);
    EXPECT_EQ(image.pixelColor(24, 24), QColor(94, 188, 181)); // centre dot
    EXPECT_GT(image.pixelColor(1, 24).alpha(), 0); // left tick / ring
    EXPECT_EQ(image.pixelColor(14, 24).alpha(), 0); // between dot and ring: empty
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // outside the ring

    // Radius zero switches off the whole picture, ticks and ring included, not just the dot. The
    // assertion in the loop ends the test at the first painted pixel instead of reporting
    // thousands.
    circle.setCenterRadius(0);
    const QImage nothing = vetest::renderAlone(&circle);
    for (int y = 0; y < nothing.height(); ++y)
        for (int x = 0; x < nothing.width(); ++x)
            ASSERT_EQ(nothing.pixelColor(x, y).alpha(), 0) << x << "," << y;

    // An opaque background covers dot and ticks.
    circle.setCenterRadius(5);
    circle.setBackground(Qt::black);
    EXPECT_EQ(vetest::renderAlone(&circle).pixelColor(24, 24), QColor(Qt::black));
}

TEST(BeatCircleWidget, AnimationLifecycle)
{
    BeatCircleWidget circle;
    circle.resize(48, 48);
    circle.startAnimation(100); // no animation yet: nothing
    EXPECT_EQ(circle.animation(), nullptr);
    circle.enableAnimation(true);
    QPropertyAnimation* animation = circle.animation();
    ASSERT_NE(animation, nullptr);
    // Enabling twice must keep the first object, or a pointer handed out earlier would go stale.
    circle.enableAnimation(true);
    EXPECT_EQ(circle.animation(), animation);
    // The animation drives the widget's own size, which is why the samples further down read
    // circle.size().
    EXPECT_EQ(animation->propertyName(), "size");
    EXPECT_EQ(animation->loopCount(), -1);

    circle.startAnimation(200);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    // Halfway through a loop the circle is 4 pixels smaller each way than its 48x48.
    EXPECT_EQ(animation->keyValueAt(0.5).toSize(), QSize(44, 44));
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InOutCubic);
    // boundedTo keeps the smaller width and height of each pair, so the minimum survives the
    // circle growing again. Twenty waits of 10 ms cover about one 200 ms loop, enough to see it
    // shrink below 48 but never under 44.
    QSize smallest = circle.size();
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(10);
        smallest = smallest.boundedTo(circle.size());
    }
    EXPECT_LT(smallest.width(), 48);
    EXPECT_GE(smallest.width(), 44);
    circle.stopAnimation();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    // Disabling gives the animation up, so the local pointer must not be used from here on.
    circle.enableAnimation(false);
    EXPECT_EQ(circle.animation(), nullptr);
    circle.enableAnimation(true);
    circle.startAnimation(1450); // destroyed while running: stopped and deleted first
}

TEST(BeatCircleWidget, PressReportsItsIndexAndReachesTheParent)
{
    // The parent counts the presses that get past the circle; a press the circle kept to itself
    // would leave the count at zero.
    struct Parent : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } parent;
    auto* circle = new BeatCircleWidget(&parent);
    // The index is a dynamic property set from outside, and the signal carries its value at the
    // press.
    circle->setProperty("dataIndex", 3);
    QSignalSpy clicked(circle, &BeatCircleWidget::buttonClicked);
    vetest::press(circle, QPoint(10, 10));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 3);
    EXPECT_EQ(parent.presses, 1);
}
