// The dashboard cell base driven as a widget on a host of the dashboard's
// start size: default and saved places, export geometry, handle zones, drag
// and resize gestures with their limits, and the saved fractions.
#include "app/preview/openglwidget/Gps/gpscellbase.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A cell that fills its content rectangle, so a screenshot shows where it is.
class BoxCell : public gps::GpsCellBase {
public:
    BoxCell(QWidget* parent, const QSize& baseClient)
        : gps::GpsCellBase(parent)
    {
        setBaseClientSize(baseClient, true);
    }
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override
    {
        painter.fillRect(calcClientPos(size, scale, ownRect, outputGeometry), QColor(0, 0, 0, 120));
    }
};

const QSize kHost(1298, 759);

struct Host {
    Host()
    {
        widget.resize(kHost);
        widget.setStyleSheet("background: #305070;");
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    BoxCell* cell(const QSize& baseClient, int x = 0, int y = 0, Qt::Alignment h = Qt::AlignLeft,
        Qt::Alignment v = Qt::AlignTop)
    {
        auto* c = new BoxCell(&widget, baseClient);
        c->setParentSize(widget.size(), true);
        c->setPos(x, y, h, v);
        c->setPosDef(x, y, h, v);
        c->show();
        return c;
    }
    QWidget widget;
};

// A mouse event whose global position is given outright, so the cell moving
// under the pointer does not change the distance the gesture reports.
void mouse(QWidget* w, QEvent::Type type, const QPoint& local, const QPoint& global, Qt::MouseButton button,
    Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Press at a local point of the cell, move the pointer by each delta in turn, release.
void gesture(QWidget* cell, const QPoint& local, const std::vector<QPoint>& deltas, bool doRelease = true)
{
    const QPoint g0(1000, 1000);
    mouse(cell, QEvent::MouseButtonPress, local, g0, Qt::LeftButton, Qt::LeftButton);
    for (const QPoint& d : deltas) {
        mouse(cell, QEvent::MouseMove, local + d, g0 + d, Qt::NoButton, Qt::LeftButton);
    }
    if (doRelease) {
        const QPoint d = deltas.empty() ? QPoint() : deltas.back();
        mouse(cell, QEvent::MouseButtonRelease, local + d, g0 + d, Qt::LeftButton, Qt::NoButton);
    }
}

} // namespace

TEST(GpsCellBase, DefaultAndSavedPlaces)
{
    Host host;
    BoxCell* cell = host.cell(QSize(190, 30), 100, 50);
    EXPECT_EQ(cell->getClientRect(), QRect(QPoint(24, 24), QPoint(1273, 734)));
    EXPECT_EQ(cell->geometry(), QRect(124, 74, 222, 62));

    // An unset info takes the defaults on the 1294 x 755 reference area and is written back.
    RenderConfig::GpsCellInfo info;
    info.enable = true;
    cell->applyCellInfo(info);
    EXPECT_EQ(cell->size(), QSize(222, 62));
    EXPECT_EQ(cell->getOffset(), QPoint(int(1250 * (100.0f / 1294)), int(711 * (50.0f / 755))));
    EXPECT_TRUE(info.enable);
    EXPECT_FLOAT_EQ(info.w, 222.0f / 1250);
    EXPECT_FLOAT_EQ(info.x, float(cell->getOffset().x()) / 1250);
    EXPECT_EQ(info.alignHorz, int(Qt::AlignLeft));
    EXPECT_FLOAT_EQ(cell->relWidth(), 222.0f / 1250);
    // Applying the written-back info again changes nothing.
    const QRect before = cell->geometry();
    cell->applyCellInfo(info);
    EXPECT_EQ(cell->geometry(), before);

    struct WidthCase {
        float w;
        int width;
    };
    // A fraction of the client width, a pixel width, a pixel width below the minimum (0.5 * 190 + 32).
    for (const WidthCase& c : { WidthCase { 0.2f, 250 }, WidthCase { 300.0f, 300 }, WidthCase { 12.0f, 127 } }) {
        RenderConfig::GpsCellInfo saved;
        saved.w = c.w;
        saved.alignHorz = Qt::AlignLeft;
        saved.alignVert = Qt::AlignTop;
        cell->applyCellInfo(saved);
        EXPECT_EQ(cell->width(), c.width) << c.w;
        EXPECT_EQ(cell->height(), int(float(c.width - 32) / (190.0f / 30.0f)) + 32) << c.w;
    }

    // A right/bottom anchored info lies at its offset from the client area's far edges.
    RenderConfig::GpsCellInfo farInfo;
    farInfo.w = 300;
    farInfo.x = -10.0f / 1250;
    farInfo.y = -20.0f / 711;
    farInfo.alignHorz = Qt::AlignRight;
    farInfo.alignVert = Qt::AlignBottom;
    cell->applyCellInfo(farInfo);
    EXPECT_EQ(cell->geometry(), QRect(964, 641, 300, 74));
    EXPECT_EQ(cell->geometry().right(), 1273 - 10);
    EXPECT_EQ(cell->geometry().bottom(), 734 - 20);
    // The saved fractions keep the relative place when the host grows.
    host.widget.resize(2 * 1250 + 48, 2 * 711 + 48);
    cell->setParentSize(host.widget.size(), true);
    EXPECT_EQ(cell->width(), 600);
    EXPECT_NEAR(cell->x(), 24 + 2 * (964 - 24), 1);
    EXPECT_NEAR(cell->y(), 24 + 2 * (641 - 24), 1);
}

TEST(GpsCellBase, OwnScreenAndExportRectangles)
{
    Host host;
    BoxCell* cell = host.cell(QSize(118, 30), -10, 0, Qt::AlignRight, Qt::AlignTop);
    EXPECT_EQ(cell->calcPos(kHost, 1.0f, true, false), QRect(0, 0, 150, 62));
    EXPECT_EQ(cell->calcPos(kHost, 1.5f, true, false), QRect(0, 0, 225, 93));
    EXPECT_EQ(cell->calcClientPos(kHost, 1.0f, true, false), QRect(16, 16, 118, 30));

    // Export geometry: right-anchored, offset -10, width 150, at twice the size.
    RenderConfig::GpsCellInfo info;
    info.w = 150;
    info.x = -10.0f / 1250;
    info.alignHorz = Qt::AlignRight;
    info.alignVert = Qt::AlignTop;
    cell->setPosOutput(info);
    EXPECT_EQ(cell->getOutOffset(), QPoint(-10, 0));
    EXPECT_EQ(cell->getOutSize(), QSize(150, 62));
    const QRect out = cell->calcPos(QSize(2596, 1518), 2.0f, false, true);
    EXPECT_EQ(out, QRect(2228, 48, 300, 124));
    EXPECT_EQ(cell->calcClientPos(QSize(2596, 1518), 2.0f, false, true), out.adjusted(32, 32, -32, -32));
    EXPECT_FLOAT_EQ(cell->getResizeScale(true), 1.0f);

    // Centred anchors, and an unset info falls back to the defaults.
    info.alignHorz = Qt::AlignHCenter;
    info.alignVert = Qt::AlignCenter;
    info.x = 0;
    cell->setPosOutput(info);
    EXPECT_EQ(cell->calcPos(QSize(1000, 500), 1.0f, false, true), QRect(500 - 75, 250 - 31, 150, 62));
    cell->setPosOutput(RenderConfig::GpsCellInfo());
    EXPECT_EQ(cell->getOutSize(), QSize(150, 62));
    EXPECT_EQ(cell->getOutHAlign(), Qt::Alignment(Qt::AlignRight));
    // The export geometry leaves the on-screen place alone.
    EXPECT_EQ(cell->geometry(), QRect(1298 - 24 - 10 - 150, 24, 150, 62));
}

TEST(GpsCellBase, HitZones)
{
    Host host;
    BoxCell* cell = host.cell(QSize(68, 28));
    ASSERT_EQ(cell->size(), QSize(100, 60));
    using H = gps::GpsCellBase;
    const std::pair<QPoint, H::eHitTest> cases[] = {
        { { 0, 0 }, H::HitTopLeft },
        { { 50, 0 }, H::HitTop },
        { { 6, 30 }, H::HitLeft },
        { { 99, 59 }, H::HitBottomRight },
        { { 99, 0 }, H::HitTopRight },
        { { 0, 59 }, H::HitBottomLeft },
        { { 93, 30 }, H::HitRight },
        { { 50, 55 }, H::HitBottom },
        { { 50, 30 }, H::HitNone },
        { { 30, 0 }, H::HitNone },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell->hitTest(c.first), c.second) << c.first.x() << "," << c.first.y();
    }
    // Overlapping zones on a small cell: the top row wins.
    BoxCell* small = host.cell(QSize(8, 40));
    small->resize(40, 30);
    EXPECT_EQ(small->hitTest(QPoint(5, 10)), H::HitTopLeft);

    // A press at (30, 0) drags instead of resizing.
    const QPoint start = cell->pos();
    gesture(cell, QPoint(30, 0), { QPoint(10, 0), QPoint(40, 20) });
    EXPECT_EQ(cell->size(), QSize(100, 60));
    EXPECT_EQ(cell->pos(), start + QPoint(40, 20));
}

TEST(GpsCellBase, DragGestures)
{
    Host host;
    BoxCell* cell = host.cell(QSize(68, 28), 200, 100);
    QSignalSpy moved(cell, &gps::GpsCellBase::s_posChanged);
    const QPoint start = cell->pos();

    // Under 5 pixels nothing moves; reaching 5 only starts the drag; the next move goes the whole way.
    gesture(cell, QPoint(50, 30), { QPoint(3, 0), QPoint(3, 3) }, false);
    EXPECT_EQ(cell->pos(), start);
    mouse(cell, QEvent::MouseMove, QPoint(50, 30), QPoint(1004, 1003), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(cell->pos(), start);
    mouse(cell, QEvent::MouseMove, QPoint(50, 30), QPoint(1020, 1010), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(cell->pos(), start + QPoint(20, 10));
    mouse(cell, QEvent::MouseButtonRelease, QPoint(50, 30), QPoint(1020, 1010), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.last().at(0).toInt(), 220);
    EXPECT_EQ(moved.last().at(1).toInt(), 110);

    // A click emits too, with the unchanged offset; another button does nothing.
    gesture(cell, QPoint(50, 30), {});
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.last().at(0).toInt(), 220);
    mouse(cell, QEvent::MouseButtonPress, QPoint(50, 30), QPoint(0, 0), Qt::RightButton, Qt::RightButton);
    mouse(cell, QEvent::MouseButtonRelease, QPoint(50, 30), QPoint(0, 0), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(moved.count(), 2);

    // Dropped right of and below the client centre: anchored right/bottom and at rest where dropped.
    const QPoint target(900, 600);
    gesture(cell, QPoint(50, 30), { QPoint(10, 0), target - cell->pos() });
    EXPECT_EQ(cell->pos(), target);
    EXPECT_EQ(cell->getHAlign(), Qt::Alignment(Qt::AlignRight));
    EXPECT_EQ(cell->getVAlign(), Qt::Alignment(Qt::AlignBottom));
    EXPECT_EQ(cell->getOffset(), QPoint(900 + 100 - 1274, 600 + 60 - 735));
    EXPECT_EQ(moved.last().at(3).value<QFlags<Qt::AlignmentFlag>>(), Qt::Alignment(Qt::AlignRight));
    // The fractions follow the release.
    EXPECT_FLOAT_EQ(cell->relX(), (900.0f - 24) / 1250);
    EXPECT_FLOAT_EQ(cell->relY(), (600.0f - 24) / 711);

    // Half outside the host: pulled back wholly into the client area.
    gesture(cell, QPoint(50, 30), { QPoint(10, 0), QPoint(1250, 720) - cell->pos() });
    EXPECT_EQ(cell->geometry().right(), 1273);
    EXPECT_EQ(cell->geometry().bottom(), 734);
    gesture(cell, QPoint(50, 30), { QPoint(-10, 0), QPoint(-60, -40) - cell->pos() });
    EXPECT_EQ(cell->pos(), QPoint(24, 24));
    EXPECT_EQ(cell->getOffset(), QPoint(0, 0));
}

TEST(GpsCellBase, ResizeGestures)
{
    Host host;
    BoxCell* cell = host.cell(QSize(126, 34), 300, 200);
    ASSERT_EQ(cell->size(), QSize(158, 66));
    EXPECT_FLOAT_EQ(cell->minWidth(), 95.0f);
    EXPECT_FLOAT_EQ(cell->minHeight(), 49.0f);

    // Right handle far to the left: the minimum, left edge fixed, vertical centre kept.
    const QRect g0 = cell->geometry();
    gesture(cell, QPoint(157, 33), { QPoint(-500, 0) });
    EXPECT_EQ(cell->size(), QSize(95, 49));
    EXPECT_EQ(cell->x(), g0.x());
    EXPECT_EQ(cell->y(), g0.y() - (49 - 66) / 2);

    // Bottom-right corner: wider but not taller makes it taller in the base aspect; top-left stays.
    const QRect g1 = cell->geometry();
    gesture(cell, QPoint(94, 48), { QPoint(63, 0) });
    EXPECT_EQ(cell->width(), 158);
    EXPECT_EQ(cell->height(), int(126.0f / (126.0f / 34.0f)) + 32);
    EXPECT_EQ(cell->pos(), g1.topLeft());

    // Top-left corner: the bottom-right corner stays.
    const QRect g2 = cell->geometry();
    gesture(cell, QPoint(0, 0), { QPoint(-126, -10) });
    EXPECT_EQ(cell->width(), 158 + 126);
    EXPECT_EQ(cell->geometry().bottomRight(), g2.bottomRight());
    EXPECT_FLOAT_EQ(cell->getResizeScale(false), float(cell->width() - 32) / 126);

    // Top handle: the bottom edge stays, the width follows the aspect, centred.
    const QRect g3 = cell->geometry();
    gesture(cell, QPoint(cell->width() / 2, 2), { QPoint(0, 34) });
    EXPECT_EQ(cell->geometry().bottom(), g3.bottom());
    EXPECT_EQ(cell->height(), g3.height() - 34);
    EXPECT_EQ(cell->width(), int(float(cell->height() - 32) * (126.0f / 34.0f)) + 32);
}

TEST(GpsCellBase, HoverDecorationScreenshot)
{
    Host host;
    BoxCell* a = host.cell(QSize(190, 30), 0, 0);
    BoxCell* b = host.cell(QSize(108, 108), -20, -20, Qt::AlignRight, Qt::AlignBottom);
    BoxCell* c = host.cell(QSize(138, 107), 0, 0, Qt::AlignHCenter, Qt::AlignVCenter);
    EXPECT_EQ(a->pos(), QPoint(24, 24));
    EXPECT_EQ(b->geometry().bottomRight(), QPoint(1273 - 20, 734 - 20));
    EXPECT_EQ(c->geometry().center().x() / 2, (1298 / 2) / 2);
    c->setAttribute(Qt::WA_UnderMouse, true);
    c->update();
    QTest::qWait(20);
    const QImage alone = vetest::renderAlone(c);
    // The handle frame's colour appears on the hovered cell, not on the others.
    EXPECT_EQ(alone.pixelColor(6, c->height() / 2 + 8).name(), QString("#1dd6b7"));
    EXPECT_EQ(alone.pixelColor(5, 5).name(), QString("#ffffff"));
    const QImage plain = vetest::renderAlone(a);
    EXPECT_EQ(plain.pixelColor(5, 5).alpha(), 0);
    EXPECT_FALSE(vetest::saveScreenshot(&host.widget, "gps_cellbase_host").isEmpty());
}
