// Message box: results of every way out of exec(), button flags, the icon
// state, caller-defined buttons and the static helpers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "external/qt_module/basewidget/label/label.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/activationhandback.h"
#include "widgetkit/modalwindows.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

// Shared ground for the box tests: the language manager is a singleton, so its project, path and
// language outlive a single test and have to be put back after those that switch.
class MessageBoxTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The sandbox is static, so it lasts until the
    // process ends and still stands while later tests use the settings.
    static void SetUpTestSuite()
    {
        static vetest::SettingsSandbox sandbox;
        VeLanguageManager* texts = VeLanguageManager::instance();
        texts->setProject("WidgetKitMessageBoxTest");
        texts->setLanguagePath(":/language/language/orvane/");
        texts->switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
        // As the studio's application does before any window opens.
        installActivationHandBack();
    }
    // Two tests leave the manager in German or French. Going back to English here, which happens
    // even after a failed assertion, keeps the captions that other tests compare.
    void TearDown() override { VeLanguageManager::instance()->switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH); }
};

// Runs `act` on the modal box once exec() has shown it.
void whenShown(std::function<void(VeMessageBox*)> act)
{
    // Call this before exec(), which blocks: the timer then fires inside the box's own event loop.
    // It has no parent and frees itself once it has found a box.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // The cast gives null when no modal widget is up or when it is of another type, and the
        // poll then tries again 10 ms later.
        auto* box = qobject_cast<VeMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopping comes before act(), because an action may process events while it waits, and a
        // timer still running would start the same action a second time.
        poll->stop();
        // The timer is in the middle of emitting timeout, so it is deleted later rather than on
        // the spot.
        poll->deleteLater();
        act(box);
    });
    poll->start();
}

} // namespace

TEST_F(MessageBoxTest, FormAndTexts)
{
    VeMessageBox box;
    EXPECT_EQ(box.objectName(), "VeMessageBox");
    EXPECT_EQ(box.size(), QSize(420, 149));
    // Equal minimum and maximum sizes mean that the user cannot resize the box.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_TRUE(box.titleBar()->isHidden());
    EXPECT_EQ(box.windowTitle(), "Orvane Studio");
    EXPECT_EQ(box.okButton()->text(), "OK");
    EXPECT_EQ(box.noButton()->text(), "NO");
    EXPECT_EQ(box.cancelButton()->text(), "Cancel");
    EXPECT_EQ(box.okButton()->property("type").toString(), "default");
    EXPECT_EQ(box.noButton()->property("type").toString(), "noDefault");
    EXPECT_EQ(box.cancelButton()->objectName(), "messgeBox_cancelBtn");
    EXPECT_EQ(box.iconLabel()->objectName(), "messageBoxIconLabel");
    EXPECT_EQ(box.textLabel()->objectName(), "messageBoxTextlabel");
    EXPECT_EQ(box.buttonContainer()->objectName(), "messgeBoxBtnContainer");
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
    // Before any answer the result is already 2, the value of Cancel, so a box that is merely
    // closed counts as cancelled.
    EXPECT_EQ(box.getUserClickedBtnType(), 2);

    // A language switch resets title and standard button texts.
    box.setOkBtnText("Go");
    VeLanguageManager::instance()->switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(box.okButton()->text(), "OK");
    EXPECT_EQ(box.cancelButton()->text(), "Abbrechen");
    EXPECT_EQ(box.noButton()->text(), "Nein");
}

TEST_F(MessageBoxTest, ExecReportsTheButtonOrTheCloseValue)
{
    // The results are the button values 1 for OK, 2 for Cancel and 8 for No. The last row checks
    // precedence: a click on OK also closes the box, yet the close value of 8 must not replace the
    // 1.
    const struct {
        const char* way;
        int closeValue; // 0: not set
        std::function<void(VeMessageBox*)> act;
        int expected;
    } cases[] = {
        { "ok", 0, [](VeMessageBox* b) { QTest::mouseClick(b->okButton(), Qt::LeftButton); }, 1 },
        { "no", 0, [](VeMessageBox* b) { QTest::mouseClick(b->noButton(), Qt::LeftButton); }, 8 },
        { "cancel", 0, [](VeMessageBox* b) { QTest::mouseClick(b->cancelButton(), Qt::LeftButton); }, 2 },
        { "close", 0, [](VeMessageBox* b) { b->close(); }, 2 },
        { "escape", 0, [](VeMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, 2 },
        { "close after setCloseButonValue(8)", 8, [](VeMessageBox* b) { b->close(); }, 8 },
        { "ok after setCloseButonValue(8)", 8,
            [](VeMessageBox* b) { QTest::mouseClick(b->okButton(), Qt::LeftButton); }, 1 },
    };
    for (const auto& c : cases) {
        // Each case gets a new box, so neither the result nor the close value of one can leak into
        // the next.
        VeMessageBox box;
        box.setText(c.way);
        if (c.closeValue)
            box.setCloseButonValue(static_cast<VeMessageBox::EM_MESSAGEBOX_BUTTON>(c.closeValue));
        box.addBtnLeftStretch();
        // The action is queued first, since exec() does not return until something has closed the
        // box.
        whenShown(c.act);
        box.exec();
        EXPECT_EQ(box.getUserClickedBtnType(), c.expected) << c.way;
    }
}

// Return and Enter, as the keyboard sends them (to the widget with the keys),
// press the highlighted default button; a box without one (Cancel only, or
// the caller's own buttons) takes no answer from them and waits: Escape then
// reports the close value.
TEST_F(MessageBoxTest, ReturnPressesTheDefaultButtonUnlessTheBoxHasNone)
{
    // A real active window stands behind the box, so a key sent too early would have somewhere
    // else to go; the wait for activation further down guards against that.
    QWidget window;
    window.resize(480, 320);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Buttons are given as the sum of their values: 3 is OK and Cancel (1 + 2), and 11 adds No (1
    // + 2 + 8). The expected 1 means that the key pressed OK, while 8 means that the key did
    // nothing and Escape ended the box.
    const struct {
        const char* name;
        long buttons; // setButtonFlag; -1: the caller's own buttons only
        Qt::Key key;
        int expected;
        bool actionRuns;
    } cases[] = {
        { "ok_only_return", VeMessageBox::EM_MESSAGEBOX_BUTTON_OK, Qt::Key_Return, 1, false },
        { "ok_no_cancel_return", 11, Qt::Key_Return, 1, false },
        { "ok_cancel_enter", 3, Qt::Key_Enter, 1, false },
        { "cancel_only_return", VeMessageBox::EM_MESSAGEBOX_BUTTON_CANCEL, Qt::Key_Return, 8, false },
        { "own_buttons_return", -1, Qt::Key_Return, 8, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeMessageBox box(&window);
        box.setText(c.name);
        // The close value is moved away from its default of 2 so that the cases can be told apart:
        // in the box with Cancel alone, 2 would mean that Return pressed Cancel, and 8 that Escape
        // closed it.
        box.setCloseButonValue(VeMessageBox::EM_MESSAGEBOX_BUTTON_NO);
        bool actionRan = false;
        if (c.buttons < 0) {
            // Zero hides the three standard buttons and leaves the caller's two. Both set the same
            // flag, so a key that triggered either of them would be noticed.
            box.setButtonFlag(0);
            box.addButton("Later", [&] { actionRan = true; });
            box.addButton("Now", [&] { actionRan = true; });
        } else {
            box.setButtonFlag(c.buttons);
        }
        box.addBtnLeftStretch();
        bool active = false;
        bool endedByKeys = false;
        // The lambda holds references to locals of this loop pass. They stay valid because it runs
        // within exec(), before the pass ends.
        whenShown([&](VeMessageBox* b) {
            // The display gives the box the keys (a loaded machine may take
            // seconds); keys sent before would reach the window behind it.
            active = QTest::qWaitFor([b] { return QApplication::activeWindow() == b; }, 30000);
            // The picture is taken before the key, which may close the box.
            vetest::saveScreenshot(b, QStringLiteral("messagebox_return_") + c.name);
            EXPECT_TRUE(vetest::pressAsKeyboard(c.key));
            // Not answered by the key: Escape, sent after it, ends the box.
            if (b->isVisible()) {
                EXPECT_TRUE(vetest::pressAsKeyboard(Qt::Key_Escape));
            }
            // This is read before the fallback below, as reject() also hides the box and would
            // otherwise pass for an answer by key.
            endedByKeys = !b->isVisible();
            if (!endedByKeys) {
                b->reject(); // the case fails rather than wait for good
            }
        });
        box.exec();
        EXPECT_TRUE(active) << "the box never had the keys";
        EXPECT_TRUE(endedByKeys) << "neither the key nor Escape ended the box";
        EXPECT_EQ(box.getUserClickedBtnType(), c.expected);
        EXPECT_EQ(actionRan, c.actionRuns);
    }
}

// Without a window manager nobody gives the keys back when a box closes: the
// hand-back gives them to the window that was active before it, whichever way
// the box goes.
TEST_F(MessageBoxTest, ClosedBoxGivesTheKeysBackToTheWindowBeneath)
{
    QWidget window;
    window.resize(320, 240);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const struct {
        const char* way;
        std::function<void(VeMessageBox*)> act;
    } cases[] = {
        { "ok", [](VeMessageBox* b) { QTest::mouseClick(b->okButton(), Qt::LeftButton); } },
        { "escape", [](VeMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); } },
        { "close", [](VeMessageBox* b) { b->close(); } },
    };
    for (const auto& c : cases) {
        VeMessageBox box(&window);
        box.setText(c.way);
        bool wasActive = false;
        whenShown([&](VeMessageBox* b) {
            // The box must really have taken the activation first. If it never did, the window
            // would have stayed active throughout, and the later check would prove nothing about
            // the hand-back.
            wasActive = QTest::qWaitForWindowActive(b);
            c.act(b);
        });
        box.exec();
        EXPECT_TRUE(wasActive) << c.way;
        // The box is closed but not yet destroyed here, so the keys have to come back on closing
        // and not in the destructor. Activation arrives through the event loop, hence the wait of
        // up to 3 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 3000)) << c.way;
    }
}

TEST_F(MessageBoxTest, ButtonFlagsAndVisibility)
{
    // The bits are 1 for OK, 2 for Cancel and 8 for No, so 11 shows all three. A bit that stands
    // for no button is ignored, as the row with 4 shows.
    const struct {
        long bits;
        bool ok, no, cancel;
    } cases[] = {
        { 3, true, false, true }, { 0, false, false, false }, { 8, false, true, false }, { 11, true, true, true },
        { 4, false, false, false }, // 4 is no button
    };
    // One box serves all the rows, which shows that a call replaces the earlier choice instead of
    // adding to it: 0 after 3 must hide OK and Cancel again.
    VeMessageBox box;
    for (const auto& c : cases) {
        box.setButtonFlag(c.bits);
        // The box is never shown, so isVisible() would be false for its buttons in any case;
        // isHidden() tells whether a button itself was hidden.
        EXPECT_EQ(!box.okButton()->isHidden(), c.ok) << c.bits;
        EXPECT_EQ(!box.noButton()->isHidden(), c.no) << c.bits;
        EXPECT_EQ(!box.cancelButton()->isHidden(), c.cancel) << c.bits;
    }
    // The second argument is the No button, though its value of 8 is the highest of the three.
    box.setButtonVisible(true, false, true);
    EXPECT_FALSE(box.okButton()->isHidden());
    EXPECT_TRUE(box.noButton()->isHidden());
    EXPECT_FALSE(box.cancelButton()->isHidden());
}

TEST_F(MessageBoxTest, IconStateRepolishesOnlyOnChange)
{
    VeMessageBox box;
    // Counts how often the label is polished. A style sheet that selects on a property takes
    // effect after a repolish, which is costly enough to skip when the state stays the same.
    vetest::CountingStyle style;
    box.iconLabel()->setStyle(&style);
    box.setIconQss(3);
    // Installing a style polishes the label too, so the test compares against a count taken here
    // and not against zero.
    const int afterFirst = style.polishes;
    EXPECT_EQ(box.iconLabel()->qssState(), 3);
    box.setIconQss(3);
    EXPECT_EQ(style.polishes, afterFirst);
    box.setIconQss(1);
    EXPECT_EQ(style.polishes, afterFirst + 1);
    // The style was declared after the box and is destroyed before it, so the label must let go of
    // it first.
    box.iconLabel()->setStyle(nullptr);
}

TEST_F(MessageBoxTest, CallerButtonsSizeRunAndClose)
{
    VeMessageBox box;
    int runs = 0;
    box.addButton("A", [&] { ++runs; });
    const QString wide = QStringLiteral("A considerably wider caption");
    // A null action is accepted; such a button is added like the others.
    box.addButton(wide, nullptr);
    const auto buttons = box.findChildren<QPushButton*>();
    QPushButton* shortOne = nullptr;
    QPushButton* wideOne = nullptr;
    // The search also returns the standard buttons, so the two added here are picked out by their
    // captions.
    for (QPushButton* b : buttons) {
        if (b->text() == "A")
            shortOne = b;
        if (b->text() == wide)
            wideOne = b;
    }
    ASSERT_TRUE(shortOne && wideOne);
    // The width is the caption's, but at least 40, plus 30 of padding. "A" is narrower than 40 and
    // gets 40 + 30 = 70.
    EXPECT_EQ(shortOne->size(), QSize(70, 24));
    const int w = QFontMetrics(QApplication::font()).boundingRect(wide).width();
    EXPECT_EQ(wideOne->size(), QSize(std::max(w, 40) + 30, 24));

    box.setCloseButonValue(VeMessageBox::EM_MESSAGEBOX_BUTTON_NO);
    whenShown([shortOne](VeMessageBox*) { QTest::mouseClick(shortOne, Qt::LeftButton); });
    box.exec();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.getUserClickedBtnType(), 8); // a caller's button leaves the result alone
}

// The static helpers build their box inside the call and block until it closes, so whenShown() is
// the way to inspect and answer it. Each action is therefore queued just before its helper and has
// to close the box.
TEST_F(MessageBoxTest, StaticHelpers)
{
    // question closed with the window control returns 2.
    whenShown([](VeMessageBox* b) {
        EXPECT_EQ(b->iconLabel()->qssState(), 1);
        EXPECT_FALSE(b->okButton()->isHidden());
        EXPECT_FALSE(b->noButton()->isHidden());
        EXPECT_FALSE(b->cancelButton()->isHidden());
        EXPECT_EQ(b->windowTitle(), "Title");
        EXPECT_EQ(b->textLabel()->text(), "Question?");
        b->close();
    });
    EXPECT_EQ(VeMessageBox::question("Title", "Question?"), 2);

    whenShown([](VeMessageBox* b) { QTest::mouseClick(b->noButton(), Qt::LeftButton); });
    EXPECT_EQ(VeMessageBox::question1("T", "q1"), 8);

    whenShown([](VeMessageBox* b) {
        EXPECT_EQ(b->iconLabel()->qssState(), 3);
        EXPECT_TRUE(b->noButton()->isHidden());
        // The style sheets are matched to buttons by position, OK first and No second. No gets its
        // sheet although this helper hides it, and Cancel, for which the list has no entry, keeps
        // none.
        EXPECT_EQ(b->okButton()->styleSheet(), "color: red;");
        EXPECT_EQ(b->noButton()->styleSheet(), "color: green;");
        EXPECT_TRUE(b->cancelButton()->styleSheet().isEmpty());
        QTest::mouseClick(b->okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(VeMessageBox::question2("T", "q2", nullptr, 3, { "color: red;", "color: green;" }), 1);

    whenShown([](VeMessageBox* b) {
        // The captions are passed in the order OK, Cancel; the result follows the button and not
        // its text, so "Keep" returns 2.
        EXPECT_EQ(b->okButton()->text(), "Delete");
        EXPECT_EQ(b->cancelButton()->text(), "Keep");
        QTest::mouseClick(b->cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(VeMessageBox::question3("T", "q3", EM_MESSAGEBOX_ICON_ERROR, "Delete", "Keep"), 2);

    whenShown([](VeMessageBox* b) {
        EXPECT_TRUE(b->okButton()->isHidden());
        EXPECT_FALSE(b->cancelButton()->isHidden());
        EXPECT_EQ(b->iconLabel()->qssState(), 0);
        b->close();
    });
    VeMessageBox::information("T", "info");

    whenShown([](VeMessageBox* b) {
        EXPECT_EQ(b->okButton()->text(), "Got it");
        EXPECT_EQ(b->iconLabel()->qssState(), 2);
        QTest::mouseClick(b->okButton(), Qt::LeftButton);
    });
    VeMessageBox::tip("T", "tip", EM_MESSAGEBOX_ICON_CORRECT, "Got it");

    whenShown([](VeMessageBox* b) {
        EXPECT_EQ(b->iconLabel()->qssState(), 3);
        EXPECT_FALSE(b->okButton()->isHidden());
        EXPECT_TRUE(b->cancelButton()->isHidden());
        QTest::mouseClick(b->okButton(), Qt::LeftButton);
    });
    VeMessageBox::error("T", "error");

    // correct: the button of the greater key stands left of the other.
    QString ran;
    // QMap iterates in key order, whatever the order of insertion, so the layout depends on the
    // captions: Alpha comes before Beta in the map, and Beta ends up on the left.
    QMap<QString, std::function<void()>> buttons;
    buttons.insert("Alpha", [&] { ran = "Alpha"; });
    buttons.insert("Beta", [&] { ran = "Beta"; });
    whenShown([](VeMessageBox* b) {
        QPushButton* alpha = nullptr;
        QPushButton* beta = nullptr;
        for (QPushButton* p : b->findChildren<QPushButton*>()) {
            if (p->text() == "Alpha")
                alpha = p;
            if (p->text() == "Beta")
                beta = p;
        }
        ASSERT_TRUE(alpha && beta);
        EXPECT_LT(beta->x(), alpha->x());
        EXPECT_TRUE(b->okButton()->isHidden());
        vetest::saveScreenshot(b, "messagebox_correct");
        QTest::mouseClick(alpha, Qt::LeftButton);
    });
    VeMessageBox::correct("Done", "Exported.", buttons);
    EXPECT_EQ(ran, "Alpha");

    // custom: buttons in list order.
    whenShown([](VeMessageBox* b) {
        QList<QPushButton*> mine;
        for (QPushButton* p : b->findChildren<QPushButton*>())
            if (p->text() == "First" || p->text() == "Second")
                mine.append(p);
        ASSERT_EQ(mine.size(), 2);
        // The test does not rely on the order of findChildren(): it sorts the two by caption and
        // then compares their positions on screen.
        QPushButton* first = mine[0]->text() == "First" ? mine[0] : mine[1];
        QPushButton* second = first == mine[0] ? mine[1] : mine[0];
        EXPECT_LT(first->x(), second->x());
        QTest::mouseClick(second, Qt::LeftButton);
    });
    // The buttons come as a list here, not a map, so the caller decides their order and "First"
    // stands on the left.
    VeMessageBox::custom(
        1, "T", "custom", { { "First", [&] { ran = "First"; } }, { "Second", [&] { ran = "Second"; } } });
    EXPECT_EQ(ran, "Second");
}

// A text that does not fit the standard box (a long path, several lines)
// makes the box wide and tall enough to show each line whole; a short text
// keeps the standard size.
TEST_F(MessageBoxTest, LongTextIsShownWhole)
{
    VeMessageBox box;
    box.setText(QStringLiteral("Failed"));
    EXPECT_EQ(box.size(), QSize(420, 149));
    const QString path = QStringLiteral("/home/someone/Documents/projects/0f3c2a1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b/"
                                        "renderconfig/0f3c2a1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b.json.unreadable");
    const QString text = QStringList { "First line", path, "third", "fourth", "fifth", "sixth" }.join('\n');
    box.setText(text);
    // The box is shown before anything is measured, so that the layout has given the label its
    // final size.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QLabel* label = box.textLabel();
    EXPECT_GT(box.width(), 420);
    EXPECT_GT(box.height(), 149);
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    // The path is the widest line, so a label at least as wide as its advance shows every line
    // uncut. The next check does the same for height, using what the wrapped text needs at that
    // width.
    EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(path)) << "the path is cut";
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines are cut";
    vetest::saveScreenshot(&box, "messagebox_long_text");
    box.close();

    // A long sentence (a notice of lost edits) wraps at a readable width,
    // the box growing taller, not as wide as the line.
    VeMessageBox notice;
    QStringList words;
    // Forty numbered words joined by spaces give one long line without a break, so any wrapping is
    // the label's doing.
    for (int i = 0; i < 40; ++i) {
        words << QStringLiteral("edits%1").arg(i);
    }
    const QString sentence
        = QStringLiteral("The last run of the studio ended before these edits were saved: ") + words.join(' ');
    notice.setText(sentence);
    notice.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    QLabel* lines = notice.textLabel();
    // This depends on the font in use. If the sentence came out short, the width limits below
    // would hold without any wrapping, so the test stops here instead.
    ASSERT_GT(QFontMetrics(lines->font()).horizontalAdvance(sentence), 1200) << "the case needs a long line";
    EXPECT_LE(lines->width(), 600) << "one line " << lines->width() << " px wide";
    EXPECT_LE(notice.width(), 760);
    EXPECT_GE(lines->height(), lines->heightForWidth(lines->width())) << "lines are cut";
    EXPECT_GT(notice.height(), 149);
    vetest::saveScreenshot(&notice, "messagebox_wrapped_notice");
    notice.close();
}

TEST_F(MessageBoxTest, DestroyedBoxNoLongerListens)
{
    // The box is created and destroyed without being shown, so what is tested is the link to the
    // language manager that it sets up when built.
    auto* box = new VeMessageBox;
    delete box;
    // A switch after the box is gone calls nothing stale.
    VeLanguageManager::instance()->switchLanguage(VeLanguageManager::EM_LANGUAGE_FRENCH);
    EXPECT_EQ(VeLanguageManager::instance()->getCurLanguage(), VeLanguageManager::EM_LANGUAGE_FRENCH);
}

TEST_F(MessageBoxTest, EditionScreenshots)
{
    VeQssManager sheets;
    // The third edition joins two sheets. The order matters: where rules are equally specific the
    // later one wins, so the additions have to follow the common sheet.
    const struct {
        const char* name;
        QString sheet;
        const char* language;
    } editions[] = {
        { "orvane", sheets.getQssByFileName("common_orvane.qss"), ":/language/language/orvane/" },
        { "quindle", sheets.getQssByFileName("common_quindle.qss"), ":/language/language/quindle/" },
        { "dremi360", sheets.getQssByFileName("common_orvane.qss") + sheets.getQssByFileName("common_dremi360.qss"),
            ":/language/language/orvane/" },
    };
    for (const auto& e : editions) {
        ASSERT_FALSE(e.sheet.isEmpty()) << e.name;
        // A separate manager supplies the edition's window title, so the shared instance keeps the
        // language path that the fixture set for the other tests.
        VeLanguageManager brand;
        brand.setLanguagePath(e.language);
        brand.switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
        for (int icon = 0; icon < 4; ++icon) {
            VeMessageBox box;
            box.setStyleSheet(e.sheet);
            box.setWindowTitle(brand.getValue("MainWindow_Title"));
            box.setIconQss(icon);
            box.setText(QStringLiteral("The export finished. Open the folder that holds the new video now?"));
            // The box with icon state 1 shows OK, Cancel and No (11), the others OK and Cancel
            // (3), so the pictures cover both button rows.
            box.setButtonFlag(icon == 1 ? 11 : 3);
            box.addBtnLeftStretch();
            box.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            const QString path
                = vetest::saveScreenshot(&box, QStringLiteral("messagebox_%1_icon%2").arg(e.name).arg(icon));
            EXPECT_FALSE(path.isEmpty());
            // The sheet paints the container dark and the icon label has a picture.
            const QImage image = box.grab().toImage();
            // Lightness runs from 0 to 255, so a value under 80 near the corner means the dark
            // background was painted; a sheet that failed to apply would usually leave a light
            // default.
            EXPECT_LT(image.pixelColor(5, 5).lightness(), 80) << e.name;
            const QImage icon40 = box.iconLabel()->grab().toImage();
            // A single clearly saturated pixel is enough to show that the icon was drawn, since
            // plain grey or black has a saturation of 0. The flag also stands in the outer loop's
            // condition, because break leaves the inner loop alone.
            bool coloured = false;
            for (int y = 0; y < icon40.height() && !coloured; ++y)
                for (int x = 0; x < icon40.width(); ++x)
                    if (icon40.pixelColor(x, y).saturation() > 100) {
                        coloured = true;
                        break;
                    }
            EXPECT_TRUE(coloured) << e.name << " icon " << icon;
        }
    }
}
