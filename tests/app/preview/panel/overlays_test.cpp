// The small widgets over and beside the preview: the empty state (click and
// drop), the tip bar, the toast, the colour picker's window and magnifier,
// and the overlay strip letting mouse events on its empty areas through.

#include "app/preview/openglwidget/colorpickerpopwidget.h"
#include "app/preview/openglwidget/previewemptywidget.h"
#include "app/preview/openglwidget/toastinfobar.h"
#include "app/preview/previewtipswidget.h"
#include "app/preview/toolbar/previewtoolbar2.h"
#include "app/vesignaler.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

void english()
{
    velmor::VeLanguageManager::instance()->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

// Records the mouse events a widget receives.
class MouseLog : public QWidget {
public:
    using QWidget::QWidget;
    QList<QEvent::Type> events;

protected:
    void mousePressEvent(QMouseEvent* e) override { events << e->type(); }
    void mouseReleaseEvent(QMouseEvent* e) override { events << e->type(); }
    void mouseMoveEvent(QMouseEvent* e) override { events << e->type(); }
};

} // namespace

TEST(PreviewOverlays, EmptyStateOpensTheImportOnAClickAndImportsDrops)
{
    vetest::SettingsSandbox settings;
    english();
    QWidget host;
    host.setStyleSheet("background-color: #202020;");
    host.resize(600, 400);
    auto* empty = new PreviewEmptyWidget(&host);
    empty->move(81, 102);
    host.show();
    EXPECT_EQ(empty->textLabel()->text(), "Drag files here or click to open");
    vetest::saveScreenshot(&host, "preview_empty_state");

    // Under the editor's style sheet the text is light on the dark preview
    // and the placeholder picture shows above it.
    empty->setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("mainwindow.qss")));
    QApplication::processEvents();
    const QColor text = empty->textLabel()->palette().color(QPalette::WindowText);
    EXPECT_GE(text.lightness(), 200) << text.name(QColor::HexArgb).toStdString();
    EXPECT_EQ(text.alpha(), 0x99);
    auto* icon = empty->findChild<QLabel*>(QStringLiteral("labelIcon"));
    ASSERT_NE(icon, nullptr);
    const QImage picture = icon->grab().toImage();
    const QRgb ground = picture.pixel(0, 0);
    int drawn = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            drawn += picture.pixel(x, y) != ground;
        }
    }
    EXPECT_GT(drawn, 100) << "the placeholder picture is drawn";
    vetest::saveScreenshot(&host, "preview_empty_state_styled");
    QSignalSpy open(VeSignaler::instance(), &VeSignaler::sig_importFile);
    // |dx| + |dy| = 9 opens the dialog; 10 is a drag.
    vetest::press(empty, QPoint(10, 10));
    vetest::release(empty, QPoint(15, 14));
    EXPECT_EQ(open.count(), 1);
    vetest::press(empty, QPoint(10, 10));
    vetest::release(empty, QPoint(15, 15));
    EXPECT_EQ(open.count(), 1);
    vetest::press(empty, QPoint(10, 10), Qt::RightButton);
    vetest::release(empty, QPoint(10, 10), Qt::RightButton);
    EXPECT_EQ(open.count(), 1);

    // Two files and a folder arrive as three local paths in the drop's order.
    QSignalSpy files(VeSignaler::instance(), &VeSignaler::sig_importFiles);
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile("/media/b.mp4"), QUrl::fromLocalFile("/media/a.jpg"),
        QUrl::fromLocalFile("/media/DCIM") });
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(empty, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(empty, &drop);
    ASSERT_EQ(files.count(), 1);
    EXPECT_EQ(files.first().at(0).toStringList(), QStringList({ "/media/b.mp4", "/media/a.jpg", "/media/DCIM" }));
}

TEST(PreviewOverlays, TipBarTranslatesKeysAndStaysClosed)
{
    vetest::SettingsSandbox settings;
    english();
    PreviewTipsWidget tip;
    tip.setTips("Preview_DNG_Tips");
    EXPECT_EQ(tip.tipsLabel()->text(), "DNG is being previewed in low quality.");
    EXPECT_EQ(tip.getTips(), "Preview_DNG_Tips");
    tip.setTips("A ready text");
    EXPECT_EQ(tip.tipsLabel()->text(), "A ready text");
    tip.setTips("Preview_DNG_Tips");
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    tip.onLanguageChange();
    english();
    tip.show();
    vetest::saveScreenshot(&tip, "preview_tip_bar");
    EXPECT_FALSE(tip.isClose());
    QTest::mouseClick(tip.closeButton(), Qt::LeftButton);
    EXPECT_TRUE(tip.isClose());
    EXPECT_TRUE(tip.isHidden());
    tip.show();
    EXPECT_TRUE(tip.isClose()) << "closed for the bar's life";
}

TEST(PreviewOverlays, ToastStaysForItsIntervalAfterTheLastText)
{
    ToastInfoBar toast;
    toast.setInterval(2000);
    toast.showInfo("short");
    const QSize small = toast.size();
    EXPECT_EQ(small, toast.getFontMetricesSize("short"));
    EXPECT_FALSE(toast.isHidden());
    QTest::qWait(500);
    const int left = toast.remainingTime();
    toast.showInfo("a much longer notice than before");
    EXPECT_GT(toast.width(), small.width());
    EXPECT_GT(toast.remainingTime(), left) << "the second text restarts the interval";
    // The interval's end hides it.
    toast.setInterval(20);
    toast.showInfo("again");
    EXPECT_TRUE(QTest::qWaitFor([&] { return toast.isHidden(); }, 5000));
    toast.setInterval(60000);
    toast.showInfo("again");
    toast.hideInfo();
    EXPECT_TRUE(toast.isHidden());
    EXPECT_EQ(toast.remainingTime(), -1);
}

TEST(PreviewOverlays, ColourPickerWindowAndMagnifier)
{
    ColorPickerPopWidget pop;
    EXPECT_EQ(pop.width(), 86);
    EXPECT_EQ(pop.testAttribute(Qt::WA_TranslucentBackground), velmor::isCompositingManagerRunning());
    EXPECT_NE(pop.testAttribute(Qt::WA_TranslucentBackground), velmor::isOpaqueWithoutCompositor(&pop));
    EXPECT_TRUE(pop.windowFlags() & Qt::WindowTransparentForInput);
    // Before the first patch the magnifier paints nothing.
    const QImage blank = vetest::renderAlone(pop.colorWidget());
    EXPECT_EQ(blank.pixelColor(38, 38).alpha(), 0);

    cv::Mat patch(5, 5, CV_8UC3, cv::Scalar(0, 0, 0));
    patch.at<cv::Vec3b>(2, 2) = cv::Vec3b(10, 20, 30); // blue, green, red
    patch.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 0, 0);
    pop.setMat(patch);
    EXPECT_EQ(pop.rgbLabel()->text(), "RGB 30 20 10");
    const QImage image = vetest::renderAlone(pop.colorWidget());
    // Cells of 14 px at a pitch of 15, grid lines at 15, 30, 45, 60, the
    // centre square 28 x 28 at (24, 24).
    EXPECT_EQ(image.pixelColor(7, 7), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(15, 7), QColor("#121212"));
    EXPECT_EQ(image.pixelColor(38, 38), QColor(30, 20, 10));
    EXPECT_EQ(image.pixelColor(26, 38), QColor(30, 20, 10));
    EXPECT_EQ(image.pixelColor(20, 38), QColor(0, 0, 0));
    pop.show();
    vetest::saveScreenshot(&pop, "preview_colour_picker_window");
}

TEST(PreviewOverlays, StripPassesMouseEventsOnItsEmptyAreasThrough)
{
    vetest::SettingsSandbox settings;
    english();
    QWidget host;
    host.resize(800, 100);
    auto* beneath = new MouseLog(&host);
    beneath->setGeometry(0, 0, 800, 100);
    auto* strip = new PreviewToolBar2(&host);
    strip->setGeometry(0, 0, 800, 48);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // A press on a button is the button's.
    const QPoint onButton = strip->setSegBeginBtn->mapTo(strip, strip->setSegBeginBtn->rect().center());
    vetest::press(strip, onButton);
    vetest::release(strip, onButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(beneath->events.isEmpty());
    // A press on the empty area and its release are posted to the widget beneath.
    vetest::press(strip, QPoint(790, 40));
    vetest::dragTo(strip, QPoint(780, 40));
    vetest::release(strip, QPoint(780, 40));
    QCoreApplication::processEvents();
    EXPECT_EQ(beneath->events,
        QList<QEvent::Type>({ QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease }));
    // A release without such a press is not passed on.
    beneath->events.clear();
    vetest::release(strip, QPoint(780, 40));
    QCoreApplication::processEvents();
    EXPECT_TRUE(beneath->events.isEmpty());
    // Without a parent nothing is passed on (and nothing breaks).
    PreviewToolBar2 alone;
    vetest::press(&alone, QPoint(640, 40));
    vetest::release(&alone, QPoint(640, 40));
    // The view-parameter page marks the key-frame and composition buttons.
    emit VeSignaler::instance()->sig_panormaActive(true);
    EXPECT_EQ(strip->keyPointBtn->property("type").toString(), "active");
    emit VeSignaler::instance()->sig_panormaActive(false);
    EXPECT_EQ(strip->imageFovBtn->property("type").toString(), "");
}
