// A combo box's list as a user sees and uses it: opened by a click, on
// screen as the list paints it (not the window behind showing through a
// list's window shaped to less than its rows), an entry clicked in it.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QTest>

namespace vetest {

// Whether the screen shows the open list's rows as the list paints them:
// its window's shape takes the rows in, and points of each row away from
// its text have on screen the colour the list paints there.
inline bool listRowsOnScreen(QComboBox* box)
{
    QAbstractItemView* view = box->view();
    QWidget* window = view->window();
    if (!window->isVisible() || (!window->mask().isEmpty() && !window->mask().contains(view->geometry()))) {
        return false;
    }
    const QImage painted = view->viewport()->grab().toImage();
    const QPoint origin = view->viewport()->mapToGlobal(QPoint(0, 0));
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, origin.x(), origin.y(), painted.width(), painted.height())
                              .toImage()
                              .convertToFormat(painted.format());
    if (screen.size() != painted.size()) {
        return false;
    }
    for (int row = 0; row < box->count(); ++row) {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        for (const QPoint& p : { QPoint(r.right() - 8, r.center().y()), QPoint(r.center().x() + 60, r.top() + 2) }) {
            if (screen.pixel(p) != painted.pixel(p)) {
                return false;
            }
        }
    }
    return true;
}

// Opens the list by a click on the box and waits until its rows are on
// screen; false when they never come.
inline bool openList(QComboBox* box, int ms = 10000)
{
    QTest::mouseClick(box, Qt::LeftButton);
    return QTest::qWaitFor([box] { return listRowsOnScreen(box); }, ms);
}

// The screen around the open list (with the box above it) saved as
// <build>/screenshots/<name>.png.
inline void saveListScreenshot(QComboBox* box, const QString& name)
{
    const QWidget* window = box->view()->window();
    const QPoint top = box->mapToGlobal(QPoint(0, 0));
    const QRect around = QRect(window->geometry()).united(QRect(top, box->size())).adjusted(-20, -20, 20, 20);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
        .save(QStringLiteral(VE_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

// Clicks the row of the open list, as the mouse does (moved onto it, then
// pressed and released), and waits for the list to close. A list opened by
// a click takes no release for a double-click's time (so that the release
// of the opening click picks nothing): a click it let pass is clicked again.
inline bool clickListRow(QComboBox* box, int row, int ms = 10000)
{
    QAbstractItemView* view = box->view();
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseMove(view->viewport(), r.center());
    if (!QTest::qWaitFor([&] { return view->currentIndex().row() == row; }, ms)) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (view->window()->isVisible() && clock.elapsed() < ms) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        QTest::qWaitFor([&] { return !view->window()->isVisible(); }, 100);
    }
    return !view->window()->isVisible() && box->currentIndex() == row;
}

} // namespace vetest
