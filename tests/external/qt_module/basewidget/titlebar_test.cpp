// Title bar: building in both styles, visibility flags, maximise and restore
// through the saved geometry, full screen, callbacks, the macOS hover and the
// hover look of a window's close button when the window opens again.
#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QStyleOption>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/titlebar/macmenudelegate.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "support/log_capture.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

const char* kProject = "WidgetKitTitleBarTest";

QRect savedGeometry()
{
    return QSettings("Velmor", kProject).value("qr_titlebar_layout_geometry").toRect();
}

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A frameless window with a plain title bar on top.
struct Window {
    explicit Window(bool macStyle = false, bool keepEscapeFree = false)
    {
        widget.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        bar = new TitleBar(&widget);
        bar->setProjectName(kProject);
        bar->init(keepEscapeFree, macStyle, 25, 25);
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        layout->addStretch();
        widget.setGeometry(120, 140, 640, 400);
    }
    void show()
    {
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.setGeometry(120, 140, 640, 400);
    }
    QWidget widget;
    TitleBar* bar;
};

class TitleBarTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings("Velmor", kProject).clear(); }
    vetest::SettingsSandbox settings;
};

} // namespace

TEST_F(TitleBarTest, FlagsShowAndHideTheParts)
{
    Window w;
    w.bar->setTitleText("Export");
    const struct {
        long set;
        long expected;
        bool restoreVisible;
    } cases[] = { { 28, 28, false }, { 18, 18, false }, { 0, 0, false }, { 31, 31, false }, { 64 + 2, 2, false } };
    for (const auto& c : cases) {
        w.bar->setFlags(c.set);
        EXPECT_EQ(w.bar->flags(), c.expected) << c.set;
        EXPECT_EQ(!w.bar->restoreButton()->isHidden(), c.restoreVisible);
    }
    for (const char* name :
        { "minBtn", "maxBtn", "restoreBtn", "closeBtn", "logoLabel", "titleLabel", "titleBarContainer" })
        EXPECT_NE(w.bar->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(w.bar->minButton()->size(), QSize(33, 21));
    EXPECT_EQ(w.bar->findChild<QLabel*>("logoLabel")->maximumWidth(), 134);
    w.bar->setTitleBarObjectName("mainwindowTitleBarContainer");
    EXPECT_EQ(w.bar->container()->objectName(), "mainwindowTitleBarContainer");
}

TEST_F(TitleBarTest, MaximiseAndRestoreRoundTrip)
{
    Window w;
    w.bar->setFlags(28);
    w.show();
    const QRect before = w.widget.geometry();
    QTest::mouseClick(w.bar->maxButton(), Qt::LeftButton);
    EXPECT_TRUE(w.bar->maxButton()->isHidden());
    EXPECT_FALSE(w.bar->restoreButton()->isHidden());
    EXPECT_EQ(savedGeometry(), before);
    EXPECT_TRUE(w.widget.property("isExtraSreenMax").toBool());
    EXPECT_TRUE(w.widget.property("isMaxSizedState").toBool());
    EXPECT_EQ(w.widget.geometry(), available());
    vetest::saveScreenshot(&w.widget, "titlebar_maximised");

    QTest::mouseClick(w.bar->restoreButton(), Qt::LeftButton);
    EXPECT_FALSE(w.bar->maxButton()->isHidden());
    EXPECT_TRUE(w.bar->restoreButton()->isHidden());
    EXPECT_EQ(w.widget.geometry(), before);
    EXPECT_FALSE(w.widget.property("isExtraSreenMax").toBool());
    EXPECT_FALSE(w.widget.property("isMaxSizedState").toBool());

    // onSwitchMaxOrNormal clicks whichever of the pair is shown.
    w.bar->onSwitchMaxOrNormal();
    EXPECT_EQ(w.widget.geometry(), available());
    w.bar->onSwitchMaxOrNormal();
    EXPECT_EQ(w.widget.geometry(), before);
}

TEST_F(TitleBarTest, OnShowNormalFollowsTheButtonPair)
{
    Window w;
    w.bar->setFlags(28);
    w.show();
    const QRect before = w.widget.geometry();
    w.bar->showMaxExtend();
    w.bar->showRestoreBtn(); // maximised state: restore visible
    w.widget.setGeometry(10, 10, 300, 300); // something moved it meanwhile
    w.bar->onShowNormal();
    EXPECT_EQ(w.widget.geometry(), available());
    // The geometry saved by that second maximise is the one restored.
    EXPECT_EQ(savedGeometry(), QRect(10, 10, 300, 300));
    w.bar->showMaxBtn();
    QSettings("Velmor", kProject).setValue("qr_titlebar_layout_geometry", before);
    w.bar->onShowNormal();
    EXPECT_EQ(w.widget.geometry(), before);
}

TEST_F(TitleBarTest, RestoreWithoutSavedGeometryCentresADefaultSize)
{
    Window w;
    w.bar->setFlags(28);
    w.show();
    w.bar->showRestoreExtend();
    const QRect g = w.widget.geometry();
    EXPECT_EQ(g.size(), TitleBar::defaultRestoreSize().boundedTo(available().size()));
    EXPECT_LE(std::abs(g.center().x() - available().center().x()), 1);
    EXPECT_LE(std::abs(g.center().y() - available().center().y()), 1);
}

TEST_F(TitleBarTest, FullScreenRoundTrip)
{
    Window w;
    w.bar->setFlags(18);
    w.show();
    const QRect before = w.widget.geometry();
    w.bar->showFullScreenExtend();
    EXPECT_TRUE(w.widget.property("isFullScreenState").toBool());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w.widget.geometry(), QRect(screen.topLeft(), QSize(screen.width() + 1, screen.height())));
    w.bar->exitFullScreenExtend();
    EXPECT_FALSE(w.widget.property("isFullScreenState").toBool());
    EXPECT_EQ(w.widget.geometry(), before);

    w.bar->setWindowGeometry(QRect(50, 60, 400, 300));
    EXPECT_EQ(w.widget.geometry(), QRect(50, 60, 400, 300));
}

TEST_F(TitleBarTest, WidgetsAndSeparator)
{
    {
        QWidget window;
        auto* bar = new TitleBar(&window);
        auto* right = new QLabel("right");
        bar->addRightWidget(right);
        auto* tool = new PushButton;
        int toolClicks = 0;
        bar->addToolBtn(tool, [&] { ++toolClicks; });
        bar->addWidget(new QLabel("left"));
        bar->init(false, false, 10, 10);
        auto* late = new QLabel("late");
        bar->addRightWidget(late);
        EXPECT_NE(bar->findChild<QLabel*>("titleBarSeparator"), nullptr);
        EXPECT_TRUE(bar->isAncestorOf(right));
        EXPECT_FALSE(bar->isAncestorOf(late)); // added after init: not laid out
        delete late;
        EXPECT_EQ(tool->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(tool->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QTest::mouseClick(tool, Qt::LeftButton);
        EXPECT_EQ(toolClicks, 1);
    }
    {
        QWidget window;
        auto* bar = new TitleBar(&window);
        bar->init(false, false, 10, 10);
        EXPECT_EQ(bar->findChild<QLabel*>("titleBarSeparator"), nullptr); // plain, no right widgets
    }
    {
        QWidget window;
        auto* bar = new TitleBar(&window);
        bar->addRightWidget(new QLabel("right"));
        bar->init(true, true, 20, 16);
        EXPECT_EQ(bar->findChild<QLabel*>("titleBarSeparator"), nullptr); // never in the macOS style
    }
    LoggerCapture capture;
    capture.take();
    TitleBar bar;
    bar.addToolBtn(nullptr, nullptr);
    bar.addWidget(nullptr);
    bar.addRightWidget(nullptr);
    std::vector<std::string> lines;
    for (const auto& r : capture.take())
        if (r->module == "velmor::TitleBar")
            lines.push_back(r->text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("btn is nullptr"), std::string::npos);
    EXPECT_NE(lines[1].find("widget is nullptr"), std::string::npos);
    EXPECT_NE(lines[2].find("widget is nullptr"), std::string::npos);
}

TEST_F(TitleBarTest, EscapeClosesUnlessKeptFree)
{
    for (bool keepFree : { false, true }) {
        Window w(false, keepFree);
        w.bar->setFlags(18);
        w.show();
        w.widget.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.widget));
        QTest::keyClick(&w.widget, Qt::Key_Escape);
        // A shortcut animates the click before it lands.
        (void)QTest::qWaitFor([&] { return !w.widget.isVisible(); }, 500);
        EXPECT_EQ(w.widget.isVisible(), keepFree) << keepFree;
    }
}

TEST_F(TitleBarTest, CallbacksReplaceAndClear)
{
    Window w;
    w.bar->setFlags(31);
    w.show();
    int mins = 0, maxes = 0, restores = 0, closes = 0;
    w.bar->resetMinFunc([&] { ++mins; });
    w.bar->resetMaxFunc([&] { ++maxes; });
    w.bar->resetRestoreFunc([&] { ++restores; });
    w.bar->resetClosefunc([&] { ++closes; });
    QTest::mouseClick(w.bar->minButton(), Qt::LeftButton);
    QTest::mouseClick(w.bar->maxButton(), Qt::LeftButton);
    QTest::mouseClick(w.bar->closeButton(), Qt::LeftButton);
    w.bar->showMax();
    w.bar->restore();
    EXPECT_EQ(mins, 1);
    EXPECT_EQ(maxes, 2);
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(closes, 1);

    const QRect before = w.widget.geometry();
    w.bar->clearAllFunc();
    for (PushButton* b : { w.bar->minButton(), w.bar->maxButton(), w.bar->closeButton() })
        QTest::mouseClick(b, Qt::LeftButton);
    w.bar->showRestoreBtn();
    QTest::mouseClick(w.bar->restoreButton(), Qt::LeftButton);
    w.bar->showMax();
    w.bar->restore();
    EXPECT_TRUE(w.widget.isVisible());
    EXPECT_EQ(w.widget.geometry(), before);
    EXPECT_EQ(mins + maxes + restores + closes, 5);
}

TEST_F(TitleBarTest, MacStyleHoverSwitchesTheButtonType)
{
    Window w(true, true);
    w.bar->setSysButtonSize(12, 12);
    w.bar->setFlags(28);
    w.bar->setMargins(20, 0, 16, 0);
    QWidget* group = w.bar->macButtonGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(w.bar->closeButton()->parentWidget(), group);
    EXPECT_LT(w.bar->closeButton()->x(), w.bar->minButton()->x() + 1);
    for (PushButton* b : { w.bar->minButton(), w.bar->maxButton(), w.bar->closeButton() })
        EXPECT_EQ(b->property("type").toString(), "mac");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(group, &enter);
    for (PushButton* b : { w.bar->minButton(), w.bar->maxButton(), w.bar->restoreButton(), w.bar->closeButton() })
        EXPECT_EQ(b->property("type").toString(), "machover");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(group, &leave);
    EXPECT_EQ(w.bar->closeButton()->property("type").toString(), "mac");
}

// Drops every leave event while it lives: the window system's leave for a
// window that hides under the mouse does not always come (under a reparenting
// window manager the crossing reaches the client as a virtual one, which the
// X11 platform ignores).
struct NoLeaveEvents : QObject {
    NoLeaveEvents() { qApp->installEventFilter(this); }
    ~NoLeaveEvents() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Leave; }
};

// Moves the mouse onto a button of a shown window, through a point of that
// window away from the button. The application drops a move to the very point
// where it last saw the mouse, and moves outside its windows it does not see:
// a run before this one left the mouse seen on the button, so a move straight
// back onto it brings the enter without the move, and a push button that
// tracks the mouse takes its hover only from a move over it.
void moveOnto(QWidget* button, QWidget* window, QPoint elsewhere)
{
    struct MoveSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            seen = seen || event->type() == QEvent::MouseMove;
            return false;
        }
    } moves;
    const bool tracking = window->hasMouseTracking();
    window->setMouseTracking(true);
    window->installEventFilter(&moves);
    QTest::mouseMove(window, elsewhere);
    EXPECT_TRUE(QTest::qWaitFor([&] { return moves.seen; }, 5000));
    window->removeEventFilter(&moves);
    window->setMouseTracking(tracking);
    QTest::mouseMove(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->underMouse(); }, 5000));
}

// A window closed by a click on its close button, and no leave for the
// button under the mouse. Opened again, elsewhere from the mouse, the button
// shows neither the hover state nor the hover look of the style sheet.
TEST_F(TitleBarTest, ACloseButtonClickedUnderTheMouseOpensAgainWithoutItsHoverLook)
{
    Window w;
    w.widget.setStyleSheet("velmor--TitleBar velmor--PushButton { background: #333333; }"
                           "velmor--TitleBar velmor--PushButton:hover { background: #e81123; }");
    w.bar->setFlags(18);
    w.bar->resetClosefunc([&] { w.widget.close(); });
    // The mouse away from where the button shows (a run before this one
    // left it on the button).
    const QPoint away = available().bottomRight() - QPoint(5, 5);
    QCursor::setPos(away);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == away; }, 30000));
    w.show();
    PushButton* close = w.bar->closeButton();
    auto hovered = [close] {
        QStyleOption option;
        option.initFrom(close);
        return bool(option.state & QStyle::State_MouseOver);
    };
    auto look = [close] { return close->grab().toImage(); };
    const QImage calm = look();
    const QPoint offButton(w.widget.width() / 2, w.widget.height() / 2);
    moveOnto(close, &w.widget, offButton);
    EXPECT_TRUE(hovered());
    const QImage hover = look();
    EXPECT_NE(hover, calm);
    {
        NoLeaveEvents noLeave;
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_FALSE(w.widget.isVisible());
        QCursor::setPos(available().bottomRight() - QPoint(5, 5));
        QTest::qWait(100);
        w.show();
        QTest::qWait(100);
    }
    EXPECT_FALSE(close->underMouse());
    EXPECT_FALSE(hovered());
    EXPECT_EQ(look(), calm);
    // The mouse back on it: the hover look again.
    moveOnto(close, &w.widget, offButton);
    EXPECT_EQ(look(), hover);
}

TEST(MacMenuDelegate, NoNativeMenuMeansNothingFound)
{
    auto delegate = SingleDelegate::instance()->getOrCreate<MacMenuDelegate>("velmor::MacMenuDelegate");
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(SingleDelegate::instance()->getOrCreate<MacMenuDelegate>("velmor::MacMenuDelegate"), delegate);
    EXPECT_EQ(delegate->foundItemCount(), 0);
    EXPECT_FALSE(delegate->hasNativeDelegate());
    int calls = 0;
    delegate->setText(MacMenuDelegate::Quit, "Quit Orvane Studio");
    delegate->setCallback([&] { ++calls; });
    EXPECT_EQ(calls, 0);

    // The menu delegate itself runs its callback once per opening.
    MenuDelegate menu;
    menu.menuWillOpen(); // empty callback: nothing
    menu.setCallback([&] { ++calls; });
    menu.menuWillOpen();
    menu.menuWillOpen();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(static_cast<bool>(menu.m_callback()));

    NativeComponentAdapter adapter;
    adapter.setNativeTitleBarColor(nullptr, 1, 0, 0);
    QWidget widget;
    adapter.setNativeTitleBarColor(&widget, 15 / 255.0, 29 / 255.0, 46 / 255.0);
}
