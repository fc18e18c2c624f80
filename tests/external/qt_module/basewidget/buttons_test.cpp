// Buttons: push and tool-tip buttons, the icon push button's four states,
// the painted tool button with its colours and flash, the tool-button proxy
// style and the rotating busy indicator.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "external/qt_module/basewidget/button/iconpushbutton.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/button/rotatingbutton.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/button/toolbuttonstyle.h"
#include "external/qt_module/basewidget/label/label.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

// The style sheet holds two rules for the same class, one of them bound to the qssState property,
// so the colour grabbed at the button's centre tells which rule is in force.
TEST(PushButton, QssStateAndMouseTracking)
{
    QWidget parent;
    // Qt style sheets write the C++ scope :: as --, and the more specific property rule wins once
    // qssState is 3.
    parent.setStyleSheet(R"(velmor--PushButton { background: rgb(0, 0, 255); border: none; }
velmor--PushButton[qssState="3"] { background: rgb(255, 0, 0); border: none; })");
    auto* button = new PushButton(&parent);
    button->resize(30, 20);
    parent.resize(50, 30);
    QSignalSpy changed(button, &PushButton::qssStateChanged);
    EXPECT_TRUE(button->hasMouseTracking());
    EXPECT_EQ(button->qssState(), -1);
    EXPECT_EQ(button->grab().toImage().pixelColor(15, 10), QColor(0, 0, 255));
    button->setQssState(3);
    // Qt does not look at a property selector again by itself when the property changes, so red
    // here shows that setQssState also has the style applied anew.
    EXPECT_EQ(button->grab().toImage().pixelColor(15, 10), QColor(255, 0, 0));
    // Going from -1 to 3 sends no qssStateChanged; code that follows the state cannot count on the
    // signal after a direct set.
    EXPECT_EQ(changed.count(), 0);
}

TEST(ToolTipButton, ShowsItsTipOnEnterOnlyWhenItHasOne)
{
    QWidget window;
    window.setGeometry(200, 200, 200, 100);
    auto* button = new ToolTipButton(&window);
    button->setGeometry(10, 10, 80, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCursor::setPos(button->mapToGlobal(QPoint(20, 10)));
    // The tool tip is shared by the whole application, so one left by another widget would spoil
    // the check that none shows.
    QToolTip::hideText();
    vetest::enter(button);
    // The event loop runs for a moment before the check; a tip that came up slightly late would
    // otherwise pass as no tip.
    QTest::qWait(50);
    EXPECT_FALSE(QToolTip::isVisible());
    button->setTipText("Render all");
    vetest::enter(button);
    QTest::qWait(50);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Render all");
    QToolTip::hideText();
}

namespace {
// Text label first, icon label second. Comparing both together catches one label changing state
// without the other.
std::pair<int, int> states(const IconPushButton& button)
{
    return { button.textLabel()->qssState(), button.iconLabel()->qssState() };
}
} // namespace

// One button goes through the whole sequence, so each check rests on the state left by the step
// before, and the click count adds up. The states seen are 0 at rest, 1 under the pointer, 2
// pressed and 3 with the flag clear.
TEST(IconPushButton, FollowsTheFourStates)
{
    IconPushButton button;
    button.resize(200, 24);
    QSignalSpy clicked(&button, &IconPushButton::btnClicked);
    EXPECT_EQ(states(button), std::make_pair(0, 0));
    EXPECT_EQ(button.iconLabel()->objectName(), "iconLabel");
    EXPECT_EQ(button.textLabel()->objectName(), "textLabel");
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);

    vetest::enter(&button);
    EXPECT_EQ(states(button), std::make_pair(1, 1));
    vetest::press(&button, QPoint(5, 5));
    EXPECT_EQ(states(button), std::make_pair(2, 2));
    // The point lies far outside the 200 by 24 button and still gives a click; the state drops to
    // 0, not back to 1.
    vetest::release(&button, QPoint(500, 500)); // released anywhere
    EXPECT_EQ(states(button), std::make_pair(0, 0));
    EXPECT_EQ(clicked.count(), 1);
    vetest::press(&button, QPoint(5, 5), Qt::RightButton); // only the left button counts
    EXPECT_EQ(states(button), std::make_pair(0, 0));

    // With the flag clear every event shows 3 and nothing is emitted.
    button.setBtnEnabel(false);
    vetest::enter(&button);
    EXPECT_EQ(states(button), std::make_pair(3, 3));
    vetest::press(&button, QPoint(5, 5));
    EXPECT_EQ(states(button), std::make_pair(3, 3));
    vetest::release(&button, QPoint(5, 5));
    EXPECT_EQ(states(button), std::make_pair(3, 3));
    vetest::leave(&button);
    EXPECT_EQ(states(button), std::make_pair(3, 3));
    EXPECT_EQ(clicked.count(), 1);

    // The widget's own enabled state sets the flag.
    button.setEnabled(false);
    // Qt reports an enabled change only when the value differs, so the button is disabled first to
    // make this call a real change.
    button.setEnabled(true);
    EXPECT_EQ(states(button), std::make_pair(0, 0));
    // No press comes before this release, yet it counts as a click and takes the total from 1 to
    // 2.
    vetest::release(&button, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 2);
}

// The whole text and the shown text are kept apart: getText() gives back what was set, while the
// label holds the version cut to the width.
TEST(IconPushButton, LongTextIsElidedButKeptWhole)
{
    IconPushButton button;
    button.resize(120, 24);
    const QString path = QStringLiteral("/home/someone/Videos/exports/a very long folder name/2026");
    button.setText(path);
    EXPECT_EQ(button.getText(), path);
    const QString shown = button.textLabel()->text();
    EXPECT_NE(shown, path);
    // 0x2026 is the single ellipsis character, so the cut is at the end and the start of the path
    // stays readable.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(button.textLabel()->fontMetrics().horizontalAdvance(shown), 120 - button.iconLabel()->width());

    button.resize(2000, 24);
    // The text is set again after the resize, so this covers fitting at the time of setting, not a
    // refit by the resize alone.
    button.setText(path);
    EXPECT_EQ(button.textLabel()->text(), path);
}

namespace {
// Every state gets its own colours, for example (30, 30, 30) with border (3, 0, 0) for state 2, so
// a matching colour identifies the state.
void setColours(ToolButton& button)
{
    const QColor backgrounds[] = { QColor(10, 10, 10), QColor(20, 20, 20), QColor(30, 30, 30), QColor(40, 40, 40) };
    const QColor borders[] = { QColor(1, 0, 0), QColor(2, 0, 0), QColor(3, 0, 0), QColor(4, 0, 0) };
    for (int s = 0; s < 4; ++s) {
        button.setColor(s, backgrounds[s]);
        button.setBorderColor(s, borders[s]);
    }
}
} // namespace

TEST(ToolButton, StatesSetLabelsAndColours)
{
    QWidget parent;
    ToolButton button(&parent, true);
    button.resize(120, 32);
    setColours(button);
    QSignalSpy clicked(&button, &ToolButton::clicked);

    // The steps run in table order on the same button; moving one changes the state the next
    // starts from.
    const struct {
        const char* step;
        std::function<void()> act;
        int state;
    } steps[] = {
        { "enter", [&] { vetest::enter(&button); }, 1 },
        { "press", [&] { vetest::press(&button, QPoint(5, 5)); }, 2 },
        { "release", [&] { vetest::release(&button, QPoint(5, 5)); }, 0 },
        { "enter again", [&] { vetest::enter(&button); }, 1 },
        { "leave", [&] { vetest::leave(&button); }, 0 },
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(button.iconLabel()->qssState(), s.state) << s.step;
        EXPECT_EQ(button.textLabel()->qssState(), s.state) << s.step;
        EXPECT_EQ(button.getBackgroundColor(), button.getColor(s.state)) << s.step;
        EXPECT_EQ(button.currentBorderColor(), button.getBorderColor(s.state)) << s.step;
    }
    EXPECT_EQ(clicked.count(), 1);

    // Disabled: nothing changes and nothing is emitted.
    button.setDisabled(true);
    EXPECT_EQ(button.textLabel()->qssState(), 3);
    EXPECT_EQ(button.getBackgroundColor(), QColor(40, 40, 40));
    vetest::enter(&button);
    vetest::press(&button, QPoint(5, 5));
    vetest::release(&button, QPoint(5, 5));
    vetest::leave(&button);
    EXPECT_EQ(button.textLabel()->qssState(), 3);
    EXPECT_EQ(button.getBackgroundColor(), QColor(40, 40, 40));
    EXPECT_EQ(clicked.count(), 1);
    button.setEnabled(true);
    EXPECT_EQ(button.textLabel()->qssState(), 0);
}

TEST(ToolButton, SettersAndPaint)
{
    QWidget parent;
    ToolButton button(&parent, false);
    button.resize(100, 30);
    EXPECT_FALSE(button.getColor(2).isValid()); // unset state
    button.setColor(2, Qt::green);
    // White is the background while state 0, the current one, has no colour of its own.
    EXPECT_EQ(button.getBackgroundColor(), QColor(Qt::white)); // state 2 is not current
    button.setColor(0, Qt::blue);
    EXPECT_EQ(button.getBackgroundColor(), QColor(Qt::blue));
    button.setBorderColor(0, Qt::red);
    button.setBorderWidth(2);
    button.setBorderRadius(0);
    EXPECT_EQ(button.getBorderWidth(), 2);
    EXPECT_EQ(button.getBorderRadius(), 0);
    button.setText("Render");
    EXPECT_EQ(button.getText(), "Render");
    button.setIconSize(QSize(16, 16));
    EXPECT_EQ(button.iconLabel()->size(), QSize(16, 16));
    button.setIconLabelObjName("renderIconLabel");
    button.setTextLabelObjName("renderTextLabel");
    EXPECT_EQ(button.iconLabel()->objectName(), "renderIconLabel");
    EXPECT_EQ(button.textLabel()->objectName(), "renderTextLabel");

    const QImage image = button.grab().toImage();
    EXPECT_EQ(image.pixelColor(50, 15), QColor(Qt::blue)); // inside: background
    // The blue background has no red in it, so 255 here can only come from the border, two pixels
    // wide.
    EXPECT_EQ(image.pixelColor(0, 15).red(), 255); // left edge: border
}

TEST(ToolButton, FlashRunsThereAndBackAndStopsOnPress)
{
    QWidget parent;
    ToolButton button(&parent, true);
    setColours(button);
    QElapsedTimer clock;
    clock.start();
    button.startAnimation(Qt::white, Qt::red, 300);
    EXPECT_TRUE(button.isAnimating());
    // Watch the colour until the flash ends: it reaches red and comes back.
    int lowestGreen = 255;
    bool alwaysRed = true;
    // The time limit keeps a flash that never ends from hanging the test; the check after the loop
    // then fails.
    while (button.isAnimating() && clock.elapsed() < 5000) {
        const QColor now = button.getBackgroundColor();
        lowestGreen = std::min(lowestGreen, now.green());
        // White and red both have full red, so a blend between them changes only green and blue.
        alwaysRed = alwaysRed && now.red() == 255;
        QTest::qWait(10);
    }
    EXPECT_FALSE(button.isAnimating());
    EXPECT_TRUE(alwaysRed);
    // Polling every 10 ms can miss the exact moment of pure red, so passing the halfway point is
    // enough.
    EXPECT_LT(lowestGreen, 128);
    // The 300 ms given is for one direction, so there and back takes at least 600.
    EXPECT_GE(clock.elapsed(), 600);
    EXPECT_EQ(button.getBackgroundColor(), QColor(Qt::white));

    button.startAnimation(Qt::white, Qt::red, 300);
    QTest::qWait(50);
    vetest::press(&button, QPoint(5, 5));
    EXPECT_FALSE(button.isAnimating());
    EXPECT_EQ(button.getBackgroundColor(), button.getColor(2));
    // A leftover animation step would overwrite the pressed colour during this wait.
    QTest::qWait(50);
    EXPECT_EQ(button.getBackgroundColor(), button.getColor(2));
}

TEST(ToolButtonStyle, IconSitsLeftOfTheCentredText)
{
    QToolButton button;
    button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    button.setIcon(QIcon(icon));
    button.setIconSize(QSize(16, 16));
    button.setText("Render");
    button.resize(240, 40);
    ToolButtonStyle style(&button, QSize(16, 16));
    button.setStyle(&style);
    const QImage image = button.grab().toImage();
    vetest::saveScreenshot(&button, "toolbuttonstyle");
    // The ranges start out empty, so maxX stays at -1 if no icon pixel is found.
    int minX = image.width();
    int maxX = -1;
    int textMin = image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            } else if (c.red() < 90 && c.green() < 90 && c.blue() < 90 && y > 8 && y < 32 && x > 4 && x < 235) {
                // The limits in the condition leave out the button's outer edge, where a dark
                // frame line could pass for text.
                textMin = std::min(textMin, x); // glyph pixels
            }
        }
    ASSERT_GE(maxX, 0) << "icon not drawn";
    EXPECT_EQ(maxX - minX + 1, 16);
    // Without the style Qt puts icon and text at the left edge; with it the
    // text is centred and the icon sits just before it.
    EXPECT_GT(minX, 40);
    EXPECT_GT(textMin, maxX);
    EXPECT_LE(textMin - maxX, 10);
    // The button does not own the style, and the style, declared later, is destroyed first; it is
    // detached here so that the button never points to a dead one.
    button.setStyle(nullptr);
}

namespace {
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the event go on to the button, which still paints.
        return false;
    }
};
} // namespace

TEST(RotatingButton, TurnsInStepsAndPausesAtHalfTurns)
{
    RotatingButton button;
    button.resize(48, 48);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    PaintCounter counter;
    button.installEventFilter(&counter);
    button.setSpeed(40);
    button.startRotating();
    EXPECT_TRUE(button.isTimerActive());

    // The steps are called directly and no event loop runs between them, so the started timer
    // cannot add a step: 17 steps of 10 degrees make 170. A paint merely scheduled would not be
    // counted yet either.
    for (int i = 0; i < 17; ++i)
        button.timeoutUpdate();
    EXPECT_EQ(button.angle(), 170);
    EXPECT_EQ(counter.paints, 17); // painted at once each step
    button.timeoutUpdate(); // 180: no paint, the timer pauses
    EXPECT_EQ(button.angle(), 180);
    EXPECT_EQ(counter.paints, 17);
    EXPECT_FALSE(button.isTimerActive());

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button.angle() == 190; }, 3000));
    // The pause of 100 ms plus the 40 ms interval gives 140, less 5 for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 100 + 40 - 5); // the pause, then one interval
    // At least 18 rather than exactly 18, since the window system may ask for paints of its own
    // while the loop runs.
    EXPECT_GE(counter.paints, 18);
    vetest::saveScreenshot(&button, "rotatingbutton");
}

TEST(RotatingButton, PressReportsItsIndex)
{
    QWidget parent;
    auto* button = new RotatingButton(&parent);
    QSignalSpy clicked(button, &RotatingButton::buttonClicked);
    vetest::press(button, QPoint(3, 3));
    button->setProperty("dataIndex", 3);
    vetest::press(button, QPoint(3, 3));
    ASSERT_EQ(clicked.count(), 2);
    // The first press came before dataIndex was set, and a missing property is reported as 0, the
    // same as a real index 0.
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 0);
    EXPECT_EQ(clicked.at(1).at(0).toInt(), 3);
}
