// The progress dialog: its form, clamped values, the creeping step timer that
// stops at 100, timer control from a pool thread, and the close button.
#include "app/mainwindow/progressdialog.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/progressbar/progressbar.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "tests/external/qt_module/qt_utils/qt_message_capture.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>

// Checks the constructed defaults before any setter runs, then shows the dialog, because the
// filled width can only be measured after layout.
TEST(ProgressDialog, FormAndLook)
{
    // The application's common sheet styles the title bar.
    qApp->setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("common_orvane.qss")));
    ProgressDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ProgressDialog"));
    // Equal minimum and maximum sizes pin the dialog at 580 by 263, so it cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), QSize(580, 263));
    EXPECT_EQ(dialog.maximumSize(), QSize(580, 263));
    ASSERT_NE(dialog.progressBar(), nullptr);
    EXPECT_EQ(dialog.progressBar()->objectName(), QStringLiteral("progressBar"));
    EXPECT_FALSE(dialog.progressBar()->isInteractive());
    EXPECT_TRUE(dialog.progressBar()->isValueTextVisible());
    EXPECT_EQ(dialog.progressBar()->foregroundColor(), QColor(0x45, 0xA4, 0xA1));
    EXPECT_EQ(dialog.progressBar()->backgroundColor(), QColor(0x49, 0x49, 0x49));
    EXPECT_EQ(dialog.progressBar()->valueColor(), QColor(255, 255, 255));
    // The close flag is absent by default; showCloseBtn(true) is what adds it.
    EXPECT_EQ(dialog.titleBar()->flags(), long(velmor::TitleBar::EM_TITLE));
    EXPECT_EQ(dialog.tipsLabel()->objectName(), QStringLiteral("progressTipsLabel"));
    EXPECT_TRUE(dialog.tipsLabel()->text().isEmpty());

    dialog.setText(QStringLiteral("Calibrating"), QStringLiteral("Calibrating the lenses, please wait..."));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Calibrating"));
    EXPECT_EQ(dialog.tipsLabel()->text(), QStringLiteral("Calibrating the lenses, please wait..."));
    // Set before show(), so the value has to survive until the layout gives the bar a width. The
    // expected fill uses integer division: a bar 505 pixels wide would give 505 * 37 / 100 = 186.
    dialog.setProgress(37);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(300); // let the fade-in finish
    // The bar follows its value once the layout gave it its width.
    EXPECT_EQ(dialog.progressBar()->filledWidth(), dialog.progressBar()->width() * 37 / 100);
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, QStringLiteral("progressdialog")).isEmpty());

    // A press on the bar changes nothing: the bar is not interactive here.
    QTest::mouseClick(dialog.progressBar(), Qt::LeftButton, {}, QPoint(5, 5));
    // The click lands near the left edge, far from 37 percent, so a bar that followed the mouse
    // would show up here as a different value.
    EXPECT_EQ(dialog.progress(), 37);
    dialog.close();
    // The style sheet belongs to the application and outlives the dialog; resetting it keeps it
    // from styling later tests in the same process.
    qApp->setStyleSheet(QString());
}

TEST(ProgressDialog, ProgressIsClampedAndTheColoursCanChange)
{
    ProgressDialog dialog;
    // Covers both bounds, a value inside them and one beyond each end: -5 reads back as 0 and 250
    // as 100.
    const struct {
        int in, shown;
    } cases[] = { { -5, 0 }, { 0, 0 }, { 42, 42 }, { 100, 100 }, { 250, 100 } };
    for (const auto& c : cases) {
        dialog.setProgress(c.in);
        EXPECT_EQ(dialog.progress(), c.shown) << c.in;
    }
    // The colours are set through the dialog but read back from the bar, which shows that the
    // setters reach it.
    dialog.setValueColor(Qt::red);
    dialog.setBackgroundColor(Qt::green);
    dialog.setForegroundColor(Qt::blue);
    EXPECT_EQ(dialog.progressBar()->valueColor(), QColor(Qt::red));
    EXPECT_EQ(dialog.progressBar()->backgroundColor(), QColor(Qt::green));
    EXPECT_EQ(dialog.progressBar()->foregroundColor(), QColor(Qt::blue));
}

TEST(ProgressDialog, TimerCreepsAndStopsAt100)
{
    ProgressDialog dialog;
    // Must exist before the timer is started, or the start message would be missed.
    QtMessageCapture messages;
    // Starting at 98 leaves two steps to the end, which keeps the run short.
    dialog.setProgress(98);
    dialog.setTimerState(true);
    // Queued: the timer starts on the dialog's thread.
    EXPECT_FALSE(dialog.isTimerRunning());
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog.isTimerRunning());
    // 98 -> 99 -> 100, and at 99 the step asks to stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.progress() == 100; }, 3000));
    // A separate wait, because the value can read 100 while the stop request is still queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isTimerRunning(); }, 3000));
    QTest::qWait(700);
    EXPECT_EQ(dialog.progress(), 100);
    const QStringList lines = messages.take();
    EXPECT_TRUE(lines.contains("D operator() set timer status:start")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("D operator() progress is up to 100 stop timer")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("D operator() set timer status:stop")) << lines.join('\n').toStdString();

    // Already at 100: one step keeps it there and stops.
    dialog.setTimerState(true);
    // The running state has to be seen first. Otherwise the next wait could succeed at once,
    // before the queued start had been handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isTimerRunning(); }, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isTimerRunning(); }, 3000));
    EXPECT_EQ(dialog.progress(), 100);

    // From 0 the bar moves one percent per step until stopped.
    dialog.setProgress(0);
    dialog.setTimerState(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.progress() >= 2; }, 3000));
    dialog.setTimerState(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isTimerRunning(); }, 1000));
    // Read only after the timer has stopped, since steps may still land between the wait and the
    // stop. That is why the bound below is loose instead of exactly 2.
    const int stopped = dialog.progress();
    EXPECT_LT(stopped, 10);
    // The value is far below 100, so a stray step during this wait would change it and not be
    // hidden by the clamp.
    QTest::qWait(700);
    EXPECT_EQ(dialog.progress(), stopped);
}

TEST(ProgressDialog, TimerStateFromAPoolThread)
{
    ProgressDialog dialog;
    // Atomic because the pool thread writes it and the GUI thread reads it.
    std::atomic<bool> ranOffThread { false };
    QThread* gui = QThread::currentThread();
    QThreadPool::globalInstance()->start([&] {
        ranOffThread = QThread::currentThread() != gui;
        dialog.setTimerState(true);
    });
    // Blocks the GUI thread, so the queued start is handled only once the following wait runs the
    // event loop. It also keeps the locals captured by reference alive until the task ends.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(ranOffThread.load());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isTimerRunning(); }, 2000));
    QThreadPool::globalInstance()->start([&] { dialog.setTimerState(false); });
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isTimerRunning(); }, 2000));
}

TEST(ProgressDialog, CloseButtonAndEscRunTheCloseFunction)
{
    ProgressDialog dialog;
    int closes = 0;
    dialog.showCloseBtn(true);
    EXPECT_EQ(dialog.titleBar()->flags(), long(velmor::TitleBar::EM_TITLE | velmor::TitleBar::EM_CLOSE));
    dialog.setCloseFunc([&closes] { ++closes; });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The Escape shortcut is matched against the active window, so activation has to be confirmed
    // before the key is sent.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isActiveWindow(); }, 2000));
    ASSERT_TRUE(dialog.titleBar()->closeButton()->isVisible());
    QTest::mouseClick(dialog.titleBar()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    // Through the window system, where shortcuts are matched.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape);
    // The shortcut animates a click of the close button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes == 2; }, 2000));
    // Two close requests have run the callback, yet the dialog is still open: with this callback,
    // hiding the dialog is left to the caller.
    EXPECT_TRUE(dialog.isVisible());

    dialog.showCloseBtn(false);
    EXPECT_EQ(dialog.titleBar()->flags(), long(velmor::TitleBar::EM_TITLE));
    EXPECT_FALSE(dialog.titleBar()->closeButton()->isVisible());
    dialog.close();
}
