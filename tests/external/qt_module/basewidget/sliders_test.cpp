// Progress bars and sliders: value/position tables at two widths, the timed
// announcements, the notched audio sliders, the range slider's handles and
// the centre, click and two-icon sliders.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "external/qt_module/basewidget/progressbar/progressbar.h"
#include "external/qt_module/basewidget/slider/abstractslider.h"
#include "external/qt_module/basewidget/slider/audioinslider.h"
#include "external/qt_module/basewidget/slider/centerslider.h"
#include "external/qt_module/basewidget/slider/doubleslider.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

// Press and release at one spot with no move between them, so a drag handler plays no part in the
// result.
void click(QWidget* widget, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    vetest::press(widget, pos, button);
    vetest::release(widget, pos, button);
}

// Compares each colour channel on its own and ignores alpha. The tolerance absorbs small rounding
// from blending and antialiasing.
bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// ---------------------------------------------------------------- progress bars

TEST(ProgressBar, ValueToFillAndPressToValue)
{
    // The value is first bounded to the range, then the fill is width * (value - min) / (max -
    // min): for 60 in 10..110 on 200 pixels that is 200 * 50 / 100 = 100.
    const struct {
        int width, min, max, value, storedValue, filled;
    } values[] = {
        { 200, 0, 100, 150, 100, 200 }, { 200, 0, 100, -5, 0, 0 }, { 200, 0, 100, 50, 50, 100 },
        { 200, 10, 110, 10, 10, 0 }, // a bar at its minimum is empty
        { 200, 10, 110, 60, 60, 100 }, { 100, 10, 110, 110, 110, 100 },
        { 200, 5, 5, 5, 5, 0 }, // no span: empty, no crash
    };
    for (const auto& c : values) {
        // The second argument makes the bar react to the mouse; the passive bar further down
        // passes false.
        ProgressBar bar(nullptr, true);
        bar.resize(c.width, 24);
        bar.setRange(c.min, c.max);
        bar.setValue(c.value);
        EXPECT_EQ(bar.getValue(), c.storedValue) << c.value;
        EXPECT_EQ(bar.filledWidth(), c.filled) << c.value;
    }
    // The reverse way: x is bounded to the bar, then value is min + x * span / width, so x 50 on
    // 200 pixels with 10..110 gives 10 + 25 = 35. A bar of width 0 has nothing to divide by and
    // gives the minimum.
    const struct {
        int width, min, max, x, value;
    } presses[] = { { 200, 0, 100, 50, 25 }, { 200, 0, 100, 0, 0 }, { 200, 0, 100, 260, 100 }, { 200, 10, 110, 50, 35 },
        { 100, 10, 110, 50, 60 }, { 100, 0, 100, -20, 0 }, { 0, 10, 110, 5, 10 } };
    for (const auto& c : presses) {
        ProgressBar bar(nullptr, true);
        bar.resize(c.width, 24);
        bar.setRange(c.min, c.max);
        vetest::press(&bar, QPoint(c.x, 5));
        // Read before the release: the press alone already sets the value.
        EXPECT_EQ(bar.getValue(), c.value) << c.width << " " << c.x;
        vetest::release(&bar, QPoint(c.x, 5));
    }
}

TEST(ProgressBar, MouseAnnouncesOnReleaseAndEvery100ms)
{
    ProgressBar bar(nullptr, true);
    bar.resize(200, 24);
    QSignalSpy changes(&bar, &ProgressBar::valueChanged);
    click(&bar, QPoint(50, 5));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 25);
    // The second click ends at 25 again, and a value that was already announced is not sent twice.
    click(&bar, QPoint(50, 5));
    EXPECT_EQ(changes.count(), 1);
    // setValue and calculationPos never announce.
    bar.setValue(70);
    // x 120 of 200 pixels is 60, so the call does change the value, only without a signal.
    bar.calculationPos(QPoint(120, 0));
    EXPECT_EQ(bar.getValue(), 60);
    EXPECT_EQ(changes.count(), 1);

    changes.clear();
    // The press gives 10 and the drag 20, but both wait for the timer.
    vetest::press(&bar, QPoint(20, 5));
    vetest::dragTo(&bar, QPoint(40, 5));
    EXPECT_EQ(changes.count(), 0);
    // Longer than one 100 ms interval. The count is only bounded from below, since the number of
    // ticks depends on the machine; the last value must be the current one, 20.
    QTest::qWait(160);
    ASSERT_GE(changes.count(), 1);
    EXPECT_EQ(changes.last().at(0).toInt(), 20);
    vetest::dragTo(&bar, QPoint(100, 5));
    // The release sends the pending 50 without waiting for the next tick.
    vetest::release(&bar, QPoint(100, 5));
    EXPECT_EQ(changes.last().at(0).toInt(), 50);
}

TEST(ProgressBar, PassiveAndDisabledBars)
{
    ProgressBar passive(nullptr, false);
    passive.resize(200, 24);
    QSignalSpy changes(&passive, &ProgressBar::valueChanged);
    click(&passive, QPoint(100, 5));
    EXPECT_EQ(passive.getValue(), 0);
    EXPECT_EQ(changes.count(), 0);

    ProgressBar bar(nullptr, true);
    bar.resize(200, 24);
    // A full bar, so that the probed pixel at x 50 lies in the fill and the two colours below are
    // those of the enabled and the disabled fill.
    bar.setValue(100);
    EXPECT_TRUE(near(vetest::renderAlone(&bar).pixelColor(50, 12), QColor("#007fff")));
    bar.setEnabled(false);
    EXPECT_TRUE(near(vetest::renderAlone(&bar).pixelColor(50, 12), QColor("#444444")));
}

TEST(ProgressBar, ValueTextColoursAndFillAfterResize)
{
    ProgressBar bar(nullptr, true);
    bar.resize(200, 24);
    bar.setValue(0);
    bar.setBackgroundColor(QColor("#494949"));
    bar.setForegroundColor(QColor("#45A4A1"));
    bar.setValueColor(QColor(255, 0, 0));
    // A red value text drawn in the middle only when switched on.
    auto redPixels = [&bar] {
        const QImage image = vetest::renderAlone(&bar);
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Neither the ground #494949 nor the fill #45A4A1 has red above 150, so only the
                // text can be counted.
                red += (c.red() > 150 && c.green() < 100) ? 1 : 0;
            }
        }
        return red;
    };
    EXPECT_EQ(redPixels(), 0);
    bar.setValueTextVisible(true);
    // A low bound, because the number of text pixels depends on the font.
    EXPECT_GT(redPixels(), 10);
    // Near the top left corner, away from the text in the middle; with value 0 the ground shows
    // there.
    EXPECT_TRUE(near(vetest::renderAlone(&bar).pixelColor(5, 2), QColor("#494949")));

    // A value set before the bar has its width fills the width it gets.
    bar.setValue(50);
    bar.show();
    // The value was set at 200 pixels, where 50 filled 100. After the resize it must fill 200 of
    // 400, and x 150 below lies inside the new fill but outside the old one.
    bar.resize(400, 24);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_EQ(bar.filledWidth(), 200);
    EXPECT_TRUE(near(vetest::renderAlone(&bar).pixelColor(150, 2), QColor("#45A4A1")));

    // Interaction can be switched off after construction.
    bar.setInteractive(false);
    // On 400 pixels x 20 would give 5, so a remaining 50 shows that the press was ignored.
    click(&bar, QPoint(20, 5));
    EXPECT_EQ(bar.getValue(), 50);
}

TEST(ProgressBarCell, ValueAndPositions)
{
    ProgressBarCell cell;
    cell.resize(200, 10);
    // The larger bound comes first here, and 50 still fills half of the 200 pixels.
    cell.setRange(100, 0);
    cell.setValue(50);
    EXPECT_EQ(cell.filledWidth(), 100);
    QSignalSpy values(&cell, &ProgressBarCell::sigValueChange);
    // Positions outside the cell are bounded to its ends: -10 emits 0 and 500 emits 100.
    const struct {
        int x, emitted;
    } cases[] = { { -10, 0 }, { 0, 0 }, { 100, 50 }, { 500, 100 } };
    for (const auto& c : cases) {
        values.clear();
        // Emits the value for a position and moves the fill there, but leaves the stored value
        // alone. The caller has to call setValue if the new value is to stay.
        cell.calculate(c.x);
        ASSERT_EQ(values.count(), 1);
        EXPECT_EQ(values.at(0).at(0).toInt(), c.emitted) << c.x;
        EXPECT_EQ(cell.value(), 50); // the stored value stays
    }
    // The same value again changes nothing (the fill from calculate stays).
    cell.setValue(50);
    // Still 200 from the last position, 500, bounded to the width. Setting the value already
    // stored returns without touching the fill.
    EXPECT_EQ(cell.filledWidth(), 200);
    // With equal bounds there is no span to divide by, and the cell has to come out empty.
    cell.setRange(7, 7);
    cell.setValue(7);
    EXPECT_EQ(cell.filledWidth(), 0);
    cell.setAlphaValue(400); // out of range: still a valid ground
    const QImage image = vetest::renderAlone(&cell);
    // The fill is empty at this point, so the pixel shows the ground, which must be opaque.
    EXPECT_EQ(image.pixelColor(100, 5).alpha(), 255);
}

// ---------------------------------------------------------------- painted sliders

TEST(PaintedSliders, HorizontalPressToValueAndBack)
{
    // The handle is 20 pixels wide and leaves width - 20 for its left edge. On 220 pixels x 250 is
    // bounded to 200 and gives 100; on 120 pixels with 10..110, x 50 gives 10 + 50 = 60. A slider
    // of 15 pixels has no room at all and stays at position 0 and the minimum.
    const struct {
        int width, min, max, x, pos, value;
    } presses[] = {
        { 220, 0, 100, 100, 100, 50 }, { 220, 0, 100, 250, 200, 100 }, { 220, 0, 100, -5, 0, 0 },
        { 120, 0, 100, 50, 50, 50 }, { 120, 10, 110, 0, 0, 10 }, { 120, 10, 110, 50, 50, 60 },
        { 120, 10, 110, 100, 100, 110 }, { 15, 10, 110, 8, 0, 10 }, // narrower than the handle
    };
    for (const auto& c : presses) {
        SliderOneSection slider;
        slider.resize(c.width, 30);
        // Bounds in reverse order, while the second table passes them in the usual order. Both
        // must lead to the same range.
        slider.setRange(c.max, c.min);
        vetest::press(&slider, QPoint(c.x, 10));
        EXPECT_EQ(slider.m_sliderPos, c.pos) << c.width << " " << c.x;
        EXPECT_EQ(slider.value(), c.value) << c.width << " " << c.x;
        vetest::release(&slider, QPoint(c.x, 10));
    }
    const struct {
        int width, min, max, value, stored, pos;
    } values[] = {
        { 220, 0, 100, 50, 50, 100 }, { 220, 0, 100, 150, 100, 200 }, { 120, 10, 110, 10, 10, 0 },
        { 120, 10, 110, 60, 60, 50 }, { 120, 10, 110, -3, 10, 0 }, { 120, 4, 4, 4, 4, 0 }, // no span
    };
    for (const auto& c : values) {
        SliderOneSection slider;
        slider.resize(c.width, 30);
        slider.setRange(c.min, c.max);
        QSignalSpy changes(&slider, &AbstractSlider::sigSliderValueChange);
        int v = c.value;
        // Takes its argument by reference and writes the bounded value back: 150 becomes 100, and
        // -3 becomes 10 in the range 10..110. This is why a variable is passed instead of c.value.
        slider.setValue(v);
        EXPECT_EQ(v, c.stored);
        EXPECT_EQ(slider.value(), c.stored);
        EXPECT_EQ(slider.m_sliderPos, c.pos) << c.width << " " << c.value;
        // Values set by code are not announced, so a receiver that sets the slider in turn causes
        // no loop.
        EXPECT_EQ(changes.count(), 0);
    }
}

TEST(PaintedSliders, TwoSectionVerticalAndGear)
{
    SliderTwoSection two;
    two.resize(220, 30);
    // The value counts from the middle: pos * 100 / 200 - 50, so x 150 gives 25 and x 250, bounded
    // to 200, gives 50.
    const struct {
        int x, value;
    } centred[] = { { 0, -50 }, { 100, 0 }, { 250, 50 }, { 150, 25 } };
    for (const auto& c : centred) {
        click(&two, QPoint(c.x, 10));
        EXPECT_EQ(two.value(), c.value) << c.x;
    }
    int v = -25;
    two.setValue(v);
    // The reverse of the formula above: (-25 + 50) * 200 / 100 = 50.
    EXPECT_EQ(two.m_sliderPos, 50);

    const struct {
        // Top is the maximum: value is max - y * span / (height - 20). For y 100 on 120 pixels
        // with 10..110 that is 110 - 100 = 10.
        int height, min, max, y, value;
    } vertical[] = { { 220, 0, 100, 0, 100 }, { 220, 0, 100, 200, 0 }, { 220, 0, 100, 300, 0 },
        { 220, 0, 100, 100, 50 }, { 120, 10, 110, 0, 110 }, { 120, 10, 110, 100, 10 } };
    for (const auto& c : vertical) {
        VSlider slider;
        slider.resize(30, c.height);
        slider.setRange(c.min, c.max);
        click(&slider, QPoint(10, c.y));
        EXPECT_EQ(slider.value(), c.value) << c.height << " " << c.y;
        int back = c.value;
        slider.setValue(back);
        // The value leads back to the pressed position, except that y 300 was bounded to the room:
        // 220 - 20 = 200.
        EXPECT_EQ(slider.m_sliderPos, qBound(0, c.y, c.height - 20)) << c.height << " " << c.y;
    }

    RoundGearVSlider gear;
    gear.resize(30, 100);
    gear.m_gearCount = 4;
    // Four gears on 100 pixels are 25 high each. A press selects the gear it falls in, and the
    // value follows from the gear's top: y 60 lies in 50..74, so the top is 50 and the value 100 -
    // 50 = 50. The last row depends on the one before it: y 100 is just past the widget, so the
    // gear from y 30 stays.
    const struct {
        int y, gearTop, value;
    } gears[] = { { 60, 50, 50 }, { 0, 0, 100 }, { 80, 75, 25 }, { 30, 25, 75 }, { 100, 25, 75 } };
    for (const auto& c : gears) {
        click(&gear, QPoint(10, c.y));
        EXPECT_EQ(gear.m_gearTop, c.gearTop) << c.y;
        EXPECT_EQ(gear.value(), c.value) << c.y;
    }
    int g = 60;
    gear.setValue(g);
    EXPECT_EQ(gear.value(), 75); // snapped to the top of its gear (25 to 50 from the top)
    // Without gears the bar is continuous and never crashes.
    RoundGearVSlider plain;
    plain.resize(30, 100);
    // This bar has no handle to subtract, so y 40 of 100 pixels gives 100 - 40 = 60.
    click(&plain, QPoint(10, 40));
    EXPECT_EQ(plain.value(), 60);
}

// Every kind of the family at two sizes: the ends, the middle and a
// non-zero minimum map from a press to a value and back to the handle.
TEST(PaintedSliders, EveryKindAtTwoSizes)
{
    enum Kind { One, Two, RoundH, V, RoundV };
    // Returns the common base, so one loop can drive all kinds. A new kind needs a case here and,
    // if it is vertical, an entry in the vertical condition in the loop.
    auto make = [](Kind kind) -> std::unique_ptr<AbstractSlider> {
        switch (kind) {
        case One:
            return std::make_unique<SliderOneSection>();
        case Two:
            return std::make_unique<SliderTwoSection>();
        case RoundH:
            return std::make_unique<RoundHSlider>();
        case V:
            return std::make_unique<VSlider>();
        case RoundV:
            return std::make_unique<RoundVSlider>();
        }
        // Not reached by the kinds in the table, since each has its own return; it gives the
        // function a result on every path.
        return nullptr;
    };
    const struct {
        Kind kind;
        // at is both the pressed coordinate and the expected handle position after setValue. Rows
        // must therefore stay within the room, because a press beyond it would be bounded and
        // would not come back.
        int length, min, max, at, value;
    } cases[] = {
        // horizontal with handle 20: room = length - 20
        { One, 220, 0, 100, 0, 0 },
        { One, 220, 0, 100, 200, 100 },
        { One, 120, 10, 110, 50, 60 },
        { Two, 220, 0, 100, 200, 50 },
        { Two, 120, 0, 100, 50, 0 },
        { Two, 120, 0, 100, 0, -50 },
        // round bars have no handle: the whole length is room
        { RoundH, 200, 0, 100, 50, 25 },
        { RoundH, 100, 10, 110, 100, 110 },
        { RoundH, 100, 10, 110, 0, 10 },
        // vertical: the top is the maximum
        { V, 220, 0, 100, 0, 100 },
        { V, 120, 10, 110, 50, 60 },
        { V, 120, 10, 110, 100, 10 },
        { RoundV, 200, 0, 100, 50, 75 },
        { RoundV, 100, 10, 110, 0, 110 },
        { RoundV, 100, 10, 110, 100, 10 },
    };
    for (const auto& c : cases) {
        auto slider = make(c.kind);
        // Picks the direction of the size, the press and the cast below, so it has to name each
        // vertical kind.
        const bool vertical = c.kind == V || c.kind == RoundV;
        slider->resize(vertical ? QSize(24, c.length) : QSize(c.length, 24));
        slider->setRange(c.min, c.max);
        click(slider.get(), vertical ? QPoint(10, c.at) : QPoint(c.at, 10));
        EXPECT_EQ(slider->value(), c.value) << c.kind << " " << c.length << " " << c.at;
        int v = c.value;
        slider->setValue(v);
        // The two bases hold the position, not AbstractSlider, so the pointer is cast to the one
        // that matches the kind. static_cast checks nothing at run time: a wrong entry in vertical
        // would be undefined behaviour.
        const int pos = vertical ? static_cast<AbstractVSlider*>(slider.get())->m_sliderPos
                                 : static_cast<AbstractHSlider*>(slider.get())->m_sliderPos;
        EXPECT_EQ(pos, c.at) << c.kind << " " << c.length << " " << c.value;
        vetest::renderAlone(slider.get()); // paints at every size
    }
}

TEST(PaintedSliders, AnnouncementsTimedAndUntimed)
{
    SliderOneSection slider;
    slider.resize(220, 30);
    QSignalSpy press(&slider, &AbstractSlider::sigSliderPress);
    QSignalSpy changes(&slider, &AbstractSlider::sigSliderValueChange);
    QSignalSpy release(&slider, &AbstractSlider::sigSliderRelease);

    // Other buttons leave the slider untouched: no signal and no value.
    vetest::press(&slider, QPoint(20, 10), Qt::RightButton);
    EXPECT_EQ(press.count(), 0);
    EXPECT_EQ(slider.value(), 0);

    QElapsedTimer clock;
    // Started before the press, so the measured time covers every tick that can occur during the
    // drag.
    clock.start();
    vetest::press(&slider, QPoint(20, 10));
    EXPECT_EQ(press.count(), 1);
    // The press already sets the value to 10 but announces only itself.
    EXPECT_EQ(changes.count(), 0);
    for (int x = 30; x <= 80; x += 10)
        vetest::dragTo(&slider, QPoint(x, 10));
    EXPECT_EQ(changes.count(), 0); // nothing until the timer fires
    QTest::qWait(100);
    // On a busy machine the first tick may come later than 100 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() >= 1; }, 5000));
    const int ticks = changes.count();
    // At most one signal per 33 ms of elapsed time, plus one for a tick at the border: 100 ms
    // allow 3 + 1. Using the measured time keeps the bound valid on a slow machine.
    EXPECT_LE(ticks, int(clock.elapsed() / 33) + 1);
    // Six moves led to x 80, which is 80 * 100 / 200 = 40. Only the latest value counts; the ones
    // between may be skipped.
    EXPECT_EQ(changes.last().at(0).toInt(), 40);
    QTest::qWait(50);
    EXPECT_EQ(changes.count(), ticks); // unchanged values are not repeated
    vetest::dragTo(&slider, QPoint(120, 10));
    // Sends the value reached last, 60, even if no tick came after the move, and then the release
    // signal carries the same value.
    vetest::release(&slider, QPoint(120, 10));
    EXPECT_EQ(changes.last().at(0).toInt(), 60);
    ASSERT_EQ(release.count(), 1);
    EXPECT_EQ(release.at(0).at(0).toInt(), 60);

    // Untimed: every move is announced at once.
    slider.m_timedAnnounce = false;
    changes.clear();
    // The press takes the value from 60 to 0 without announcing it, so the count of 2 comes from
    // the two moves, with 5 and 10.
    vetest::press(&slider, QPoint(0, 10));
    vetest::dragTo(&slider, QPoint(10, 10));
    vetest::dragTo(&slider, QPoint(20, 10));
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).toInt(), 10);
    vetest::release(&slider, QPoint(20, 10));
    // The release has nothing new to add, because the last move has already sent 10.
    EXPECT_EQ(changes.count(), 2);
}

TEST(PaintedSliders, DisabledColours)
{
    SliderOneSection slider;
    slider.resize(220, 30);
    int v = 50;
    // Value 50 puts the handle at 100 to 119. The pixels below are thus the fill at x 50, the
    // middle of the handle at 110 and the free groove at 180.
    slider.setValue(v);
    QImage image = vetest::renderAlone(&slider);
    EXPECT_TRUE(near(image.pixelColor(50, 15), QColor("#0076ff")));
    EXPECT_TRUE(near(image.pixelColor(110, 15), Qt::white));
    slider.setEnabled(false);
    image = vetest::renderAlone(&slider);
    EXPECT_TRUE(near(image.pixelColor(50, 15), QColor("#929292")));
    // When disabled, the handle takes the colour of the fill and no longer stands out.
    EXPECT_TRUE(near(image.pixelColor(110, 15), QColor("#929292")));
    EXPECT_TRUE(near(image.pixelColor(180, 15), QColor("#333333")));
}

// ---------------------------------------------------------------- notched sliders

TEST(NotchedSliders, AudioInSnapsToDots)
{
    AudioInSldier slider;
    EXPECT_EQ(slider.size(), QSize(518, 38));
    QSignalSpy changes(&slider, &AbstractSlider::sigSliderValueChange);
    // The nearest notch wins and a tie goes to the lower one: 81 and 165 meet at 123, so 123 goes
    // to 81 and 124 to 165. Each notch is worth 4, and x 600 ends at the last one.
    const struct {
        int x, notch, value;
    } cases[] = { { 0, 0, 0 }, { 120, 81, 4 }, { 123, 81, 4 }, { 124, 165, 8 }, { 300, 333, 16 }, { 480, 498, 24 },
        { 600, 498, 24 } };
    for (const auto& c : cases) {
        changes.clear();
        vetest::press(&slider, QPoint(c.x, 19));
        EXPECT_EQ(changes.count(), 0);
        vetest::release(&slider, QPoint(c.x, 19));
        EXPECT_EQ(slider.m_sliderPos, c.notch) << c.x;
        // The release announces even an unchanged notch: the presses at 120 and 123 both end at
        // 81, and each gives one signal with the value 4.
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).toInt(), c.value) << c.x;
    }
    // A drag across a notch announces it at once.
    changes.clear();
    vetest::press(&slider, QPoint(100, 19));
    // The press at 100 rests on the notch at 81 and is silent; the move to 165 sends 8 before the
    // button is released, without a timer.
    vetest::dragTo(&slider, QPoint(165, 19));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 8);
    vetest::release(&slider, QPoint(165, 19));

    int v = 12;
    slider.setValue(v);
    // Value 12 is notch 3, since each notch stands for 4.
    EXPECT_EQ(slider.m_sliderPos, 249);
    const QImage image = vetest::renderAlone(&slider);
    // Highlighted from the dot at 336 towards the handle (the dot at 252
    // lies under the handle); the other dots keep the groove colour.
    EXPECT_TRUE(near(image.pixelColor(336 + 7, 14), QColor("#0076ff")));
    EXPECT_TRUE(near(image.pixelColor(300, 19), QColor("#0076ff")));
    EXPECT_TRUE(near(image.pixelColor(168 + 7, 14), QColor("#333333")));
    EXPECT_TRUE(near(image.pixelColor(420 + 7, 14), QColor("#333333")));
    EXPECT_TRUE(near(image.pixelColor(380, 19), QColor("#333333")));
}

TEST(NotchedSliders, SourceSliderHasANotchPerValue)
{
    AudioInSourceSlider slider;
    QSignalSpy changes(&slider, &AbstractSlider::sigSliderValueChange);
    // There are 21 pixels per value, so x 100 goes to 5 * 21 = 105. Some positions sit slightly
    // off that grid: 12 is at 249, not 252, and 24 is at 498, not 504. The table therefore gives
    // them in full.
    const struct {
        int x, notch, value;
    } cases[] = { { 100, 105, 5 }, { 22, 21, 1 }, { 250, 249, 12 }, { 497, 498, 24 } };
    for (const auto& c : cases) {
        changes.clear();
        click(&slider, QPoint(c.x, 19));
        EXPECT_EQ(slider.m_sliderPos, c.notch) << c.x;
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).toInt(), c.value) << c.x;
    }
}

TEST(NotchedSliders, CircleSliderSelectsListEntries)
{
    CircleHSlider slider;
    slider.resize(200, 30);
    QImage empty = vetest::renderAlone(&slider);
    // Without a list there are no entries to place, and nothing may be painted.
    for (int x = 0; x < 200; x += 10)
        ASSERT_EQ(empty.pixelColor(x, 15).alpha(), 0);
    slider.setValueList({ 30, 40, 50 });
    // The range holds indices into the list, not the entries: three entries give 0 to 2. The
    // signal carries the entry itself.
    EXPECT_EQ(slider.m_min, 0);
    EXPECT_EQ(slider.m_max, 2);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy changes(&slider, &AbstractSlider::sigSliderValueChange);
    // A press selects the last entry it has reached and does not round to the nearest. With three
    // entries over 200 pixels the middle one starts near 100, so 150 and even 199 give 40, while
    // 20 gives 30 and 230, past the end, gives 50.
    click(&slider, QPoint(150, 15));
    ASSERT_GE(changes.count(), 1);
    EXPECT_EQ(changes.last().at(0).toInt(), 40);
    click(&slider, QPoint(20, 15));
    EXPECT_EQ(changes.last().at(0).toInt(), 30);
    click(&slider, QPoint(199, 15));
    EXPECT_EQ(changes.last().at(0).toInt(), 40);
    click(&slider, QPoint(230, 15));
    EXPECT_EQ(changes.last().at(0).toInt(), 50);
    // One entry: no spacing to divide by, still paints.
    slider.setValueList({ 7 });
    vetest::renderAlone(&slider);
    EXPECT_EQ(slider.m_max, 0);
}

// ---------------------------------------------------------------- range slider

namespace {
// A slider of 200 pixels over the default 0..100, so each unit is two pixels wide in the tests
// below.
struct RangeFixture {
    RangeFixture(double minValue, double maxValue)
    {
        slider.resize(200, 20);
        slider.setSelectedValue(minValue, maxValue);
        slider.grab(); // the handles' rectangles come from a paint
    }
    DoubleSlider slider;
};
} // namespace

TEST(DoubleSlider, HandlePixelsAndBand)
{
    RangeFixture f(20, 80);
    // The minimum handle starts at its value's pixel, 20 * 2 = 40, and the maximum handle ends
    // just before its own: 80 * 2 - 4 = 156. The two thus meet without overlapping when their
    // values are equal.
    EXPECT_EQ(f.slider.getMinHandlePos(), QRect(40, 0, 4, 20));
    EXPECT_EQ(f.slider.getMaxHandlePos(), QRect(156, 0, 4, 20));
    const QImage image = vetest::renderAlone(&f.slider);
    // The pixels sit on both sides of each change of colour: 40 to 43 and 156 to 159 are the
    // handles, 44 to 155 the band between them. The band's colour goes on up to 163 before the
    // ground returns at 164.
    const struct {
        int x;
        const char* color;
    } pixels[] = { { 39, "#4f4f4f" }, { 40, "#45a4a1" }, { 43, "#45a4a1" }, { 44, "#4c6463" }, { 155, "#4c6463" },
        { 156, "#45a4a1" }, { 159, "#45a4a1" }, { 163, "#4c6463" }, { 164, "#4f4f4f" } };
    for (const auto& p : pixels)
        EXPECT_TRUE(near(image.pixelColor(p.x, 10), QColor(p.color), 2)) << p.x;

    // Handle width, a zero-span range and a disabled slider.
    f.slider.setHandleWidth(5);
    // Another paint is needed before the rectangles show the new width: 160 - 5 = 155.
    f.slider.grab();
    EXPECT_EQ(f.slider.getMaxHandlePos(), QRect(155, 0, 5, 20));
    QSignalSpy moved(&f.slider, &DoubleSlider::minHandlePosChange);
    f.slider.setEnabled(false);
    f.slider.setSelectedValue(10, 30);
    const QImage off = vetest::renderAlone(&f.slider);
    // Disabled, the whole slider has one colour: x 20 would be the minimum handle and x 100 the
    // ground for the values 10 and 30.
    EXPECT_TRUE(near(off.pixelColor(100, 10), QColor("#2f2f2f"), 2));
    EXPECT_TRUE(near(off.pixelColor(20, 10), QColor("#2f2f2f"), 2));
    // The minimum moved from 20 to 10, yet painting a disabled slider does not announce the
    // handle's position.
    EXPECT_EQ(moved.count(), 0);
    f.slider.setEnabled(true);
    // A range without a span must still paint. Once enabled again, the slider reports the handle
    // position exactly once by the end of the grab.
    f.slider.setRange(50, 50);
    f.slider.grab();
    EXPECT_EQ(moved.count(), 1);
}

TEST(DoubleSlider, DragHandsOverAndValuesNeverCross)
{
    RangeFixture f(20, 80);
    DoubleSlider& s = f.slider;
    QSignalSpy pressed(&s, &DoubleSlider::rangePressPressed);
    QSignalSpy moving(&s, &DoubleSlider::rangePressMoveing);
    QSignalSpy released(&s, &DoubleSlider::rangePressRelease);
    QSignalSpy minChanged(&s, &DoubleSlider::minValueChanged);
    QSignalSpy maxChanged(&s, &DoubleSlider::maxValueChanged);

    // x 42 lies within the minimum handle, 40 to 43. The signal's first argument is true for the
    // minimum handle, and grabbedHandle() gives 0 for the minimum, 1 for the maximum and 2 for
    // none.
    vetest::press(&s, QPoint(42, 10));
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_TRUE(pressed.at(0).at(0).toBool());
    EXPECT_EQ(s.grabbedHandle(), 0);
    // Each row continues from the one before. The value is x / 2: x 180 gives 90, beyond the
    // maximum of 80, so the maximum handle takes over and goes to 90 while the minimum stays at
    // 50. Later x 60 gives 30, below the minimum, and hands the drag back; only the next move
    // takes the minimum to 0.
    const struct {
        int x;
        double minValue, maxValue;
        int grabbed;
    } steps[] = {
        { 100, 50, 80, 0 },
        { 180, 50, 90, 1 }, // past the maximum: the drag goes to the maximum handle
        { 190, 50, 95, 1 },
        { 250, 50, 100, 1 },
        { 60, 50, 100, 0 }, // back below the minimum: handed back, nothing moves
        { -30, 0, 100, 0 },
    };
    for (const auto& st : steps) {
        vetest::dragTo(&s, QPoint(st.x, 10));
        EXPECT_DOUBLE_EQ(s.minValue(), st.minValue) << st.x;
        EXPECT_DOUBLE_EQ(s.maxValue(), st.maxValue) << st.x;
        EXPECT_EQ(s.grabbedHandle(), st.grabbed) << st.x;
        EXPECT_LE(s.minValue(), s.maxValue());
    }
    // One signal for each of the six moves, even the one at 60 that changes no value. The value
    // signals count real changes only: 50 and 0 for the minimum, then 90, 95 and 100 for the
    // maximum.
    EXPECT_EQ(moving.count(), 6);
    EXPECT_EQ(minChanged.count(), 2);
    EXPECT_EQ(maxChanged.count(), 3);

    // Arrow keys move the grabbed handle, bounded like a drag.
    QTest::keyClick(&s, Qt::Key_Right);
    EXPECT_NEAR(s.minValue(), 0.1, 1e-6);
    QTest::keyClick(&s, Qt::Key_Left);
    // The first press to the left undoes the step; this second one would go below the range and is
    // held at 0.
    QTest::keyClick(&s, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(s.minValue(), 0.0);
    vetest::release(&s, QPoint(0, 10));
    ASSERT_EQ(released.count(), 1);
    EXPECT_TRUE(released.at(0).at(0).toBool());
    // Back to none, so the key press that follows finds no handle to move.
    EXPECT_EQ(s.grabbedHandle(), 2);
    // Nothing grabbed: the keys do nothing.
    QTest::keyClick(&s, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(s.minValue(), 0.0);
}

TEST(DoubleSlider, HandlesTogetherAtAnEndAndFarPresses)
{
    {
        // Both handles sit at the left end, where only the maximum has somewhere to go. A press
        // away from them must therefore grab the maximum, or the slider could not be opened again.
        RangeFixture f(0, 0);
        vetest::press(&f.slider, QPoint(100, 10));
        EXPECT_EQ(f.slider.grabbedHandle(), 1);
        vetest::dragTo(&f.slider, QPoint(50, 10));
        EXPECT_DOUBLE_EQ(f.slider.maxValue(), 25);
        EXPECT_DOUBLE_EQ(f.slider.minValue(), 0);
    }
    {
        // The mirrored case at the right end: the minimum is grabbed, and x 150 takes it to 75.
        RangeFixture f(100, 100);
        vetest::press(&f.slider, QPoint(30, 10));
        EXPECT_EQ(f.slider.grabbedHandle(), 0);
        vetest::dragTo(&f.slider, QPoint(150, 10));
        EXPECT_DOUBLE_EQ(f.slider.minValue(), 75);
    }
    {
        RangeFixture f(20, 80);
        QSignalSpy pressed(&f.slider, &DoubleSlider::rangePressPressed);
        // With the handles apart, at 40 and 156, a press between them grabs neither, so the drag
        // and the key press that follow change nothing.
        vetest::press(&f.slider, QPoint(100, 10));
        EXPECT_EQ(f.slider.grabbedHandle(), 2);
        EXPECT_EQ(pressed.count(), 0);
        vetest::dragTo(&f.slider, QPoint(120, 10));
        QTest::keyClick(&f.slider, Qt::Key_Right);
        EXPECT_DOUBLE_EQ(f.slider.minValue(), 20);
        EXPECT_DOUBLE_EQ(f.slider.maxValue(), 80);
        // Leaving with a handle grabbed ends the drag.
        QSignalSpy released(&f.slider, &DoubleSlider::rangePressRelease);
        // Within the maximum handle, 156 to 159. Its release signal therefore carries false,
        // together with the current value, 80.
        vetest::press(&f.slider, QPoint(157, 10));
        vetest::leave(&f.slider);
        ASSERT_EQ(released.count(), 1);
        EXPECT_FALSE(released.at(0).at(0).toBool());
        EXPECT_DOUBLE_EQ(released.at(0).at(1).toDouble(), 80);
    }
    DoubleSlider s;
    QSignalSpy minChanged(&s, &DoubleSlider::minValueChanged);
    // Too small a change from the initial minimum to be announced, whereas 0.5 is.
    s.setMinValue(0.00005);
    EXPECT_EQ(minChanged.count(), 0);
    s.setMinValue(0.5);
    EXPECT_EQ(minChanged.count(), 1);
}

// ---------------------------------------------------------------- centre, click, two-icon

TEST(CenterSlider, PressesTicksAndStrip)
{
    CenterSlider slider;
    slider.resize(204, 30);
    QSignalSpy changes(&slider, &CenterSlider::valueChange);
    // On 204 pixels the middle is 102 and one pixel is one unit, so the value is x - 102: 2 gives
    // -100 and 202 gives 100. x 1 is outside the track and is ignored rather than bounded, so the
    // row keeps the 100 of the row before.
    const struct {
        int x, value;
        bool emitted;
    } presses[] = { { 102, 0, true }, { 2, -100, true }, { 202, 100, true }, { 1, 100, false }, { 52, -50, true } };
    for (const auto& p : presses) {
        changes.clear();
        click(&slider, QPoint(p.x, 10));
        EXPECT_EQ(slider.value(), p.value) << p.x;
        EXPECT_EQ(changes.count(), p.emitted ? 1 : 0) << p.x;
    }
    // A value outside the range is refused, not bounded: -50 from the last press stays.
    slider.setValue(150);
    EXPECT_EQ(slider.value(), -50);
    slider.setValue(0);
    // The one signal is still that of the last press, since the spy was not cleared; neither
    // setValue call added another.
    EXPECT_EQ(changes.count(), 1);

    // Value 0 covers the middle: no lighter stretch anywhere.
    QImage image = vetest::renderAlone(&slider);
    EXPECT_EQ(image.pixelColor(60, 20).alpha(), 191);
    EXPECT_EQ(image.pixelColor(150, 20).alpha(), 191);
    // The handle is now at 102 - 50 = 52. The stretch from there to the middle is painted lighter,
    // so x 80 changes while x 150 on the other side does not.
    slider.setValue(-50);
    image = vetest::renderAlone(&slider);
    EXPECT_EQ(image.pixelColor(80, 20).alpha(), 114);
    EXPECT_EQ(image.pixelColor(150, 20).alpha(), 191);

    CenterSlider ruler;
    ruler.resize(20, 40); // the value text sits well below the ruler
    image = vetest::renderAlone(&ruler);
    // Ticks stand four pixels apart: the one at x 0 is long and ends at y 5, those at 4 and 16 are
    // short and end at y 3. Each end is checked with the pixel below it, and 2 and 18 lie between
    // ticks.
    const struct {
        int x, y;
        bool tick;
    } ticks[] = { { 0, 5, true }, { 0, 6, false }, { 4, 3, true }, { 4, 4, false }, { 16, 3, true }, { 2, 1, false },
        { 18, 1, false } };
    for (const auto& t : ticks)
        EXPECT_EQ(image.pixelColor(t.x, t.y).lightness() > 120, t.tick) << t.x << "," << t.y;

    CenterSlider tiny; // no room for a handle: presses do nothing
    tiny.resize(3, 10);
    click(&tiny, QPoint(1, 5));
    EXPECT_EQ(tiny.value(), 0);
    vetest::renderAlone(&tiny);
}

TEST(ClickSlider, JumpsToPressBeforeItsOwnHandling)
{
    ClickSlider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.resize(200, 20);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    int valueAtSignal = -1;
    // Reads the slider while the signal is being sent, which shows that the value is already in
    // place when receivers run and not only after the press has been handled.
    QObject::connect(&slider, &ClickSlider::sig_mouse_press, [&](int) { valueAtSignal = slider.value(); });
    QSignalSpy presses(&slider, &ClickSlider::sig_mouse_press);
    QSignalSpy releases(&slider, &ClickSlider::sig_mouse_release);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(50, 10));
    ASSERT_EQ(presses.count(), 1);
    // x 50 of 200 pixels is a quarter of the range 0..100.
    EXPECT_EQ(presses.at(0).at(0).toInt(), 25);
    EXPECT_EQ(valueAtSignal, 25);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(releases.count(), 1);

    ClickSlider vertical;
    vertical.setOrientation(Qt::Vertical);
    vertical.setRange(10, 110);
    vertical.resize(20, 200);
    vertical.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&vertical));
    QSignalSpy vpress(&vertical, &ClickSlider::sig_mouse_press);
    QTest::mouseClick(&vertical, Qt::LeftButton, {}, QPoint(10, 50));
    ASSERT_EQ(vpress.count(), 1);
    // The top is the maximum here too: 110 - 50 * 100 / 200 = 85.
    EXPECT_EQ(vpress.at(0).at(0).toInt(), 85);
}

TEST(TwoIconSlider, ForwardsAndAnnouncesMouseChangesOnly)
{
    TwoIconSlider slider;
    EXPECT_EQ(slider.size(), QSize(320, 30));
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    EXPECT_EQ(slider.bar()->size(), QSize(180, 16));
    QSignalSpy changes(&slider, &TwoIconSlider::valueChanged);
    // Passed on to the inner bar without a signal.
    slider.setValue(40);
    EXPECT_EQ(slider.value(), 40);
    EXPECT_EQ(changes.count(), 0);
    // The middle of the 180-pixel bar gives 50. Press and release together lead to a single
    // announcement.
    QTest::mouseClick(slider.bar(), Qt::LeftButton, {}, QPoint(90, 8));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 50);
    EXPECT_EQ(slider.value(), 50);
}
