// Frameless movable windows: dragging by the title area, double clicks,
// pulling a maximised window off, the eight resize zones with their cursors,
// the movable dialog and the painted shadow.
#include <gtest/gtest.h>

#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/widget/dragmovewidget.h"
#include "external/qt_module/basewidget/widget/movedialog.h"
#include "external/qt_module/basewidget/widget/movewidget.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

// The title bar and the QSettings that SetUp clears both get this name, so the two must stay the
// same.
const char* kProject = "WidgetKitMoveTest";

// The origin need not be (0, 0): a panel at the top or left of the screen shifts it, which is why
// the tests add area.x() and area.y() to window coordinates.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The application's pattern: maximise and restore go through the title bar.
class Frameless : public DragMoveWidget {
public:
    Frameless()
    {
        bar = new TitleBar(this);
        bar->setProjectName(kProject);
        bar->init(true, true, 20, 16);
        bar->setFlags(28);
        bar->setFixedHeight(34);
        auto* layout = new QVBoxLayout(this);
        // Without margins the bar starts at the window's top left corner, so a title rectangle of
        // (0, 0, width, 34) covers exactly the bar's fixed height.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        // The stretch takes the remaining height and keeps the bar at the top.
        layout->addStretch();
    }
    // Both overrides count before they forward to the bar, so a test can tell a request made by
    // the base class from a direct call such as w.bar->showMax(), which leaves the counters alone.
    void restore() override
    {
        ++restores;
        bar->restore();
    }
    void showMax() override
    {
        ++maxes;
        bar->showMax();
    }
    TitleBar* bar;
    int restores = 0;
    int maxes = 0;
};

// A resizable window without a layout, so that it has no minimum size of
// its own.
class Bare : public DragMoveWidget {
public:
    // Both requests are ignored here: the resize test looks only at geometry, zones and cursor.
    void restore() override { }
    void showMax() override { }
};

class MoveTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are constructed, so the sandbox in settings already exists
    // when the stored values are cleared. Each test then starts without a geometry left by an
    // earlier one.
    void SetUp() override { QSettings("Velmor", kProject).clear(); }
    // The geometry is set again after the window is exposed because a window manager may place a
    // new window elsewhere. A failed ASSERT returns from this helper only; the calling test goes
    // on.
    void showAt(QWidget* w, const QRect& rect)
    {
        w->setGeometry(rect);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        w->setGeometry(rect);
    }
    vetest::SettingsSandbox settings;
};

} // namespace

TEST_F(MoveTest, DragsByTheTitleAreaOnly)
{
    Frameless w;
    showAt(&w, QRect(200, 200, 500, 400));
    // Invalid title rectangle: the whole widget drags.
    vetest::press(&w, QPoint(250, 300));
    // The window follows the pointer's offset from the press: (270, 290) - (250, 300) is (20,
    // -10), which takes (200, 200) to (220, 190).
    vetest::dragTo(&w, QPoint(270, 290));
    vetest::release(&w, QPoint(270, 290));
    EXPECT_EQ(w.pos(), QPoint(220, 190));

    // From here only y 0 to 33 counts as title, so the presses at y 300 must neither drag nor
    // maximise.
    w.setTitleRect(QRect(0, 0, 500, 34));
    vetest::press(&w, QPoint(250, 300)); // outside the title: nothing
    vetest::dragTo(&w, QPoint(280, 300));
    vetest::release(&w, QPoint(280, 300));
    EXPECT_EQ(w.pos(), QPoint(220, 190));
    vetest::doubleClick(&w, QPoint(250, 300));
    EXPECT_EQ(w.maxes, 0);

    vetest::press(&w, QPoint(250, 10));
    // An offset of (-10, 20) from the position reached above, (220, 190), gives (210, 210). The
    // expected positions build on each other, so the order of the drags matters.
    vetest::dragTo(&w, QPoint(240, 30));
    vetest::release(&w, QPoint(240, 30));
    EXPECT_EQ(w.pos(), QPoint(210, 210));
    vetest::press(&w, QPoint(250, 10), Qt::RightButton); // only the left button drags
    vetest::dragTo(&w, QPoint(260, 10), Qt::RightButton);
    EXPECT_EQ(w.pos(), QPoint(210, 210));
}

TEST_F(MoveTest, DoubleClickOnTheTitleMaximisesAndRestores)
{
    Frameless w;
    showAt(&w, QRect(200, 200, 500, 400));
    w.setTitleRect(QRect(0, 0, 500, 34));
    vetest::doubleClick(&w, QPoint(250, 10));
    EXPECT_EQ(w.maxes, 1);
    // This property marks the maximised state. Other tests set it by hand to get the maximised
    // behaviour without changing the geometry.
    EXPECT_TRUE(w.property("isExtraSreenMax").toBool());
    EXPECT_EQ(w.geometry(), available());
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    // The same gesture goes the other way once the window is maximised, and the geometry from
    // before the first double click must come back exactly.
    vetest::doubleClick(&w, QPoint(250, 10));
    EXPECT_EQ(w.restores, 1);
    EXPECT_EQ(w.geometry(), QRect(200, 200, 500, 400));
}

TEST_F(MoveTest, MaximisedWindowIsPulledOffAfterTheThreshold)
{
    // The distance is |dx| + |dy| and must exceed 10: (5, 5) stays put, (6, 5) pulls the window
    // off, and (-6, 5) does as well because the sign does not count.
    const struct {
        QRect normal;
        QPoint pressAt;
        QPoint moveBy;
        bool restores;
    } cases[] = {
        { QRect(300, 300, 600, 400), QPoint(900, 10), QPoint(5, 5), false }, // sum 10
        { QRect(300, 300, 600, 400), QPoint(900, 10), QPoint(6, 5), true }, // sum 11
        { QRect(300, 300, 600, 400), QPoint(5, 10), QPoint(-6, 5), true }, // near the left edge
        { QRect(0, 0, 4000, 3000), QPoint(900, 10), QPoint(20, 0), true }, // larger than the screen
    };
    for (const auto& c : cases) {
        Frameless w;
        showAt(&w, c.normal);
        // Wider than the window on purpose, so that the presses at x 5 and x 900 both fall into
        // the title.
        w.setTitleRect(QRect(0, 0, 4000, 34));
        w.bar->showMax(); // saves the normal geometry, maximises
        ASSERT_EQ(w.geometry(), available());
        vetest::press(&w, c.pressAt);
        const QPoint cursor = c.pressAt + c.moveBy;
        vetest::dragTo(&w, cursor);
        EXPECT_EQ(w.restores, c.restores ? 1 : 0) << c.moveBy.x();
        if (!c.restores) {
            EXPECT_EQ(w.geometry(), available());
            // Nothing was pulled off, so there is no new position to check.
            continue;
        }
        const QRect area = available();
        const QSize size = w.size();
        // The restored window is centred on the cursor and then pushed back into the available
        // area. For a 600 x 400 window on a 1920 x 1080 area at (0, 0) and the cursor at (906,
        // 15), x is 906 - 300 = 606, while y is 15 - 200 = -185 and becomes 0.
        int x = area.x() + cursor.x() - qRound(size.width() / 2.0);
        int y = area.y() + cursor.y() - qRound(size.height() / 2.0);
        // QRect::right() is the last column inside, hence the + 1. The max comes last so that the
        // top left corner wins when the window does not fit: a width of 4000 on 1920 gives -2080
        // as the upper bound, and the result is still area.x().
        x = std::max(area.x(), std::min(x, area.right() + 1 - size.width()));
        y = std::max(area.y(), std::min(y, area.bottom() + 1 - size.height()));
        EXPECT_EQ(w.pos(), QPoint(x, y)) << c.normal.width();
        EXPECT_GE(w.x(), area.x());
        EXPECT_GE(w.y(), area.y());
        if (c.normal.width() > area.width()) {
            EXPECT_EQ(w.pos(), area.topLeft());
        }
        // The drag goes on from there.
        const QPoint before = w.pos();
        vetest::dragTo(&w, cursor + QPoint(7, 3));
        vetest::release(&w, cursor + QPoint(7, 3));
        // Only windows that fit are checked for following the further (7, 3).
        if (c.normal.width() <= area.width()) {
            EXPECT_NE(w.pos(), before);
        }
    }
}

TEST_F(MoveTest, ZonesAndCursors)
{
    Frameless w;
    showAt(&w, QRect(100, 100, 400, 300));
    // The window is 400 x 300, so x 397 to 399 and y 297 to 299 are its last three columns and
    // rows.
    const struct {
        QPoint at;
        WindowStretchRectState zone;
        Qt::CursorShape cursor;
    } cases[] = {
        { { 1, 1 }, StretchTopLeft, Qt::SizeFDiagCursor }, { { 200, 1 }, StretchTop, Qt::SizeVerCursor },
        { { 397, 1 }, StretchTopRight, Qt::SizeBDiagCursor },
        { { 396, 1 }, StretchTopRight, Qt::SizeBDiagCursor }, // in the top edge too: the corner wins
        { { 397, 150 }, StretchRight, Qt::SizeHorCursor }, { { 397, 297 }, StretchBottomRight, Qt::SizeFDiagCursor },
        { { 200, 297 }, StretchBottom, Qt::SizeVerCursor }, { { 1, 297 }, StretchBottomLeft, Qt::SizeBDiagCursor },
        { { 1, 150 }, StretchLeft, Qt::SizeHorCursor }, { { 200, 150 }, StretchNone, Qt::ArrowCursor },
        { { 4, 4 }, StretchNone, Qt::ArrowCursor }, // zones are 3 pixels thick by default
    };
    for (const auto& c : cases) {
        vetest::hover(&w, c.at);
        EXPECT_EQ(w.currentStretchState(), c.zone) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(w.cursor().shape(), c.cursor) << c.at.x() << "," << c.at.y();
    }
    w.setStrechWidth(5);
    w.setStrechHeight(5);
    // New thicknesses are followed by this recalculation before the zones are queried. The
    // setStrechAdjust calls below take effect without it.
    w.calculateCurrentStrechRect();
    EXPECT_EQ(w.getCurrentStretchState(QPoint(4, 4)), StretchTopLeft);
    EXPECT_EQ(w.zoneRect(StretchTopLeft), QRect(0, 0, 5, 5));
    // Shifts the zones inwards by ten pixels: the top left corner moves from 0..4 to 10..14, so
    // (1, 1) drops out and (11, 11) is inside.
    w.setStrechAdjust(10, 10, 10, 10);
    EXPECT_EQ(w.getCurrentStretchState(QPoint(1, 1)), StretchNone);
    EXPECT_EQ(w.getCurrentStretchState(QPoint(11, 11)), StretchTopLeft);

    // While maximised the zones are not offered.
    w.setStrechAdjust(0, 0, 0, 0);
    // Begins in the middle, so that the hover at (1, 1) is a real move into a corner that would
    // otherwise give StretchTopLeft.
    vetest::hover(&w, QPoint(200, 150));
    w.setProperty("isExtraSreenMax", true);
    vetest::hover(&w, QPoint(1, 1));
    EXPECT_EQ(w.currentStretchState(), StretchNone);
}

TEST_F(MoveTest, ResizeByZonesKeepsTheOppositeEdgeAndTheMinimum)
{
    // The window covers x 100 to 599 and y 100 to 499. The two-point QRect includes both corners,
    // which keeps the fixed edge readable: dragging the left edge by 500 stops at 300, because 599
    // - 300 + 1 is the 300 minimum. In the same way the top stops at 250, leaving 250 rows.
    const struct {
        QPoint grab;
        QPoint moveBy;
        QRect expected;
    } cases[] = {
        { { 1, 150 }, { 500, 0 }, QRect(QPoint(300, 100), QPoint(599, 499)) }, // left past the minimum: 300 wide
        { { 1, 150 }, { -50, 0 }, QRect(QPoint(50, 100), QPoint(599, 499)) },
        { { 498, 398 }, { 40, 30 }, QRect(100, 100, 540, 430) }, // bottom-right grows
        { { 250, 1 }, { 0, 300 }, QRect(QPoint(100, 250), QPoint(599, 499)) }, // top: 250 high at least
        { { 498, 1 }, { 20, -20 }, QRect(QPoint(100, 80), QPoint(619, 499)) }, // top-right
    };
    for (const auto& c : cases) {
        Bare w;
        showAt(&w, QRect(100, 100, 500, 400));
        // Shows that the 300 and 250 limits come from the resizing itself and not from a minimum
        // size of the widget.
        ASSERT_LE(w.minimumWidth(), 0);
        // The zone is chosen by the move, and the press then starts resizing in that zone, so the
        // hover has to come first.
        vetest::hover(&w, c.grab);
        ASSERT_NE(w.currentStretchState(), StretchNone);
        vetest::press(&w, c.grab);
        EXPECT_TRUE(w.isResizing());
        vetest::dragTo(&w, c.grab + c.moveBy);
        EXPECT_EQ(w.geometry(), c.expected) << c.grab.x() << "," << c.grab.y();
        vetest::release(&w, c.grab + c.moveBy);
        EXPECT_FALSE(w.isResizing());
        // The release itself drops the zone and its cursor, without waiting for another move.
        EXPECT_EQ(w.currentStretchState(), StretchNone);
        EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    }

    // setSupportStretch gives a widget without one the 300 x 250 minimum
    // and tracks the mouse over every child.
    Bare w;
    // Created before setSupportStretch, so that the call finds a child to switch.
    auto* child = new QWidget(&w);
    w.setSupportStretch(true);
    EXPECT_EQ(w.minimumSize(), QSize(300, 250));
    // Qt reports moves without a pressed button only to widgets that track the mouse, so a hover
    // over an untracked child would go unnoticed.
    EXPECT_TRUE(child->hasMouseTracking());
    w.setSupportStretch(false);
    EXPECT_FALSE(child->hasMouseTracking());
}

TEST_F(MoveTest, ForwardedEventsDriveResizingWhenIgnoring)
{
    Frameless w;
    showAt(&w, QRect(100, 100, 500, 400));
    w.setIgnoreMouseEvent(true);
    w.setStrechWidth(5);
    w.setStrechHeight(5);
    w.calculateCurrentStrechRect();
    // The widget's own move over an edge does not pick a zone ...
    vetest::hover(&w, QPoint(498, 200));
    EXPECT_EQ(w.currentStretchState(), StretchNone);
    // ... the forwarded one does, and resizes.
    auto forward = [&](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs) {
        // The event carries both local and global positions. The right edge moves in this test
        // while the window's origin stays, so mapToGlobal gives consistent positions for all the
        // events.
        QMouseEvent e(type, p, w.mapToGlobal(p), b, bs, Qt::NoModifier);
        w.mouseEvent(&e);
    };
    forward(QEvent::MouseMove, QPoint(497, 200), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(w.currentStretchState(), StretchRight);
    forward(QEvent::MouseButtonPress, QPoint(497, 200), Qt::LeftButton, Qt::LeftButton);
    // As Qt does for real moves, the button argument is NoButton and the held left button appears
    // only in the set of buttons. The 50 pixels from 497 to 547 widen the window from 500 to 550.
    forward(QEvent::MouseMove, QPoint(547, 200), Qt::NoButton, Qt::LeftButton);
    forward(QEvent::MouseButtonRelease, QPoint(547, 200), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.geometry(), QRect(100, 100, 550, 400));
}

TEST_F(MoveTest, NoMoveAreaStartsNoDrag)
{
    Frameless w;
    auto* area = new NoMoveWidget(&w);
    area->setGeometry(100, 100, 200, 100);
    showAt(&w, QRect(200, 200, 500, 400));
    // The press goes to the child, at (110, 110) in the window. No title rectangle is set, so a
    // press on the window itself would have dragged it.
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    vetest::dragTo(&w, QPoint(150, 150));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(w.pos(), QPoint(200, 200));
}

namespace {
class Dialog : public MoveDialog {
public:
    using MoveDialog::MoveDialog;
};

} // namespace

TEST_F(MoveTest, DialogDragsAnywhereUnlessMaximised)
{
    Dialog dialog;
    showAt(&dialog, QRect(300, 300, 300, 200));
    // Translucent exactly when a compositor can blend it (translucency_test).
    EXPECT_EQ(dialog.testAttribute(Qt::WA_TranslucentBackground), isCompositingManagerRunning());
    vetest::press(&dialog, QPoint(150, 150));
    // No title rectangle is given, yet a press in the middle drags by (20, -10).
    vetest::dragTo(&dialog, QPoint(170, 140));
    vetest::release(&dialog, QPoint(170, 140));
    EXPECT_EQ(dialog.pos(), QPoint(320, 290));
    // The property alone stops the drag; the dialog keeps its size and position.
    dialog.setProperty("isExtraSreenMax", true);
    vetest::press(&dialog, QPoint(150, 150));
    vetest::dragTo(&dialog, QPoint(170, 140));
    EXPECT_EQ(dialog.pos(), QPoint(320, 290));
}

TEST_F(MoveTest, ShadowRingsBorderOrNothing)
{
    Frameless w;
    w.resize(200, 160);
    const QImage rings = vetest::renderAlone(&w);
    // The middle row is far from the corners, so it crosses only the rings' vertical sides.
    const int y = 80;
    // Ten rings from inset 30 outwards to inset 21, fading outwards; nothing
    // further out and nothing inside.
    EXPECT_EQ(rings.pixelColor(5, y).alpha(), 0);
    EXPECT_EQ(rings.pixelColor(15, y).alpha(), 0);
    EXPECT_EQ(rings.pixelColor(100, y).alpha(), 0);
    // Two neighbouring columns are added up, so the comparison does not depend on which of them a
    // ring falls on.
    int inner = rings.pixelColor(30, y).alpha() + rings.pixelColor(29, y).alpha();
    int outer = rings.pixelColor(21, y).alpha() + rings.pixelColor(20, y).alpha();
    EXPECT_GT(inner, outer);
    EXPECT_GT(outer, 0);
    int lit = 0;
    // Counts the left side only; the matching rings on the right lie beyond x 40.
    for (int x = 0; x < 40; ++x)
        if (rings.pixelColor(x, y).alpha() > 0)
            ++lit;
    EXPECT_GE(lit, 10);
    EXPECT_LE(lit, 11);

    // Width 0 swaps the rings for a solid border on the outermost pixels: columns 0 and 199 and
    // row 159 of the 200 x 160 image.
    w.setShadowWidth(0);
    const QImage border = vetest::renderAlone(&w);
    EXPECT_EQ(border.pixelColor(0, y), QColor("#202020"));
    EXPECT_EQ(border.pixelColor(199, y), QColor("#202020"));
    EXPECT_EQ(border.pixelColor(100, 159), QColor("#202020"));
    w.setShadowWidth(2);
    EXPECT_EQ(vetest::renderAlone(&w).pixelColor(0, y).alpha(), 0);

    QPixmap nine(9, 9);
    nine.fill(Qt::red);
    // Margins of 3 cut the 9 x 9 pixmap into nine 3 x 3 parts. Red at (0, 0) and at (100, 80)
    // shows that the corner and the stretched middle are both painted, although the shadow width
    // is still 2.
    w.setShadowPixmap(nine, 3, 3, 3, 3);
    const QImage framed = vetest::renderAlone(&w);
    EXPECT_EQ(framed.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(framed.pixelColor(100, 80), QColor(Qt::red));

    Dialog dialog;
    dialog.resize(200, 160);
    // Width 0 gives a window its border, but the dialog paints nothing at its edge.
    dialog.setShadowWidth(0);
    EXPECT_EQ(vetest::renderAlone(&dialog).pixelColor(0, y).alpha(), 0);
}
