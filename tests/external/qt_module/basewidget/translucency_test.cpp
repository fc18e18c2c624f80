// Translucent windows on a desktop with and without a compositing manager:
// with one (a stand-in that owns the compositor selection) the frameless
// dialog is translucent and paints its shadow; without one it is opaque,
// paints no shadow and is clipped to its content, so the X server shows
// what lies below around it instead of a black frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "external/qt_module/basewidget/widget/movedialog.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "widgetkit/compositor.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

const QColor kBackdrop("#f0f0f0");
const QColor kContent("#303030");

// The application's pattern: a frameless dialog whose content sits inside a
// margin left for the painted shadow.
class ShadowDialog : public MoveDialog {
public:
    ShadowDialog()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(30, 30, 30, 30);
        auto* content = new QWidget(this);
        content->setObjectName("content");
        content->setStyleSheet("#content { background-color: #303030; border-radius: 10px; }");
        layout->addWidget(content);
        resize(300, 200);
    }
};

// The screen's pixels at a window's place, as the X server shows them.
QImage onScreen(QWidget* window)
{
    QTest::qWait(100);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = window->frameGeometry();
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

} // namespace

TEST(Translucency, CompositorIsAskedEachTime)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_FALSE(isCompositingManagerRunning()) << "Xvfb runs no compositor";
    {
        vetest::FakeCompositor compositor;
        ASSERT_TRUE(compositor.owns());
        EXPECT_TRUE(isCompositingManagerRunning());
    }
    EXPECT_FALSE(isCompositingManagerRunning()) << "the selection goes with its owner";
}

// The questions asked each time a window shows (is there a compositor, a
// window manager?) go over one connection the widget kit keeps: none opens a
// connection of its own, a client the X server would set up and let go each
// time. The server of the test's own display logs each client it lets in
// before it answers the client's set-up.
TEST(Translucency, TheQuestionsToTheServerShareOneConnection)
{
    const QString log = qEnvironmentVariable("VE_OWN_DISPLAY_LOG");
    if (log.isEmpty()) {
        GTEST_SKIP() << "no log of the X server (the test runs under scripts/own-display.sh)";
    }
    const QString mine = QStringLiteral("pid=%1 )").arg(QCoreApplication::applicationPid());
    const auto connectionsLetIn = [&] {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly)) {
            return -1;
        }
        int found = 0;
        for (const QString& line : QString::fromLocal8Bit(f.readAll()).split('\n')) {
            found += line.contains(QStringLiteral(" connected from ")) && line.contains(mine) ? 1 : 0;
        }
        return found;
    };
    // The first question may open the kit's connection.
    (void)isCompositingManagerRunning();
    (void)isWindowManagerRunning();
    const int before = connectionsLetIn();
    ASSERT_GE(before, 1) << "the log names no client of this process";
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(isCompositingManagerRunning());
        EXPECT_FALSE(isWindowManagerRunning());
    }
    EXPECT_EQ(connectionsLetIn(), before) << "a question opened a connection of its own";
}

TEST(Translucency, DialogIsTranslucentOnlyWithACompositor)
{
    struct Case {
        bool composited;
        const char* screenshot;
    };
    const Case cases[] = { { true, "kit_dialog_composited" }, { false, "kit_dialog_no_compositor" } };
    QWidget backdrop;
    backdrop.setStyleSheet("background-color: #f0f0f0;");
    backdrop.setGeometry(100, 100, 700, 500);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenshot);
        std::unique_ptr<vetest::FakeCompositor> compositor;
        if (c.composited) {
            compositor = std::make_unique<vetest::FakeCompositor>();
            ASSERT_TRUE(compositor->owns());
        }
        ShadowDialog dialog;
        EXPECT_EQ(dialog.testAttribute(Qt::WA_TranslucentBackground), c.composited);
        EXPECT_EQ(isOpaqueWithoutCompositor(&dialog), !c.composited);
        // The shadow is painted only where it can blend.
        const QImage alone = vetest::renderAlone(&dialog);
        EXPECT_EQ(alone.pixelColor(25, 100).alpha() > 0, c.composited);
        EXPECT_EQ(alone.pixelColor(150, 100), kContent);

        dialog.move(300, 250);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        if (c.composited) {
            EXPECT_TRUE(dialog.mask().isEmpty());
            continue; // Xvfb itself cannot blend: nothing more to see
        }
        // Opaque: the mask is the content's rounded rectangle, and the
        // screen shows the backdrop in the shadow's margin.
        EXPECT_TRUE(dialog.mask().contains(QPoint(150, 100)));
        EXPECT_TRUE(dialog.mask().contains(QPoint(30 + 10, 30)));
        EXPECT_FALSE(dialog.mask().contains(QPoint(29, 100)));
        EXPECT_FALSE(dialog.mask().contains(QPoint(30, 30))) << "the rounded corner stays out";
        const QImage screen = onScreen(&dialog);
        screen.save(QStringLiteral(VE_SCREENSHOT_DIR "/%1.png").arg(c.screenshot));
        struct Probe {
            QPoint at;
            QColor colour;
        };
        const Probe probes[] = {
            { { 5, 5 }, kBackdrop }, { { 15, 100 }, kBackdrop }, { { 150, 185 }, kBackdrop },
            { { 295, 100 }, kBackdrop }, { { 150, 100 }, kContent }, { { 40, 40 }, kContent },
        };
        for (const Probe& p : probes) {
            EXPECT_EQ(screen.pixelColor(p.at).name(), p.colour.name()) << p.at.x() << "," << p.at.y();
        }
        // A resize follows the content.
        dialog.resize(400, 220);
        QTest::qWait(50);
        EXPECT_TRUE(dialog.mask().contains(QPoint(360, 180)));
        EXPECT_FALSE(dialog.mask().contains(QPoint(385, 100)));
    }
}

TEST(Translucency, PaintedRegionIgnoresClearPixels)
{
    QWidget w;
    w.resize(100, 60);
    auto* child = new QWidget(&w);
    child->setGeometry(10, 20, 30, 15);
    child->setStyleSheet("background-color: #ff0000;");
    const QRegion region = paintedRegion(&w);
    EXPECT_EQ(region.boundingRect(), QRect(10, 20, 30, 15));
    // A mask already set does not clip or shift the picture, and stays.
    w.setMask(QRegion(0, 0, 20, 30));
    EXPECT_EQ(paintedRegion(&w), region);
    EXPECT_EQ(w.mask(), QRegion(0, 0, 20, 30));
    EXPECT_TRUE(paintedRegion(nullptr).isEmpty());
}

// A shaped window shown with its updates switched off, as a combo box shows
// its list, paints nothing but its own background then: it is shaped by
// what it paints once its updates are back, also when it shows again at the
// size it had, where no resize would shape it anew.
TEST(Translucency, AWindowShownWithItsUpdatesOffIsShapedOnceTheyAreBack)
{
    ASSERT_FALSE(isCompositingManagerRunning());
    QWidget backdrop;
    backdrop.setStyleSheet("background-color: #f0f0f0;");
    backdrop.setGeometry(100, 100, 400, 300);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    // A list's window: a frame of its own around its content.
    QFrame popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup.setFrameShape(QFrame::Box);
    popup.setLineWidth(2);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* content = new QWidget(&popup);
    content->setObjectName("content");
    content->setStyleSheet("#content { background-color: #303030; }");
    layout->addWidget(content);
    popup.setGeometry(200, 200, 120, 80);
    setTranslucentBackground(&popup);
    ASSERT_TRUE(isOpaqueWithoutCompositor(&popup));
    for (const char* round : { "first show", "shown again at its size" }) {
        SCOPED_TRACE(round);
        popup.setUpdatesEnabled(false);
        popup.show();
        popup.setUpdatesEnabled(true);
        // Shaped to take the content in, and the screen shows it.
        const auto contentOnScreen = [&] {
            if (!popup.mask().isEmpty() && !popup.mask().contains(content->geometry())) {
                return false;
            }
            const QPoint at = popup.mapToGlobal(QPoint(60, 40));
            return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0)
                == kContent;
        };
        EXPECT_TRUE(QTest::qWaitFor(contentOnScreen, 5000))
            << "the content is cut away: " << popup.mask().rectCount() << " rectangles of mask";
        onScreen(&popup).save(QStringLiteral(VE_SCREENSHOT_DIR "/kit_popup_shown_updates_off.png"));
        popup.hide();
    }
}
