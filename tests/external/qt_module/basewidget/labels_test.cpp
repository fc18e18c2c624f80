// Labels: the style state, presses kept from the parent, the drag-to-change
// label, the icon label and the tip label.
#include <gtest/gtest.h>

#include <QPainter>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "external/qt_module/basewidget/label/iconlabel.h"
#include "external/qt_module/basewidget/label/label.h"
#include "external/qt_module/basewidget/label/tiplabel.h"
#include "external/qt_module/basewidget/label/touchlabel.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {
// Drives the label widgets with synthetic mouse, wheel, enter and leave events and reads the
// outcome back through signal spies, properties and grabbed pixels. The parent widget here counts
// the presses that reach it, which shows whether a child label kept an event or let it propagate.
// The label tests need no shown window, while the tip tests show one and also move the real
// cursor, which the whole desktop shares. The tip is brought up to date by a paint, so those tests
// grab the label before they ask about overflow or the tip window.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

QColor centreColour(QWidget* widget)
{
    // grab() renders the widget even when it was never shown, so the colour tests need no window
    // on screen.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

TEST(Label, QssStateRepolishesOnlyOnChange)
{
    // Declared before the label so that it is destroyed after it: setStyle() does not take
    // ownership of the style.
    vetest::CountingStyle style;
    Label label;
    label.setStyle(&style);
    QSignalSpy changed(&label, &Label::qssStateChanged);
    EXPECT_EQ(label.qssState(), -1);
    // Setting the style may itself polish the label, so the count is taken afterwards and only
    // differences are compared.
    const int before = style.polishes;
    // -1 is already the initial state, so this must not count as a change.
    label.setQssState(-1);
    EXPECT_EQ(style.polishes, before);
    label.setQssState(2);
    EXPECT_EQ(style.polishes, before + 1);
    label.setQssState(2);
    EXPECT_EQ(style.polishes, before + 1);
    EXPECT_EQ(label.property("qssState").toInt(), 2);
    // The signal stays silent even for the real change from -1 to 2, so a listener cannot rely on
    // it to follow the state.
    EXPECT_EQ(changed.count(), 0);
    // Takes the label off the local style while that style still exists.
    label.setStyle(nullptr);
}

TEST(Label, StyleRulesOnTheStateApplyAtOnce)
{
    QWidget parent;
    // A style sheet type selector writes the namespace separator as two dashes. The second rule
    // matches on the qssState property, which Qt evaluates again only when the widget is polished,
    // so without a repolish the label would stay blue.
    parent.setStyleSheet(R"(velmor--Label { background: rgb(0, 0, 255); }
velmor--Label[qssState="1"] { background: rgb(255, 0, 0); })");
    auto* label = new Label(&parent);
    label->resize(20, 20);
    label->setAutoFillBackground(true);
    parent.resize(40, 40);
    EXPECT_EQ(centreColour(label), QColor(0, 0, 255));
    label->setQssState(1);
    EXPECT_EQ(centreColour(label), QColor(255, 0, 0));
}

TEST(Label, PressDoesNotReachTheParent)
{
    // Child widgets are allocated with new and belong to this parent, which deletes them at the
    // end of the test.
    PressCounter parent;
    auto* kit = new Label(&parent);
    auto* plain = new QLabel(&parent);
    kit->setGeometry(0, 0, 20, 20);
    // The two labels cover x 0 to 19 and x 30 to 49, so they do not overlap and each click has one
    // target.
    plain->setGeometry(30, 0, 20, 20);
    QTest::mouseClick(kit, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(parent.presses, 0);
    QTest::mouseClick(plain, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); // a plain label passes it on
    // This second count also proves that the counter works, which gives the zero above its
    // meaning.
    EXPECT_EQ(parent.presses, 1);
}

TEST(TouchLabel, DragProposesValuesAndReleaseEndsTheDrag)
{
    // The argument is the step per pixel: 4 pixels to the right propose 4 * 0.5 = 2 more than the
    // text.
    TouchLabel label(0.5);
    label.setText("10");
    label.resize(60, 20);
    QSignalSpy values(&label, &TouchLabel::valueChanged);
    QSignalSpy starts(&label, &TouchLabel::startDrag);
    QSignalSpy clicks(&label, &TouchLabel::clicked);

    vetest::press(&label, QPoint(10, 5));
    vetest::dragTo(&label, QPoint(14, 9)); // vertical movement changes nothing
    ASSERT_EQ(values.count(), 1);
    EXPECT_DOUBLE_EQ(values.at(0).at(0).toDouble(), 12.0);
    // The second signal argument tells the source of the value: 0 during a drag, 1 on release and
    // 2 for the wheel.
    EXPECT_EQ(values.at(0).at(1).toInt(), 0);
    vetest::dragTo(&label, QPoint(10, 5)); // left: below 10
    // The movement counts from the previous event, not from the press: 10 + (10 - 14) * 0.5 = 8.
    // The base is still 10 because the label only proposes values and leaves its own text to the
    // owner.
    EXPECT_DOUBLE_EQ(values.at(1).at(0).toDouble(), 8.0);
    EXPECT_EQ(starts.count(), 1); // once per drag
    vetest::release(&label, QPoint(10, 5));
    ASSERT_EQ(values.count(), 3);
    // No movement since the last drag event, so the release proposes the unchanged text value.
    EXPECT_DOUBLE_EQ(values.at(2).at(0).toDouble(), 10.0);
    EXPECT_EQ(values.at(2).at(1).toInt(), 1);
    // A release that ends a drag must not count as a click as well.
    EXPECT_EQ(clicks.count(), 0);

    // Press and release without moving: a click, no value.
    values.clear();
    vetest::press(&label, QPoint(10, 5));
    vetest::release(&label, QPoint(10, 5));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(values.count(), 0);

    // A new drag starts again.
    vetest::press(&label, QPoint(10, 5));
    vetest::dragTo(&label, QPoint(11, 5));
    EXPECT_EQ(starts.count(), 2);
    vetest::release(&label, QPoint(11, 5));
}

TEST(TouchLabel, WheelStepsAndCursors)
{
    // A delta of 0 steps down like a negative one: 10 - 0.5 = 9.5.
    const struct {
        const char* text;
        int delta;
        double expected;
    } cases[] = {
        { "10", 120, 10.5 }, { "10", -120, 9.5 }, { "10", 0, 9.5 }, { "abc", 120, 0.5 }, // not a number: based on 0
    };
    TouchLabel label;
    label.setStep(0.5);
    EXPECT_DOUBLE_EQ(label.getStep(), 0.5);
    QSignalSpy values(&label, &TouchLabel::valueChanged);
    for (const auto& c : cases) {
        label.setText(c.text);
        vetest::wheel(&label, c.delta);
        // Stops the test here, since last() on an empty list would be invalid.
        ASSERT_FALSE(values.isEmpty());
        EXPECT_DOUBLE_EQ(values.last().at(0).toDouble(), c.expected) << c.text << " " << c.delta;
        EXPECT_EQ(values.last().at(1).toInt(), 2);
    }
    // The wheel leaves the vertical cursor behind; entering switches to the horizontal one and
    // leaving to a blank one.
    EXPECT_EQ(label.cursor().shape(), Qt::SizeVerCursor);
    vetest::enter(&label);
    EXPECT_EQ(label.cursor().shape(), Qt::SizeHorCursor);
    vetest::leave(&label);
    EXPECT_EQ(label.cursor().shape(), Qt::BlankCursor);

    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    label.setHorizontalCursorPixmap(picture);
    label.setVerticalCursorPixmap(picture);
    vetest::enter(&label);
    EXPECT_EQ(label.cursor().shape(), Qt::BitmapCursor);
    // The hot spot is the middle of the picture: 16 / 2 = 8 on both axes.
    EXPECT_EQ(label.cursor().hotSpot(), QPoint(8, 8));
}

TEST(IconLabel, SignalsOnlyForANewPictureAndPaintsTheDefaultStretched)
{
    IconLabel icon;
    icon.resize(40, 20);
    QSignalSpy changed(&icon, &IconLabel::pixmapChanged);
    icon.setPixmap(QPixmap()); // null again: nothing
    EXPECT_EQ(changed.count(), 0);

    // A square picture on a 40 by 20 label: if the aspect ratio were kept, the corners checked
    // below would stay unpainted.
    QPixmap fallback(2, 2);
    fallback.fill(Qt::red);
    icon.setDefaultPixmap(fallback);
    const QImage shown = icon.grab().toImage();
    for (const QPoint& p : { QPoint(0, 0), QPoint(39, 19), QPoint(20, 10), QPoint(39, 0) })
        EXPECT_EQ(shown.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();

    QPixmap picture(3, 3);
    picture.fill(Qt::blue);
    icon.setPixmap(picture);
    // The same pixmap again has the same cache key and must not announce a second change.
    icon.setPixmap(picture);
    // One signal in all, so setting the default pixmap did not announce anything either.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(centreColour(&icon), QColor(Qt::blue));
    EXPECT_EQ(icon.property("pixmap").value<QPixmap>().cacheKey(), picture.cacheKey());
}

namespace {
// One horizontal alignment of the label text; the name labels failures and picks the case that
// saves a screenshot.
struct TipCase {
    Qt::Alignment align;
    const char* name;
};
} // namespace

TEST(TipLabel, OverflowingTextShowsTheWholeTextWhileHovered)
{
    const TipCase cases[] = {
        { Qt::AlignLeft | Qt::AlignVCenter, "left" },
        { Qt::AlignHCenter | Qt::AlignVCenter, "centre" },
        { Qt::AlignRight | Qt::AlignVCenter, "right" },
    };
    const QString longText = QStringLiteral("A text far too long for a hundred pixels of label");
    for (const auto& c : cases) {
        QWidget window;
        window.setGeometry(300, 300, 400, 100);
        auto* label = new TipLabel(&window);
        label->setGeometry(50, 30, 100, 24);
        label->setAlignment(c.align);
        label->setText(longText);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        label->grab(); // a paint brings the tip up to date
        ASSERT_TRUE(label->isOverflowing()) << c.name;
        TipLabel::MyTip* tip = label->tip();
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->text(), longText);
        EXPECT_TRUE(tip->styleSheet().contains("background-color: #adadad"));

        // The real cursor goes to the middle of the label before the synthetic enter, so that both
        // agree that the label is hovered.
        QCursor::setPos(label->mapToGlobal(QPoint(50, 12)));
        vetest::enter(label);
        EXPECT_TRUE(tip->isVisible()) << c.name;
        const QPoint origin = label->mapToGlobal(QPoint(0, 0));
        // For left alignment the tip starts 4 pixels left of the label; centred tips share its
        // middle and right-aligned ones its right edge.
        int expectedX = origin.x() - 4;
        if (c.align & Qt::AlignHCenter)
            expectedX = origin.x() + label->width() / 2 - tip->width() / 2;
        else if (c.align & Qt::AlignRight)
            expectedX = origin.x() + label->width() - tip->width();
        EXPECT_EQ(tip->pos().x(), expectedX) << c.name;
        // Rounding up matters when the tip is the lower of the two by an odd number: 24 - 17 = 7
        // gives 4, where integer division would give 3.
        EXPECT_EQ(tip->pos().y(), origin.y() + static_cast<int>(std::ceil((label->height() - tip->height()) / 2.0)))
            << c.name;
        if (QString(c.name) == "left")
            vetest::saveScreenshot(tip, "tiplabel_tip");

        // A point in the window but outside the label, which ends at x 149 and y 53.
        QCursor::setPos(window.mapToGlobal(QPoint(300, 90)));
        vetest::leave(label);
        EXPECT_FALSE(tip->isVisible()) << c.name;

        // The same text again keeps the tip window.
        label->setText(longText);
        label->grab();
        EXPECT_EQ(label->tip(), tip);
    }
}

TEST(TipLabel, TextThatFitsShowsNothing)
{
    QWidget window;
    window.setGeometry(300, 300, 400, 100);
    auto* label = new TipLabel(&window);
    label->setGeometry(10, 10, 300, 24);
    label->setText("Short");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    label->grab();
    EXPECT_FALSE(label->isOverflowing());
    QCursor::setPos(label->mapToGlobal(QPoint(5, 5)));
    vetest::enter(label);
    // The tip window exists even when the text fits; it is just not shown, while hovering is still
    // tracked.
    EXPECT_FALSE(label->tip()->isVisible());
    EXPECT_TRUE(label->isHover());

    // A new text replaces the tip window.
    TipLabel::MyTip* before = label->tip();
    label->setText("Other");
    label->grab();
    // A tip pointer kept from before a text change is out of date after the next paint, so callers
    // must ask for tip() again.
    EXPECT_NE(label->tip(), before);
}

TEST(TipLabel, WindowDeactivationHidesTheTipShortlyAfter)
{
    // The real cursor stays far away, so that no real enter or leave event
    // shows or hides the tip behind the test's back.
    QCursor::setPos(1900, 1060);
    QWidget window;
    window.setGeometry(300, 300, 400, 100);
    auto* label = new TipLabel(&window);
    label->setGeometry(10, 10, 60, 24);
    label->setText("Much longer than sixty pixels of label");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    label->grab();
    ASSERT_TRUE(label->isOverflowing());
    vetest::enter(label);
    ASSERT_TRUE(label->tip()->isVisible());
    // Sent straight to the label, so the window itself stays active and the result does not depend
    // on the window manager.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(label, &deactivate);
    EXPECT_TRUE(label->tip()->isVisible()); // not at once
    // The 2000 ms are an upper limit; the wait ends as soon as the tip is hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !label->tip()->isVisible(); }, 2000));
}
