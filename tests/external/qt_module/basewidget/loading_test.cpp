// The waiting spinner, the loading overlay and the loading-tips dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "external/qt_module/basewidget/loading/ezloadingwidget.h"
#include "external/qt_module/basewidget/loading/loadingtipsdialog.h"
#include "external/qt_module/basewidget/loading/waitingspinnerwidget.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

// The expected numbers tie the spinner's properties together: the size follows from radius and
// spoke length, the interval from spoke count and speed. Nothing is started here, so each value
// must hold on an idle, hidden widget.
TEST(WaitingSpinner, DefaultsSizeAndTimer)
{
    WaitingSpinnerWidget spinner(nullptr, true, true, false);
    EXPECT_EQ(spinner.size(), QSize(40, 40));
    EXPECT_EQ(spinner.numberOfLines(), 20);
    EXPECT_EQ(spinner.loadingColor(), QColor(Qt::black));
    EXPECT_EQ(spinner.timerInterval(), 31);
    EXPECT_FALSE(spinner.isVisible());
    EXPECT_FALSE(spinner.isSpinning());

    // The interval is 1000 ms divided by spokes times revolutions per second: 10 spokes at 2.0
    // give 50, 12 at 1.0 give 83 from 83.3. With no spokes or no speed the divisor would be zero,
    // and the expected interval is 1000.
    const struct {
        int lines;
        double rps;
        int interval;
    } timers[] = { { 10, 2.0, 50 }, { 20, 1.0, 50 }, { 12, 1.0, 83 }, { 0, 1.0, 1000 }, { 10, 0.0, 1000 } };
    for (const auto& t : timers) {
        // Speed and spoke count both feed the interval, so it is read after both setters have run;
        // between them it still mixes the new speed with the previous row's count.
        spinner.setRevolutionsPerSecond(t.rps);
        spinner.setNumberOfLines(t.lines);
        EXPECT_EQ(spinner.timerInterval(), t.interval) << t.lines << " " << t.rps;
        EXPECT_EQ(spinner.currentCounter(), 0);
    }
    // Roundness is a percentage held within 0 to 100: 150 comes back as 100 and -5 as 0.
    spinner.setRoundness(150);
    EXPECT_EQ(spinner.roundness(), 100);
    spinner.setRoundness(-5);
    EXPECT_EQ(spinner.roundness(), 0);
    spinner.setLineLength(5);
    spinner.setInnerRadius(7);
    // The square must hold the ring's full diameter, 2 * (7 + 5) = 24, so either setter has to
    // resize the widget.
    EXPECT_EQ(spinner.size(), QSize(24, 24));
}

TEST(WaitingSpinner, TrailAlphas)
{
    // The distance counts from the spoke back to the primary one and wraps around the ring: 5 - 3
    // = 2, while 5 - 7 = -2 becomes 18 by adding the 20 spokes.
    EXPECT_EQ(WaitingSpinnerWidget::lineCountDistanceFromPrimary(3, 5, 20), 2);
    EXPECT_EQ(WaitingSpinnerWidget::lineCountDistanceFromPrimary(7, 5, 20), 18);
    // Twenty spokes, an 80 percent trail and a 15 percent floor fade in steps of 0.85 / 17 = 0.05.
    // Distance 16 gives 1 - 16 * 0.05 = 0.2, and from 17 on the alpha stays at the floor of 0.15.
    const struct {
        int distance;
        double alpha;
    } cases[] = { { 0, 1.0 }, { 1, 1.0 - 0.85 / 17 }, { 16, 0.2 }, { 17, 0.15 }, { 19, 0.15 } };
    for (const auto& c : cases) {
        const QColor color = WaitingSpinnerWidget::currentLineColor(c.distance, 20, 80, 15, QColor(255, 0, 0));
        EXPECT_NEAR(color.alphaF(), c.alpha, 1.0 / 255) << c.distance;
        EXPECT_EQ(color.red(), 255);
    }
    // Half-transparent spokes fade from their own alpha.
    QColor half(0, 0, 0);
    half.setAlphaF(0.5);
    // The fade covers the span from the colour's own alpha down to the floor, 0.5 - 0.15 = 0.35,
    // so one step of 17 leaves about 0.479.
    EXPECT_NEAR(WaitingSpinnerWidget::currentLineColor(1, 20, 80, 15, half).alphaF(), 0.5 - 0.35 / 17, 1.0 / 255);
    // A ring of one spoke or none never divides by zero.
    EXPECT_NEAR(WaitingSpinnerWidget::currentLineColor(1, 1, 80, 15, Qt::black).alphaF(), 0.15, 1.0 / 255);
}

TEST(WaitingSpinner, StartStopAndRotation)
{
    QWidget parent;
    parent.resize(200, 100);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, 20000));
    auto* spinner = new WaitingSpinnerWidget(&parent, true, true, false);
    spinner->start();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->isSpinning());
    EXPECT_FALSE(parent.isEnabled());
    // The 40 by 40 spinner is centred in the 200 by 100 parent: (200 - 40) / 2 = 80 and (100 - 40)
    // / 2 = 30.
    EXPECT_EQ(spinner->pos(), QPoint(80, 30));
    // No events are processed between start() and the counter checks, so the running timer cannot
    // add a turn and two calls must give exactly 2.
    spinner->rotate();
    spinner->rotate();
    EXPECT_EQ(spinner->currentCounter(), 2);
    spinner->start(); // keeps the running timer and the current spoke
    EXPECT_EQ(spinner->currentCounter(), 2);
    // The timer turns it on by itself (every 31 ms; a loaded machine may be late).
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->currentCounter() >= 3; }, 10000));
    spinner->stop();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(parent.isEnabled());
    EXPECT_FALSE(spinner->isTimerActive());
    EXPECT_EQ(spinner->currentCounter(), 0);

    // No spokes: start and paint show an empty ring.
    spinner->setNumberOfLines(0);
    // With zero spokes there is no range for the counter to wrap in, so a turn has to leave it at
    // 0 instead of taking a remainder by zero.
    spinner->start();
    spinner->rotate();
    EXPECT_EQ(spinner->currentCounter(), 0);
    const QImage empty = vetest::renderAlone(spinner);
    EXPECT_EQ(empty.pixelColor(20, 20).alpha(), 0);
    spinner->stop();
}

TEST(WaitingSpinner, CoverModeCentrePoint)
{
    QWidget parent;
    parent.resize(160, 120);
    auto* spinner = new WaitingSpinnerWidget(&parent, false, false, true);
    // The cover's background and the faded trail would both disturb the pixel checks. A
    // transparent background makes a non-zero alpha mean a spoke, and a minimum opacity of 100
    // makes the result independent of which spoke is the primary one.
    spinner->setBackroungColor(Qt::transparent);
    spinner->setLoadingColor(Qt::red);
    spinner->setMinimumTrailOpacity(100);
    spinner->start();
    EXPECT_EQ(spinner->size(), parent.size());
    // Default: the ring is drawn about the widget's centre.
    QImage image = vetest::renderAlone(spinner);
    // In a 160 by 120 cover the middle is (80, 60), and 15 pixels to its right falls on a spoke.
    // The second probe belongs to a ring about (40, 50) and lies about 27 pixels from the middle,
    // outside the default radius of 20.
    EXPECT_GT(image.pixelColor(80 + 15, 60).alpha(), 0);
    EXPECT_EQ(image.pixelColor(40 + 15, 50).alpha(), 0);
    // A centre with a negative coordinate still means the middle.
    spinner->setCenterPoint(QPoint(-1, 50));
    image = vetest::renderAlone(spinner);
    EXPECT_GT(image.pixelColor(80 + 15, 60).alpha(), 0);
    spinner->setCenterPoint(QPoint(40, 50));
    image = vetest::renderAlone(spinner);
    EXPECT_GT(image.pixelColor(40 + 15, 50).alpha(), 0);
    EXPECT_EQ(image.pixelColor(80 + 15, 60).alpha(), 0);
}

// A spinner covering its window repaints only its ring as it turns (the
// window beneath it would be repainted with it), and the ring lies within
// what it repaints wherever its centre is.
TEST(WaitingSpinner, ATurnRepaintsTheRingAlone)
{
    QWidget parent;
    parent.resize(640, 480);
    auto* spinner = new WaitingSpinnerWidget(&parent, false, false, true);
    spinner->setBackroungColor(Qt::transparent);
    spinner->setLoadingColor(Qt::red);
    spinner->setMinimumTrailOpacity(100);
    spinner->setInnerRadius(18);
    spinner->setLineLength(15);
    spinner->setLineWidth(15);
    spinner->setNumberOfLines(8);
    spinner->start();
    // The three centres are the default middle, a point well inside, and one so near the corner
    // that the ring of radius 18 + 15 = 33 runs over the widget's edge.
    for (const QPoint centre : { QPoint(-1, -1), QPoint(100, 80), QPoint(630, 470) }) {
        spinner->setCenterPoint(centre);
        const QRect ring = spinner->spinnerRect();
        SCOPED_TRACE(centre.x());
        // A twentieth of the 640 by 480 cover is 15360 pixels. A ring of radius 33 needs roughly
        // 66 * 66 = 4356, which leaves room for a margin but not for a rectangle near the cover's
        // size.
        EXPECT_LT(ring.width() * ring.height(), parent.width() * parent.height() / 20);
        // Eight turns with eight spokes make one full revolution, so each spoke is the primary one
        // once.
        for (int turn = 0; turn < 8; ++turn) {
            spinner->rotate();
            const QImage image = vetest::renderAlone(spinner);
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixelColor(x, y).alpha() > 0) {
                        ++drawn;
                        ASSERT_TRUE(ring.contains(x, y)) << x << "," << y << " turn " << turn;
                    }
                }
            }
            // Without a lower bound an empty image would pass the containment check, having no
            // pixel to test.
            EXPECT_GT(drawn, 500);
        }
    }
    // Shown, a turn asks for the ring's rectangle alone.
    spinner->setCenterPoint(QPoint(320, 240));
    // Adds up the regions of the paint events that reach the spinner. The filter returns false, so
    // the spinner still gets the event and paints as usual.
    struct PaintRegions : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } paints;
    spinner->installEventFilter(&paints);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, 20000));
    // The first paint is the whole cover; the turns after it its ring.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.region.contains(spinner->rect()); }, 5000));
    // Forgetting the first full paint is what makes the next check meaningful, since the union
    // would otherwise stay as large as the cover.
    paints.region = QRegion();
    spinner->rotate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.region.isEmpty(); }, 5000));
    EXPECT_EQ(paints.region.boundingRect(), spinner->spinnerRect());
    EXPECT_FALSE(vetest::saveScreenshot(&parent, "spinner_cover_turn").isEmpty());
}

TEST(EZLoadingWidget, CoversAndDisablesParentWhileSpinning)
{
    QWidget parent;
    parent.resize(400, 300);
    auto* inside = new QPushButton("Export", &parent);
    inside->setGeometry(10, 10, 80, 24);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, 20000));
    auto* loading = new EZLoadingWidget(&parent, true, true);
    EXPECT_EQ(loading->numberOfLines(), 20);
    // Twenty spokes at an interval of 50 ms make one revolution per second.
    EXPECT_EQ(loading->timerInterval(), 50);
    EXPECT_EQ(loading->loadingColor(), QColor("#45a4a1"));
    EXPECT_EQ(loading->innerRadius(), 18);
    QSignalSpy clicks(inside, &QPushButton::clicked);

    loading->setLabelText("Loading clips");
    loading->showLabel();
    loading->setButtonText("Cancel");
    loading->showButton(true);
    int actions = 0;
    loading->doWhenBtnClick([&] { ++actions; });
    loading->start();
    EXPECT_TRUE(loading->isVisible());
    EXPECT_EQ(loading->geometry(), parent.rect());
    EXPECT_FALSE(parent.isEnabled());
    // Disabling a widget in Qt disables its children too, which is how the overlay blocks the
    // button without knowing of it.
    EXPECT_FALSE(inside->isEnabled());
    loading->updatePos();
    // The centre of a 400 by 300 rect is (199, 149), as QRect::center() rounds down from 199.5 and
    // 149.5. That puts the label's left edge at 49 and the button at (159, 209).
    EXPECT_EQ(loading->label()->pos(), QPoint(199 - 150, 149 + loading->label()->height() + 30));
    EXPECT_EQ(loading->button()->pos(), QPoint(199 - 40, 149 + 30 + 30));
    vetest::saveScreenshot(&parent, "ezloadingwidget");

    // A click at the covered button goes to the cover, not to the button.
    QTest::mouseClick(&parent, Qt::LeftButton, {}, QPoint(30, 20));
    // The click at (30, 20) is inside the button's own geometry, which spans 80 by 24 from (10,
    // 10), so a count of zero shows that the cover holds it off.
    EXPECT_EQ(clicks.count(), 0);

    loading->stop();
    EXPECT_FALSE(loading->isVisible());
    EXPECT_TRUE(parent.isEnabled());
    QTest::mouseClick(inside, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    // The button hides itself and runs the action; without one it only hides.
    // (An overlay that disables its parent disables its own button too.)
    auto* overlay = new EZLoadingWidget(&parent, true, false);
    overlay->doWhenBtnClick([&] { ++actions; });
    overlay->setButtonText("Retry");
    overlay->start();
    overlay->showButton(true);
    QTest::mouseClick(overlay->button(), Qt::LeftButton);
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(overlay->button()->isHidden());
    // An empty std::function throws when called, so the click handler has to test the action
    // before running it; the count staying at 1 shows that it did nothing more than hide.
    overlay->doWhenBtnClick({});
    overlay->showButton(true);
    QTest::mouseClick(overlay->button(), Qt::LeftButton);
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(overlay->button()->isHidden());
    overlay->stop();

    loading->start();
    loading->button()->show();
    EXPECT_FALSE(loading->button()->isEnabled());
    loading->stop();

    loading->setButtonColor(QColor(255, 0, 0));
    // The colour has to end the style sheet, because the last of several equal declarations wins.
    EXPECT_TRUE(loading->button()->styleSheet().endsWith("color:#ff0000;"));
    loading->clearLabelText();
    EXPECT_TRUE(loading->label()->isHidden());
    EXPECT_TRUE(loading->label()->text().isEmpty());
}

TEST(LoadingTipsDialog, SizeFollowsTextAndRunsModally)
{
    LoadingTipsDialog dialog;
    EXPECT_EQ(dialog.height(), 40);
    EXPECT_EQ(dialog.tipsLabel()->objectName(), "LoadingTipsDialog_tipsLabel");
    EXPECT_EQ(dialog.spinner()->numberOfLines(), 12);
    EXPECT_EQ(dialog.spinner()->loadingColor(), QColor(Qt::white));
    EXPECT_FALSE(dialog.spinner()->isSpinning());
    const QString text = "Preparing the export, please wait";
    dialog.setText(text);
    // The width is the text's advance in the label's own font plus a fixed 76 pixels, so it must
    // be computed again whenever the text changes.
    EXPECT_EQ(dialog.width(), QFontMetrics(dialog.tipsLabel()->font()).horizontalAdvance(text) + 76);
    EXPECT_EQ(dialog.tipsLabel()->text(), text);
    bool sawSpinning = false;
    // The timer is armed before start(), which blocks in its own event loop; the callback runs
    // inside that loop and is the one place to see the dialog spinning. Its stop() call is also
    // what lets start() return.
    QTimer::singleShot(150, &dialog, [&] {
        sawSpinning = dialog.spinner()->isSpinning() && dialog.isVisible();
        vetest::saveScreenshot(&dialog, "loadingtipsdialog");
        dialog.stop();
    });
    dialog.start(); // returns when stop() closes it
    EXPECT_TRUE(sawSpinning);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.spinner()->isSpinning());
}
