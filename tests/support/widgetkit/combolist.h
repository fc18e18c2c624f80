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

#include <gtest/gtest.h>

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
// screen; fails with what stands in their way when they never come. A list
// takes the release of the click that opened it as a click outside it (and
// closes) when the release comes a double-click's time after the list
// opened, as it may on a loaded machine: the box is then clicked again.
inline ::testing::AssertionResult openList(QComboBox* box, int ms = 10000)
{
    const QWidget* window = box->view()->window();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!window->isVisible()) {
            QTest::mouseClick(box, Qt::LeftButton);
        }
        if (QTest::qWaitFor([box] { return listRowsOnScreen(box); }, 200)) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "the list " << (window->isVisible() ? "is open" : "did not open")
                                         << ", its window shaped to " << window->mask().rectCount()
                                         << " rectangles, its updates " << (window->updatesEnabled() ? "on" : "off");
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
// pressed and released), and waits for the list to close with the row
// chosen. A list opened by a click takes no release for a double-click's
// time (so that the release of the opening click picks nothing): a click it
// let pass is clicked again.
inline ::testing::AssertionResult clickListRow(QComboBox* box, int row, int ms = 10000)
{
    QAbstractItemView* view = box->view();
    QWidget* window = view->window();
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QElapsedTimer clock;
    clock.start();
    while (window->isVisible() && clock.elapsed() < ms) {
        QTest::mouseMove(view->viewport(), r.center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        QTest::qWaitFor([&] { return !window->isVisible(); }, 100);
    }
    if (window->isVisible()) {
        return ::testing::AssertionFailure() << "the list stayed open, on row " << view->currentIndex().row();
    }
    if (box->currentIndex() != row) {
        return ::testing::AssertionFailure() << "row " << box->currentIndex() << " was chosen, not " << row;
    }
    return ::testing::AssertionSuccess();
}

} // namespace vetest
