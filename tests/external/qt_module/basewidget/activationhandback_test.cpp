// The hand-back of activation, without a window manager (as under the test
// display): whatever kind of window goes while it is the active one (a
// dialog by Esc, a file dialog, a frameless dialog, a tool window; the
// message box has its own test), the window that was active before it takes
// the keys again, also when the display's focus events come late; with that
// one gone, the one before it; a window going while another is active takes
// nothing from it; a window shown while none had the keys takes them when
// the one that then took them goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QCursor>
#include <QScreen>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <X11/Xlib.h>

#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/widget/activationhandback.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"
#include "external/qt_module/basewidget/widget/movedialog.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/widgetkit_fixtures.h"

namespace {

// Key presses and the X server's focus changes take a round trip each; a
// loaded machine is given ample time.
constexpr int kActivationMs = 30000;

bool becomesActive(QWidget* w)
{
    return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, kActivationMs);
}

// Shows `w` at `size` and activates it, as a click on it does.
bool showActive(QWidget* w, const QSize& size)
{
    w->resize(size);
    w->show();
    w->activateWindow();
    return becomesActive(w);
}

// Runs `act` on the first visible top-level widget of type T once it is the
// active window (a modal one shown by exec() or a static helper).
template <typename T> void whenActive(std::function<void(T*)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* w = qobject_cast<T*>(QApplication::activeWindow());
        if (!w || !w->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        act(w);
    });
    poll->start();
}

class ActivationHandBackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static vetest::SettingsSandbox sandbox;
        velmor::installActivationHandBack();
    }
    void SetUp() override
    {
        ASSERT_TRUE(velmor::isActivationHandBackInstalled());
        ASSERT_FALSE(velmor::isWindowManagerRunning());
        window.setWindowTitle("editor");
        ASSERT_TRUE(showActive(&window, QSize(400, 300)));
    }

    QWidget window;
};

} // namespace

TEST_F(ActivationHandBackTest, EveryKindOfWindowGivesTheKeysBackWhenItGoes)
{
    const struct {
        const char* kind;
        std::function<void(QWidget*)> openAndClose; // returns with the window gone
    } cases[] = {
        { "dialog by Esc",
            [](QWidget* beneath) {
                QDialog dialog(beneath);
                whenActive<QDialog>([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
                EXPECT_EQ(dialog.exec(), QDialog::Rejected);
            } },
        { "file dialog by Esc",
            [](QWidget* beneath) {
                whenActive<QFileDialog>([](QFileDialog* d) {
                    vetest::saveScreenshot(d, "activation_file_dialog");
                    QTest::keyClick(d, Qt::Key_Escape);
                });
                EXPECT_TRUE(QFileDialog::getOpenFileNames(
                    beneath, "Select a file", QDir::tempPath(), QString(), nullptr, QFileDialog::DontUseNativeDialog)
                                .isEmpty());
            } },
        { "frameless dialog closed",
            [](QWidget* beneath) {
                velmor::MoveDialog dialog(beneath);
                ASSERT_TRUE(showActive(&dialog, QSize(200, 120)));
                dialog.close();
            } },
        { "tool window hidden",
            [](QWidget* beneath) {
                QWidget tool(beneath, Qt::Tool | Qt::FramelessWindowHint);
                ASSERT_TRUE(showActive(&tool, QSize(160, 200)));
                tool.hide();
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(QApplication::activeWindow(), &window);
        c.openAndClose(&window);
        EXPECT_TRUE(becomesActive(&window));
        // The keys reach the window again: a key press goes to the active one.
        QWidget* active = QApplication::activeWindow();
        ASSERT_NE(active, nullptr) << "no window takes the keys";
        EXPECT_EQ(active, &window);
        window.activateWindow(); // the next case starts from the window, whatever this one did
        ASSERT_TRUE(becomesActive(&window));
    }
}

// A message box over a dialog gives the keys to the dialog, the dialog then
// to the window; a window whose predecessor went meanwhile gives them to the
// one before that; a window going while another is active leaves it active.
TEST_F(ActivationHandBackTest, TheKeysGoBackAlongTheWindowsThatWereActive)
{
    // Nested: window, dialog, message box.
    QDialog dialog(&window);
    bool boxWentBackToTheDialog = false;
    whenActive<QDialog>([&](QDialog* d) {
        velmor::VeMessageBox box(d);
        whenActive<velmor::VeMessageBox>(
            [](velmor::VeMessageBox* b) { QTest::mouseClick(b->okButton(), Qt::LeftButton); });
        box.exec();
        boxWentBackToTheDialog = becomesActive(d);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    dialog.exec();
    EXPECT_TRUE(boxWentBackToTheDialog);
    EXPECT_TRUE(becomesActive(&window));

    // The one before has gone: window, first, second active in turn; first
    // hides while second is active, then second hides.
    QWidget first(&window, Qt::Tool);
    QWidget second(&window, Qt::Tool);
    for (QWidget* w : { &first, &second }) {
        ASSERT_TRUE(showActive(w, QSize(120, 120)));
    }
    first.hide();
    EXPECT_EQ(QApplication::activeWindow(), &second);
    EXPECT_TRUE(second.isVisible());
    second.hide();
    EXPECT_TRUE(becomesActive(&window));

    // Not the active one: a window shown from `other`, hidden after the user
    // went back to the main window, activates nothing.
    QWidget other;
    ASSERT_TRUE(showActive(&other, QSize(200, 200)));
    QWidget fromOther(nullptr, Qt::Tool);
    fromOther.resize(100, 100);
    fromOther.show();
    window.activateWindow();
    ASSERT_TRUE(becomesActive(&window));
    fromOther.hide();
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), &window);
}

// On a busy display the focus events come late: the application may still
// count the window beneath as the active one while the display has given the
// keys to the window that goes (which loses them as it goes, to no window).
// The keys come back to the window beneath all the same.
TEST_F(ActivationHandBackTest, TheKeysComeBackWhenTheDisplaysFocusEventsLag)
{
    QWidget tool(&window, Qt::Tool);
    ASSERT_TRUE(showActive(&tool, QSize(120, 120)));
    window.activateWindow();
    ASSERT_TRUE(becomesActive(&window));
    // The display gives the keys to the tool window again, and the window
    // goes before the application hears of it. (The pointer is away from
    // both windows, where keys given back to the screen reach neither.)
    const QPoint pointer = QCursor::pos();
    QCursor::setPos(QApplication::primaryScreen()->geometry().bottomRight() - QPoint(5, 5));
    QTest::qWait(50);
    ASSERT_EQ(QApplication::activeWindow(), &window);
    tool.activateWindow();
    tool.hide();
    // Once the display's late focus events are in, the window beneath has
    // the keys and keeps them.
    QTest::qWait(1000);
    EXPECT_TRUE(becomesActive(&window));
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), &window);
    QCursor::setPos(pointer);
}

// A window the studio shows in place of another (the editor for the start
// page and back): shown while the other has the keys, it takes them when
// the other goes. With no window left to take them (the one that had them
// went, and it was the last), the next window shown does.
TEST_F(ActivationHandBackTest, AWindowShownInPlaceOfAnotherTakesTheKeys)
{
    QWidget next;
    next.setWindowTitle("shown in place");
    next.resize(300, 200);
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    ASSERT_EQ(QApplication::activeWindow(), &window) << "shown, not yet given the keys";
    window.hide();
    EXPECT_TRUE(becomesActive(&next));

    // The last window goes with the keys; the one shown afterwards gets them.
    next.hide();
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    window.show();
    EXPECT_TRUE(becomesActive(&window));

    // Not when the window that went did not have the keys.
    QWidget other;
    ASSERT_TRUE(showActive(&other, QSize(200, 200)));
    QWidget later;
    later.resize(150, 150);
    window.hide();
    later.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&later));
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), &other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(becomesActive(&window));
}

namespace {

// Sends the keys to the screen, as another program's focus change does (the
// pointer moved away from the windows, where they reach none of them), and
// waits until the application has let go of its active window.
bool keysToTheScreen()
{
    QCursor::setPos(QApplication::primaryScreen()->geometry().bottomRight() - QPoint(5, 5));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return QTest::qWaitFor([] { return !QApplication::activeWindow(); }, kActivationMs);
}

} // namespace

// A window shown while no window of the studio has the keys (the editor
// opened from the start page before the display has given the page the
// keys a click asked for) is shown in place of none: when the window that
// then takes the keys goes, the one on screen takes them all the same; and
// when the display gives them to that window only after it went (its
// focus event behind its going), they are passed on as well.
TEST_F(ActivationHandBackTest, AWindowShownWhileNoneHadTheKeysTakesThemWhenTheOtherGoes)
{
    const QPoint pointer = QCursor::pos();
    for (const bool answeredBeforeItGoes : { true, false }) {
        SCOPED_TRACE(answeredBeforeItGoes ? "the display answers before the window goes" : "the answer comes after");
        ASSERT_TRUE(keysToTheScreen());
        auto next = std::make_unique<QWidget>();
        next->setObjectName("next");
        next->setWindowTitle("shown while none had the keys");
        next->resize(300, 200);
        next->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(next.get()));
        QTest::qWait(300);
        ASSERT_EQ(QApplication::activeWindow(), nullptr) << "shown while none had the keys, given none";
        window.activateWindow(); // as a click on it asks
        if (answeredBeforeItGoes) {
            ASSERT_TRUE(becomesActive(&window));
        }
        window.hide();
        EXPECT_TRUE(becomesActive(next.get())) << "the keys went nowhere";
        QTest::qWait(300);
        EXPECT_EQ(QApplication::activeWindow(), next.get());
        vetest::saveScreenshot(next.get(), "activation_shown_while_none_had_the_keys");

        window.show();
        window.activateWindow();
        ASSERT_TRUE(becomesActive(&window));
        next.reset();
        QTest::qWait(100);
        ASSERT_EQ(QApplication::activeWindow(), &window);
    }
    QCursor::setPos(pointer);
}

// A window remembered as the one active before another is destroyed rather
// than hidden: when the other goes, the keys go on to the window active
// before the destroyed one, as for a hidden one. A window destroyed while it
// has the keys hands them back as one that hides. (No parents here: the
// windows of a message without a parent.)
TEST_F(ActivationHandBackTest, ADestroyedWindowCountsAsOneThatHid)
{
    auto* first = new QWidget(nullptr, Qt::Tool);
    QWidget second(nullptr, Qt::Tool);
    for (QWidget* w : { first, &second }) {
        ASSERT_TRUE(showActive(w, QSize(120, 120)));
    }
    delete first;
    EXPECT_EQ(QApplication::activeWindow(), &second);
    second.hide();
    EXPECT_TRUE(becomesActive(&window));

    auto* active = new QWidget(nullptr, Qt::Tool);
    ASSERT_TRUE(showActive(active, QSize(120, 120)));
    delete active;
    EXPECT_TRUE(becomesActive(&window));
}

// A message without a parent shown right after a file dialog closes, before
// the display has said who has the keys now: closed by OK or by Esc, it
// gives them to the window beneath the file dialog.
TEST_F(ActivationHandBackTest, AMessageRightAfterAFileDialogGivesTheKeysBack)
{
    const struct {
        const char* how;
        std::function<void(velmor::VeMessageBox*)> close;
    } cases[] = {
        { "OK", [](velmor::VeMessageBox* b) { QTest::mouseClick(b->okButton(), Qt::LeftButton); } },
        { "Esc", [](velmor::VeMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(becomesActive(&window));
        whenActive<QFileDialog>([](QFileDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
        QFileDialog::getOpenFileNames(
            &window, "Select a file", QDir::tempPath(), QString(), nullptr, QFileDialog::DontUseNativeDialog);
        // At once, as the import panel tells what it refused.
        velmor::VeMessageBox box(nullptr);
        box.setText("refused");
        bool boxWasActive = false;
        whenActive<velmor::VeMessageBox>([&](velmor::VeMessageBox* b) {
            boxWasActive = true;
            c.close(b);
        });
        box.exec();
        EXPECT_TRUE(boxWasActive);
        EXPECT_TRUE(becomesActive(&window));
    }
}

// A notice (shown without taking the keys, as the preview's toast) never gets
// them: not when the window active as it was shown goes, nor as the first
// window shown after the keys went with the last one.
TEST_F(ActivationHandBackTest, ANoticeTakesNoKeys)
{
    QWidget dialog(nullptr, Qt::Tool);
    ASSERT_TRUE(showActive(&dialog, QSize(200, 150)));
    QWidget notice(nullptr, Qt::Window | Qt::FramelessWindowHint);
    notice.setAttribute(Qt::WA_ShowWithoutActivating);
    notice.resize(300, 40);
    notice.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    dialog.hide();
    EXPECT_TRUE(becomesActive(&window)) << "the notice took the keys";
    notice.hide();

    window.hide();
    QTest::qWait(300);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    notice.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    window.show();
    EXPECT_TRUE(becomesActive(&window));
}

namespace {

// Waits until `popup` is on screen and the display has given it the keys
// (it counts a pop-up as a window of its own: the application then has no
// active window).
bool popupHasTheKeys(QWidget* popup)
{
    return QTest::qWaitFor(
        [popup] {
            return popup->isVisible() && popup->windowHandle()
                && QGuiApplication::focusWindow() == popup->windowHandle();
        },
        kActivationMs);
}

} // namespace

// A window that goes while a pop-up of it has the keys hands them on as one
// that goes without a pop-up: a file dialog ended by a typed path and Return
// with its completion list up, and the editor going (to the start page shown
// in its place) with its menu or a combo box's list open.
TEST_F(ActivationHandBackTest, AWindowGoingWhileItsPopUpHasTheKeysHandsThemOn)
{
    QTemporaryDir folder;
    const QString photo = folder.path() + "/photo.jpg";
    QFile(photo).open(QIODevice::WriteOnly);
    // The ways a file dialog ends with its completion list up: Return on a
    // typed path (the list then hides as the dialog takes the path), Escape
    // (the list goes first, a second one ends the dialog) and a click on
    // Open.
    const struct {
        const char* how;
        std::function<void(QFileDialog*, QLineEdit*, QWidget*)> end;
        bool chosen;
    } endings[] = {
        { "Return on the typed path",
            [](QFileDialog*, QLineEdit*, QWidget* list) { QTest::keyClick(list, Qt::Key_Return); }, true },
        { "Escape twice",
            [](QFileDialog* d, QLineEdit*, QWidget* list) {
                QTest::keyClick(list, Qt::Key_Escape);
                QTest::keyClick(d, Qt::Key_Escape);
            },
            false },
        { "a click on Open",
            [](QFileDialog* d, QLineEdit*, QWidget*) {
                for (QPushButton* button : d->findChildren<QPushButton*>()) {
                    if (button->isVisible() && button->isEnabled() && button->text().contains("Open")) {
                        QTest::mouseClick(button, Qt::LeftButton);
                        return;
                    }
                }
                ADD_FAILURE() << "no Open button";
                d->reject();
            },
            true },
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.how);
        bool listHadTheKeys = false;
        whenActive<QFileDialog>([&](QFileDialog* d) {
            auto* field = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(field, nullptr);
            EXPECT_TRUE(vetest::folderListed(d));
            QTest::keyClicks(field, photo.left(photo.size() - 3));
            QCompleter* completer = field->completer();
            listHadTheKeys = completer && popupHasTheKeys(completer->popup());
            vetest::saveScreenshot(d, "activation_file_dialog_completion_list");
            QTest::keyClicks(field, "jpg");
            QWidget* list = completer && completer->popup()->isVisible() ? completer->popup() : nullptr;
            e.end(d, field, list ? list : field);
        });
        EXPECT_EQ(velmor::getOpenFileName(&window, "Select a file", folder.path()), e.chosen ? photo : QString());
        EXPECT_TRUE(listHadTheKeys) << "the completion list never had the keys";
        EXPECT_TRUE(becomesActive(&window)) << "the keys went nowhere after the dialog";
        window.activateWindow();
        ASSERT_TRUE(becomesActive(&window));
    }

    const struct {
        const char* kind;
        std::function<QWidget*(QWidget*)> open; // the pop-up open on the window
    } cases[] = {
        { "menu",
            [](QWidget* on) {
                auto* menu = new QMenu(on);
                menu->addAction("Open");
                menu->addAction("Quit");
                menu->popup(on->mapToGlobal(QPoint(20, 20)));
                return static_cast<QWidget*>(menu);
            } },
        { "combo box list",
            [](QWidget* on) {
                auto* combo = new QComboBox(on);
                combo->addItems({ "Top left", "Top right", "Bottom left" });
                combo->move(20, 20);
                combo->show();
                combo->showPopup();
                return combo->view()->window();
            } },
    };
    for (const auto& c : cases) {
        for (const bool deletedFirst : { false, true }) {
            SCOPED_TRACE(c.kind);
            SCOPED_TRACE(deletedFirst ? "the editor deleted, then the start page shown" : "the start page shown, then the editor hidden");
            auto* editor = new QWidget;
            editor->setWindowTitle("editor with a pop-up");
            ASSERT_TRUE(showActive(editor, QSize(300, 200)));
            window.hide(); // the start page, while the editor is open
            QWidget* popup = c.open(editor);
            ASSERT_TRUE(popupHasTheKeys(popup));
            // The way back, as the page switch takes it.
            QWidget start;
            start.setWindowTitle("start page");
            start.resize(300, 200);
            if (deletedFirst) {
                delete editor;
                start.show();
            } else {
                start.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&start));
                editor->hide();
                delete editor;
            }
            EXPECT_TRUE(becomesActive(&start)) << "the keys went nowhere";
            vetest::saveScreenshot(&start, QStringLiteral("activation_after_popup_") + c.kind);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(becomesActive(&window));
        }
    }
}
