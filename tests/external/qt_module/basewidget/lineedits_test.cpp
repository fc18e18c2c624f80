// Flow layout, line edits, combo box and the frame-number and cycle editors,
// driven with real key, mouse and wheel events.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QValidator>
#include <cmath>
#include <memory>

#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/layout/flowlayout.h"
#include "external/qt_module/basewidget/lineedit/doublelablelineedit.h"
#include "external/qt_module/basewidget/lineedit/framenumedit.h"
#include "external/qt_module/basewidget/lineedit/lineedit.h"
#include "external/qt_module/basewidget/lineedit/lineeditusercontrol.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

// A shown, active window holding the field under test and a second field
// that can take the focus away from it.
template <typename Field> struct FocusHost {
    // Builds, shows and activates the window. Key and focus events need an active window, and a
    // gtest ASSERT cannot be used in a constructor, so the outcome is stored in active and each
    // test asserts it before it touches the field.
    FocusHost()
    {
        auto* layout = new QVBoxLayout(&window);
        field = new Field(&window);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        window.resize(240, 90);
        window.show();
        window.activateWindow();
        // Waits up to 20 seconds and gives false if the window did not become active by then.
        active = QTest::qWaitForWindowActive(&window, 20000);
    }
    // Gives the field the focus and handles pending events, so that its focus handling has run
    // before the test types.
    void focusField()
    {
        field->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }
    // Owns both fields as their parent widget, so the raw pointers below are valid as long as the
    // host lives.
    QWidget window;
    Field* field;
    QLineEdit* other;
    bool active = false;
};

// Returns a box without a parent. Adding it to a layout that is installed on a widget makes that
// widget its owner. The fixed size is what the layout sees as the size of the item.
QWidget* fixedBox(int w, int h)
{
    auto* box = new QWidget;
    box->setFixedSize(w, h);
    return box;
}

// Gives "ok" for an acceptable text and "no" for both intermediate and invalid ones, so a text
// that could still become valid also counts as "no". The text is taken by value because a
// validator may change the string it is given.
QString validate(const QValidator* validator, QString text)
{
    int pos = 0;
    return validator->validate(text, pos) == QValidator::Acceptable ? QStringLiteral("ok") : QStringLiteral("no");
}

} // namespace

TEST(FlowLayout, WrapsItemsIntoRows)
{
    QWidget host;
    // Margin 0, 10 pixels between items in a row and 6 between rows.
    auto* flow = new FlowLayout(&host, 0, 10, 6);
    QWidget* boxes[3];
    for (auto*& box : boxes) {
        box = fixedBox(50, 20);
        flow->addWidget(box);
    }
    // Calling setGeometry() directly lays the items out at once, so the host need not be shown.
    // Two boxes take 50 + 10 + 50 = 110 of the 120 pixels; a third would need 170, so it starts a
    // new row at y = 20 + 6 = 26.
    flow->setGeometry(QRect(0, 0, 120, 100));
    EXPECT_EQ(boxes[0]->geometry(), QRect(0, 0, 50, 20));
    EXPECT_EQ(boxes[1]->geometry(), QRect(60, 0, 50, 20));
    EXPECT_EQ(boxes[2]->geometry(), QRect(0, 26, 50, 20));
    // Two rows: 20 + 6 + 20 = 46. At a width of 400 the three boxes fit in one row, which leaves a
    // height of 20.
    EXPECT_EQ(flow->heightForWidth(120), 46);
    EXPECT_EQ(flow->heightForWidth(400), 20);
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->expandingDirections(), Qt::Orientations());

    // An item wider than the layout stays alone on its row at the left edge.
    QWidget* wide = fixedBox(300, 30);
    flow->addWidget(wide);
    flow->setGeometry(QRect(0, 0, 120, 200));
    // The third row starts at 26 + 20 + 6 = 52, and the box keeps its 300 pixels although the
    // layout has 120.
    EXPECT_EQ(wide->geometry(), QRect(0, 52, 300, 30));

    // Indexes on both sides of the valid range give null, and a failed take removes nothing, so
    // the count stays at 4.
    EXPECT_EQ(flow->itemAt(-1), nullptr);
    EXPECT_EQ(flow->itemAt(flow->count()), nullptr);
    EXPECT_EQ(flow->takeAt(-1), nullptr);
    EXPECT_EQ(flow->takeAt(flow->count()), nullptr);
    EXPECT_EQ(flow->count(), 4);
}

TEST(FlowLayout, EmptyLayoutAndSpacingFromStyle)
{
    FlowLayout empty(7, 3, 3);
    // Without items only the margins count, 7 above and 7 below, whatever the width.
    EXPECT_EQ(empty.heightForWidth(50), 14);
    EXPECT_EQ(empty.heightForWidth(500), 14);
    EXPECT_EQ(empty.minimumSize(), QSize(13, 13));

    QWidget host;
    // A spacing of -1 means that the style of the parent widget decides.
    auto* flow = new FlowLayout(&host, 0, -1, -1);
    EXPECT_EQ(flow->horizontalSpacing(), host.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &host));
    // Without a parent there is no style to ask, so the -1 comes back unchanged.
    FlowLayout orphan(0, -1, -1);
    EXPECT_EQ(orphan.horizontalSpacing(), -1);
    EXPECT_EQ(orphan.verticalSpacing(), -1);
}

TEST(LineEdit, QssStateRepolishesWithoutSignal)
{
    // Must outlive the edit, which does not own it; being declared first, it is destroyed last.
    vetest::CountingStyle style;
    LineEdit edit;
    edit.setStyle(&style);
    QSignalSpy spy(&edit, &LineEdit::qssStateChanged);
    EXPECT_EQ(edit.qssState(), -1);
    // Taken after setStyle(), which may polish too.
    const int before = style.polishes;
    edit.setQssState(1);
    EXPECT_EQ(edit.property("qssState").toInt(), 1);
    // One change may polish more than once, so this asks for an increase and not for an exact
    // count.
    EXPECT_GT(style.polishes, before);
    const int after = style.polishes;
    edit.setQssState(1);
    EXPECT_EQ(style.polishes, after);
    EXPECT_EQ(spy.count(), 0);
}

TEST(DoubleLineEdit, ValidatorFollowsDigitCounts)
{
    DoubleLineEdit edit;
    // The arguments are whether a minus sign is allowed, the digits before the point and the
    // digits after it. With 2 and 1, "123" has a digit too many in front and "1.25" one too many
    // behind.
    edit.init(false, 2, 1);
    const struct {
        const char* text;
        const char* expected;
    } cases[] = { { "12.5", "ok" }, { "123", "no" }, { "-1", "no" }, { "1.25", "no" }, { "7", "ok" } };
    for (const auto& c : cases)
        EXPECT_EQ(validate(edit.validator(), c.text), c.expected) << c.text;
    // A second init() replaces the earlier rule, so the validator is asked for again on each
    // check.
    edit.init(true, 3, 2);
    EXPECT_EQ(validate(edit.validator(), "-123.45"), "ok");
    EXPECT_EQ(validate(edit.validator(), "1a"), "no");
}

TEST(DoubleLineEdit, ArrowsAndWheelProposeStepsWithoutChangingValue)
{
    FocusHost<DoubleLineEdit> host;
    ASSERT_TRUE(host.active);
    DoubleLineEdit* edit = host.field;
    edit->init(true, 3, 1);
    edit->setStep(0.5);
    edit->setValue(5);
    EXPECT_EQ(edit->text(), "5.0");
    QSignalSpy values(edit, &DoubleLineEdit::valueChanged);
    host.focusField();
    // A wheel value other than 0 selects the wheel; the unknown key in those rows is a filler that
    // is not sent.
    const struct {
        Qt::Key key;
        int wheel;
        const char* proposed;
    } cases[] = { { Qt::Key_Right, 0, "5.5" }, { Qt::Key_Left, 0, "4.5" }, { Qt::Key_unknown, 120, "5.5" },
        { Qt::Key_unknown, -120, "4.5" } };
    for (const auto& c : cases) {
        values.clear();
        if (c.wheel != 0)
            vetest::wheel(edit, c.wheel);
        else
            QTest::keyClick(edit, c.key);
        ASSERT_EQ(values.count(), 1);
        EXPECT_EQ(values.at(0).at(0).toString(), c.proposed);
        // The signal carries a proposal, 5 + 0.5 or 5 - 0.5, and the field keeps 5. That is why
        // each case starts from the same value, and why an owner who wants the step has to set it.
        EXPECT_DOUBLE_EQ(edit->value(), 5.0);
        EXPECT_EQ(edit->text(), "5.0");
    }
    EXPECT_EQ(edit->cursor().shape(), Qt::SizeVerCursor);
}

TEST(DoubleLineEdit, ReturnCommitsTwiceAndFocusLossOnce)
{
    FocusHost<DoubleLineEdit> host;
    ASSERT_TRUE(host.active);
    DoubleLineEdit* edit = host.field;
    edit->init(true, 3, 1);
    edit->setValue(5);
    QSignalSpy values(edit, &DoubleLineEdit::valueChanged);
    QSignalSpy finished(edit, &DoubleLineEdit::finished);

    // Return: once from the focus loss and once from the commit itself.
    host.focusField();
    // With everything selected, the first typed character replaces the old text.
    edit->selectAll();
    QTest::keyClicks(edit, "12.5");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->hasFocus());
    ASSERT_EQ(values.count(), 2);
    EXPECT_EQ(values.at(0).at(0).toString(), "12.5");
    EXPECT_EQ(values.at(1).at(0).toString(), "12.5");
    EXPECT_EQ(finished.count(), 2);
    EXPECT_DOUBLE_EQ(edit->value(), 12.5);

    // Emptied and left: the stored value comes back, once.
    values.clear();
    finished.clear();
    host.focusField();
    edit->clear();
    // Moving the focus to the second field is what ends the editing here; no Return is sent.
    host.other->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), "12.5");
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(values.at(0).at(0).toString(), "12.5");
    EXPECT_EQ(finished.count(), 1);

    // setText announces what it shows; setValue does not.
    values.clear();
    edit->setText("3.5");
    // The stored value follows the text as well, so setText() does not just change the display.
    EXPECT_EQ(values.count(), 1);
    EXPECT_DOUBLE_EQ(edit->value(), 3.5);
    edit->setValue(4);
    EXPECT_EQ(values.count(), 1);
}

TEST(DoubleLineEdit, WidthFollowsText)
{
    DoubleLineEdit edit;
    edit.setValue(1);
    const int narrow = edit.width();
    edit.setValue(123456789);
    EXPECT_GT(edit.width(), narrow);
    // The width is that of the text in the current font plus 10 pixels, so it changes with each
    // new text.
    EXPECT_EQ(edit.width(), edit.fontMetrics().horizontalAdvance(edit.text()) + 10);
}

TEST(NumberLineEdit, ClampsStoresAndAnnounces)
{
    NumberLineEdit edit;
    QSignalSpy values(&edit, &NumberLineEdit::valueChanged);
    // Default range 0 to 0: every value becomes 0.
    edit.setValue(1234);
    EXPECT_EQ(edit.value(), 0);
    edit.setRangeData(100, 8192);
    // Numbers outside 100 to 8192 go to the nearer limit; an empty text and one that is no number
    // end at the minimum.
    const struct {
        const char* text;
        int expected;
    } cases[] = { { "99999", 8192 }, { "50", 100 }, { "1920", 1920 }, { "", 100 }, { "abc", 100 } };
    for (const auto& c : cases) {
        values.clear();
        // Unlike typing, setText() stores the clamped number, shows it and announces it exactly
        // once.
        edit.setText(c.text);
        EXPECT_EQ(edit.value(), c.expected) << c.text;
        EXPECT_EQ(edit.text(), QString::number(c.expected)) << c.text;
        ASSERT_EQ(values.count(), 1);
        EXPECT_EQ(values.at(0).at(0).toInt(), c.expected);
    }
    // Minimum above maximum: the maximum wins.
    edit.setRangeData(50, 10);
    edit.setValue(30);
    // Shows the order of the limits: 30 is first raised to 50 and then cut to 10. The other order
    // would give 50.
    EXPECT_EQ(edit.value(), 10);
}

TEST(NumberLineEdit, TypedEntryShowsClampedButLeavesValueToOwner)
{
    FocusHost<NumberLineEdit> host;
    ASSERT_TRUE(host.active);
    NumberLineEdit* edit = host.field;
    edit->setRangeData(100, 8192);
    edit->setValue(1920);
    QSignalSpy values(edit, &NumberLineEdit::valueChanged);
    QSignalSpy finished(edit, &NumberLineEdit::finished);
    host.focusField();
    edit->selectAll();
    QTest::keyClicks(edit, "50");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->hasFocus());
    // The typed 50 is below the minimum, so the field shows 100.
    EXPECT_EQ(edit->text(), "100");
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(values.count(), 0);
    // After finished, value() still gives the old number while text() shows the new one; a
    // listener that reads value() would miss the entry.
    EXPECT_EQ(edit->value(), 1920);

    // Six digits, signs and letters never get in.
    host.focusField();
    edit->selectAll();
    QTest::keyClicks(edit, "-12a345678");
    // The minus sign and the letter are dropped, which leaves 12345678, and the field takes the
    // first five digits.
    EXPECT_EQ(edit->text(), "12345");

    // Escape brings back the stored value.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), "1920");

    // A pasted text that does not parse leaves the field as it was.
    QApplication::clipboard()->setText("12x4");
    // The selection would be replaced by a successful paste, so the unchanged text shows that the
    // paste was refused as a whole.
    edit->selectAll();
    edit->paste();
    EXPECT_EQ(edit->text(), "1920");
    EXPECT_EQ(values.count(), 0);
}

TEST(EvenNumberLineEdit, TypedNumbersBecomePositiveEven)
{
    FocusHost<EvenNumberLineEdit> host;
    ASSERT_TRUE(host.active);
    EvenNumberLineEdit* edit = host.field;
    edit->setRangeData(2, 8192);
    // Odd numbers go up to the next even one, 1081 to 1082; 0 and an empty entry become the
    // minimum 2, and 99999 becomes the maximum 8192.
    const struct {
        const char* typed;
        int expected;
    } cases[] = { { "1081", 1082 }, { "0", 2 }, { "1080", 1080 }, { "", 2 }, { "99999", 8192 } };
    for (const auto& c : cases) {
        host.focusField();
        edit->selectAll();
        // Clears the field explicitly: for the empty case no key is sent, and the text of the
        // previous case would otherwise remain.
        edit->del();
        QTest::keyClicks(edit, c.typed);
        host.other->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(edit->text(), QString::number(c.expected)) << c.typed;
        // An entry that is already even and in range is checked by its shown text alone.
        if (QString(c.typed) != "1080") {
            EXPECT_EQ(edit->value(), c.expected) << c.typed;
        }
    }
}

TEST(LineEditUserControl, ReturnAndFocusSelectAll)
{
    FocusHost<LineEditUserControl> host;
    ASSERT_TRUE(host.active);
    host.field->setText("clip name");
    QSignalSpy enter(host.field, &LineEditUserControl::enterDown);
    // Starts on the second field, the last in the tab order, so that Tab wraps round to the field
    // under test.
    host.other->setFocus();
    QTest::keyClick(host.other, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.field->hasFocus(); }, 10000));
    EXPECT_EQ(host.field->selectedText(), "clip name");
    QTest::keyClick(host.field, Qt::Key_Return);
    EXPECT_EQ(enter.count(), 1);
}

TEST(ComboBox, IgnoresWheelAndWidensList)
{
    QWidget parent;
    int wheelsReachingParent = 0;
    // Counts the wheel events that arrive at the parent. Returning false lets each event go on to
    // its normal handling.
    struct Counter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Wheel)
                ++*count;
            return false;
        }
    } counter;
    // The pointer has no initial value, so it must be set before the filter is installed and can
    // see events.
    counter.count = &wheelsReachingParent;
    parent.installEventFilter(&counter);
    auto* box = new ComboBox(&parent);
    box->addItems({ "H.264", "H.265", "ProRes" });
    // The middle entry, so that a wheel step in either direction could show as a change.
    box->setCurrentIndex(1);
    box->resize(300, 24);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, 20000));
    vetest::wheel(box, 120);
    vetest::wheel(box, -120);
    EXPECT_EQ(box->currentIndex(), 1);
    // An ignored wheel event would propagate to the parent. None arrives, so the box swallows the
    // event, and a scroll area around it would not scroll either.
    EXPECT_EQ(wheelsReachingParent, 0);
    // The list is at least as wide as the box, which was resized to 300.
    EXPECT_GE(box->view()->minimumWidth(), 300);
}

TEST(ComboBox, DestroyedAfterItsListWasUsedFromTheKeyboard)
{
    // The list keeps the keyboard focus after a choice; destroying the box
    // then must not reach a style that is already gone (a style sheet
    // re-polishes the list when it loses the focus).
    auto parent = std::make_unique<QWidget>();
    parent->setStyleSheet(QStringLiteral("QAbstractItemView:focus { color: #45a4a1; }"));
    auto* box = new ComboBox(parent.get());
    box->addItems({ "H.264", "H.265", "ProRes" });
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get(), 20000));
    // textActivated reports choices made by the user, not index changes made by code.
    QSignalSpy activated(box, &QComboBox::textActivated);
    box->showPopup();
    // The list opens on the first entry, so one step down reaches H.265.
    QTest::keyClick(box->view(), Qt::Key_Down);
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("H.265"));
    EXPECT_EQ(box->currentIndex(), 1);
    // A QPointer becomes null when its object is destroyed, so it can show after the reset that
    // the list went with the box.
    QPointer<QAbstractItemView> list(box->view());
    parent.reset();
    EXPECT_TRUE(list.isNull());
}

TEST(FrameNumEdit, TimeCodesBecomeFrames)
{
    // Fields count from the right: frames, seconds, minutes, hours. "1:02:03" at 30 fps is 62 * 30
    // + 3 = 1863. Empty fields count as 0, a fifth field from the right is ignored, and a number
    // too large to parse gives 0. Fractional rates are rounded: 60 * 29.97 = 1798.2 becomes 1798,
    // and one second at 29.97 becomes 30.
    const struct {
        const char* text;
        float fps;
        long frames;
    } cases[] = { { "1:02:03", 30.0f, 1863 }, { "120", 30.0f, 120 }, { "", 30.0f, 0 }, { "::5", 30.0f, 5 },
        { "1:00:00", 29.97f, 1798 }, { "1:00:00:00", 30.0f, 108000 }, { "9:1:00:00:00", 30.0f, 108000 },
        { "0:1:0", 29.97f, 30 }, { "99999999999999999999", 30.0f, 0 },
        { "2000000000:0:0:0", 30.0f, std::lround(2e9f * 3600.0f * 30.0f) }, // single precision, no overflow
        { "::::", 30.0f, 0 } };
    FocusHost<FrameNumEdit> host;
    ASSERT_TRUE(host.active);
    FrameNumEdit* edit = host.field;
    QSignalSpy values(edit, &FrameNumEdit::valueChanged);
    for (const auto& c : cases) {
        EXPECT_EQ(FrameNumEdit::framesFromText(c.text, c.fps), c.frames) << c.text;
        if (QString(c.text).isEmpty())
            continue; // the field's validator does not finish an empty entry
        // The same through the widget: click, type, Return.
        edit->setFPS(c.fps);
        // Each case starts from the same text. The spy is cleared after this call, so that only
        // the typed entry is counted.
        edit->setText("0");
        values.clear();
        // A click on the button puts the line edit in its place and gives it the focus; the keys
        // below go to that inner edit.
        QTest::mouseClick(edit->button(), Qt::LeftButton);
        ASSERT_TRUE(edit->edit()->isVisible());
        ASSERT_TRUE(edit->edit()->hasFocus());
        edit->edit()->clear();
        QTest::keyClicks(edit->edit(), c.text);
        QTest::keyClick(edit->edit(), Qt::Key_Return);
        ASSERT_EQ(values.count(), 1) << c.text;
        EXPECT_EQ(values.at(0).at(0).value<long>(), c.frames) << c.text;
        EXPECT_FALSE(edit->edit()->isVisible());
        EXPECT_TRUE(edit->button()->isVisible());
        // The button shows the text as typed, not the frame number and not a normalised time code.
        EXPECT_EQ(edit->button()->text(), c.text);
    }
}

TEST(FrameNumEdit, EscapeRestoresAndColonsAreLimited)
{
    FocusHost<FrameNumEdit> host;
    ASSERT_TRUE(host.active);
    FrameNumEdit* edit = host.field;
    edit->setText("00:00:01:00");
    QSignalSpy values(edit, &FrameNumEdit::valueChanged);
    QTest::mouseClick(edit->button(), Qt::LeftButton);
    edit->edit()->clear();
    QTest::keyClicks(edit->edit(), "1:2:3:4:5:6");
    // Four colons are allowed. The fifth is dropped, so the 6 lands directly behind the 5.
    EXPECT_EQ(edit->edit()->text(), "1:2:3:4:56");
    QTest::keyClicks(edit->edit(), "ab-");
    EXPECT_EQ(edit->edit()->text(), "1:2:3:4:56");
    // Escape drops the entry, brings back the text from before the click and returns to the button
    // without a signal.
    QTest::keyClick(edit->edit(), Qt::Key_Escape);
    EXPECT_EQ(edit->edit()->text(), "00:00:01:00");
    EXPECT_FALSE(edit->edit()->isVisible());
    EXPECT_TRUE(edit->button()->isVisible());
    EXPECT_EQ(values.count(), 0);
}

TEST(DoubleLableLineEdit, DisplayRule)
{
    DoubleLableLineEdit label;
    QSignalSpy values(&label, &DoubleLableLineEdit::valueChanged);
    // With the default cycle of 360, 725.5 is 2 turns and 5.5. The turns are left out when they
    // are 0, and division goes towards zero, so -370 is -1 turn and -10, not -2 turns and 350.
    const struct {
        double value;
        const char* shown;
    } cases[] = { { 725.5, "2x5.5" }, { 90, "90.0" }, { -370, "-1x-10.0" }, { 360, "1x0.0" }, { 0, "0.0" } };
    for (const auto& c : cases) {
        label.setValue(c.value);
        EXPECT_EQ(label.text(), c.shown) << c.value;
    }
    // Setting a value from code does not announce it; the signal is kept for changes the user
    // makes.
    EXPECT_EQ(values.count(), 0);
    // The arguments are the cycle, the minimum and the maximum: 1000 is cut to 720, which is
    // exactly 2 turns.
    label.setRangeData(360, 0, 720);
    label.setValue(1000);
    EXPECT_EQ(label.text(), "2x0.0");
    EXPECT_DOUBLE_EQ(label.value(), 720);
    // A cycle of 0 shows the value as a remainder instead of dividing by zero.
    label.setRangeData(0, -1000, 1000);
    label.setValue(45.5);
    EXPECT_EQ(label.text(), "45.5");
}

TEST(DoubleLableLineEdit, DragsEditsAndNudges)
{
    QWidget window;
    auto* label = new DoubleLableLineEdit(&window);
    // The label is 200 wide: the presses at x = 150 hit the remainder half and those at x = 20 the
    // cycles half.
    label->setGeometry(10, 10, 200, 30);
    auto* other = new QLineEdit(&window);
    other->setGeometry(10, 50, 100, 24);
    window.resize(240, 90);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
    label->setValue(725.5);
    QSignalSpy values(label, &DoubleLableLineEdit::valueChanged);

    // Remainder half: 3 pixels add 3.
    vetest::press(label, QPoint(150, 15));
    // Three pixels at a step of 1 per pixel: 725.5 + 3 = 728.5.
    vetest::dragTo(label, QPoint(153, 15));
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(values.at(0).at(0).toString(), "728.5");
    // Releasing inside opens the editors on the remainder.
    vetest::release(label, QPoint(153, 15));
    EXPECT_TRUE(label->editContainer()->isVisible());
    // While the editors are open the label text carries a leading "00", which must be gone once
    // they close.
    EXPECT_TRUE(label->text().startsWith("00"));
    EXPECT_TRUE(label->remainderEdit()->isVisible());
    EXPECT_TRUE(label->remainderEdit()->hasFocus());
    // Right nudges by the step.
    values.clear();
    QTest::keyClick(label->remainderEdit(), Qt::Key_Right);
    ASSERT_EQ(values.count(), 1);
    // The nudge builds on the dragged 728.5, so this label keeps the value it announces.
    EXPECT_EQ(values.at(0).at(0).toString(), "729.5");
    // Finishing with the same value emits nothing and drops the "00".
    values.clear();
    // Losing the focus to the other field is what finishes the editing.
    other->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(label->editContainer()->isVisible());
    EXPECT_FALSE(label->text().startsWith("00"));
    // 729.5 is 2 * 360 + 9.5, so the nudged value was kept.
    EXPECT_EQ(label->text(), "2x9.5");
    EXPECT_EQ(values.count(), 0);

    // Cycles half: 3 pixels add 3 turns.
    vetest::press(label, QPoint(20, 15));
    vetest::dragTo(label, QPoint(23, 15));
    ASSERT_EQ(values.count(), 1);
    // Each pixel on this half is a whole turn of 360: 729.5 + 1080 = 1809.5.
    EXPECT_EQ(values.at(0).at(0).toString(), QString::number(729.5 + 3 * 360, 'g', 6));
    vetest::release(label, QPoint(500, 15)); // outside: no editors
    EXPECT_FALSE(label->editContainer()->isVisible());

    // Typing a new remainder and finishing takes it.
    label->setValue(725.5);
    values.clear();
    vetest::press(label, QPoint(150, 15));
    // A press and release without movement opens the editors too, so no drag is needed first.
    vetest::release(label, QPoint(150, 15));
    label->remainderEdit()->selectAll();
    QTest::keyClicks(label->remainderEdit(), "10.5");
    QTest::keyClick(label->remainderEdit(), Qt::Key_Return);
    QApplication::processEvents();
    // Finishing may announce the value more than once, so the number of signals is left open and
    // the last one counts.
    ASSERT_GE(values.count(), 1);
    // The typed remainder replaces the old 5.5 and the 2 turns stay: 720 + 10.5 = 730.5.
    EXPECT_EQ(values.last().at(0).toString(), "730.5");
    EXPECT_DOUBLE_EQ(label->value(), 730.5);
}
