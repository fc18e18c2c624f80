// Slider with spin box, soft-range spin box, the check-box table, and the
// range bar, rubber band and rotating indicator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"
#include "external/qt_module/basewidget/sliderandspinbox/sliderandspinbox.h"
#include "external/qt_module/basewidget/tableview/checkboxtable.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

// An active window holding the widget under test and a field that can take
// the focus away from it.
struct Host {
    // The widget must come from new: setParent hands it to this stack window, which deletes it
    // together with the line edit when the Host goes out of scope.
    explicit Host(QWidget* widget)
    {
        auto* layout = new QVBoxLayout(&window);
        widget->setParent(&window);
        layout->addWidget(widget);
        other = new QLineEdit(&window);
        layout->addWidget(other);
        window.resize(320, 120);
        window.show();
        window.activateWindow();
        // False if the window does not become active in time. Callers assert on it first, because
        // keyboard focus, and with it the end of editing on focus loss, needs an active window.
        active = QTest::qWaitForWindowActive(&window);
    }
    QWidget window;
    QLineEdit* other;
    bool active = false;
};

// Replaces the box's content the way a user would. selectAll makes the first key overwrite the old
// value instead of adding digits to it, and Return ends the editing so that clamping done at that
// point has happened on return.
void typeInto(QAbstractSpinBox* box, const QString& text)
{
    box->setFocus(Qt::OtherFocusReason);
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace

TEST(SliderAndSpinBox, TypedValuesAreClampedToTheRange)
{
    auto* pair = new SliderAndSpinBox;
    Host host(pair);
    ASSERT_TRUE(host.active);
    EXPECT_EQ(pair->objectName(), "SliderAndSpinBox");
    EXPECT_EQ(pair->spinBox()->width(), 40);
    // Before setRange the slider keeps the toolkit's range while a typed value
    // is clamped to 0 to 100.
    EXPECT_EQ(pair->slider()->maximum(), 99);
    // 100 lies within the field's limits but above the slider's maximum of 99, so the two part by
    // one here, and the slider's 99 does not come back to the field.
    typeInto(pair->spinBox(), "100");
    EXPECT_EQ(pair->spinBox()->value(), 100);
    EXPECT_EQ(pair->slider()->value(), 99);

    // From here both parts share the same limits, so every case below expects one value from
    // field, slider and pair. The spy is made afterwards to leave out signals from the set-up.
    pair->setRange(0, 100);
    QSignalSpy changes(pair, &SliderAndSpinBox::valueChanged);
    const struct {
        const char* typed;
        int value;
    } cases[] = { { "250", 100 }, { "-5", 0 }, { "42", 42 } };
    for (const auto& c : cases) {
        typeInto(pair->spinBox(), c.typed);
        EXPECT_EQ(pair->spinBox()->value(), c.value) << c.typed;
        EXPECT_EQ(pair->slider()->value(), c.value) << c.typed;
        EXPECT_EQ(pair->value(), c.value) << c.typed;
    }
    // The field already holds 100 when 250 is typed, so that case need not signal. The steps to 0
    // and then to 42 account for the two.
    ASSERT_GE(changes.count(), 2);
    EXPECT_EQ(changes.last().at(0).toInt(), 42);

    // Dragging the slider moves the field along.
    pair->slider()->setFocus();
    // End moves a slider to its maximum, so 100 shows that setRange reached the slider as well as
    // the field.
    QTest::keyClick(pair->slider(), Qt::Key_End);
    EXPECT_EQ(pair->slider()->value(), 100);
    // While the slider counts as held down, setSliderPosition acts as a drag and emits
    // sliderMoved. With tracking on, the value follows at once, so the field shows 70 before the
    // slider is let go.
    pair->slider()->setSliderDown(true);
    pair->slider()->setSliderPosition(70);
    EXPECT_EQ(pair->spinBox()->value(), 70);
    pair->slider()->setSliderDown(false);
    EXPECT_EQ(changes.last().at(0).toInt(), 70);
    pair->setSuffix(" %");
    EXPECT_EQ(pair->spinBox()->text(), "70 %");
}

TEST(SpinBox, SoftRangeAppliesWhenEditingEnds)
{
    auto* box = new SpinBox;
    Host host(box);
    ASSERT_TRUE(host.active);
    // Never set: 0 to 0 turns every value into 0.
    typeInto(box, "37");
    EXPECT_EQ(box->value(), 0);

    // The soft range must not act during typing: the way to 15 passes through 1, which is below 10
    // and would be changed before the 5 arrives.
    box->setRangeData(10, 20);
    const struct {
        const char* typed;
        int value;
    } cases[] = { { "50", 20 }, { "5", 10 }, { "15", 15 } };
    for (const auto& c : cases) {
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        QTest::keyClicks(box, c.typed);
        EXPECT_EQ(box->value(), QString(c.typed).toInt()); // accepted while typing
        // Moving the focus is what triggers the clamp here, as no Return is sent: 50 drops to 20,
        // 5 rises to 10 and 15 stays.
        host.other->setFocus(Qt::OtherFocusReason); // editing ends on focus loss
        QApplication::processEvents();
        EXPECT_EQ(box->value(), c.value) << c.typed;
    }
    // The box holds 15 from the last case, so ending at 20 shows that the slot clamps its
    // argument, 99, and writes the result to the box.
    box->onValueChanged(99);
    EXPECT_EQ(box->value(), 20);
}

namespace {
// A shown table of 4 rows and 3 columns whose first column holds check boxes. The model is
// declared before the view, so the view is destroyed first and does not outlive its data.
struct CheckTable {
    CheckTable()
    {
        model.setRowCount(4);
        model.setColumnCount(3);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) {
                auto* item = new QStandardItem(c == 0 ? QString() : QStringLiteral("clip_%1_%2").arg(r).arg(c));
                // The check state lives in UserRole of the column 0 items, and each starts
                // unchecked. Items are not editable, so a click cannot open a text editor over the
                // cell.
                item->setData(false, Qt::UserRole);
                item->setEditable(false);
                model.setItem(r, c, item);
            }
        header = new CheckBoxHeaderView(Qt::Horizontal, &view);
        view.setHorizontalHeader(header);
        view.setModel(&model);
        // The view does not take ownership of a delegate set for a column, so the delegate gets
        // the view as parent to be deleted with it.
        view.setItemDelegateForColumn(0, new CheckBoxDelegate(&view));
        // Has to follow setModel: until the header has a model it has no sections, and a width set
        // for column 0 would be lost.
        view.setColumnWidth(0, 30);
        view.resize(360, 200);
        view.show();
    }
    // visualRect answers in viewport coordinates, so clicks at this point must be sent to
    // view.viewport() and not to the view itself.
    QPoint cellCentre(int row, int column) const { return view.visualRect(model.index(row, column)).center(); }
    QStandardItemModel model;
    TableView view;
    CheckBoxHeaderView* header;
};
} // namespace

TEST(CheckBoxTable, CellsHeaderAndSelectionCount)
{
    {
        CheckBoxHeaderView fresh(Qt::Horizontal);
        EXPECT_EQ(fresh.hotRect(), QRect(0, 0, 20, 20));
    }
    CheckTable t;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.view));
    QWidget* cells = t.view.viewport();
    // Each click flips the stored state, so three clicks on one cell give true, false, true. Row 0
    // is checked afterwards to show that its state is separate.
    for (bool expected : { true, false, true }) {
        QTest::mouseClick(cells, Qt::LeftButton, {}, t.cellCentre(1, 0));
        EXPECT_EQ(t.model.index(1, 0).data(Qt::UserRole).toBool(), expected);
    }
    EXPECT_FALSE(t.model.index(0, 0).data(Qt::UserRole).toBool());
    vetest::saveScreenshot(&t.view, "checkboxtable");

    // The header's box: the first section is the hot area after a resize.
    EXPECT_EQ(t.header->hotRect(), QRect(0, 0, t.header->sectionSize(0), t.header->height()));
    QSignalSpy toggles(t.header, &CheckBoxHeaderView::checkChange);
    QWidget* headerArea = t.header->viewport();
    // x 10 falls inside the first section, which is the hot area. The signal carries the new
    // state: true on this click, false on the second left click further down.
    QTest::mouseClick(headerArea, Qt::LeftButton, {}, QPoint(10, t.header->height() / 2));
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_TRUE(toggles.at(0).at(0).toBool());
    EXPECT_TRUE(t.header->isChecked());
    // Neither a right click inside the hot area nor a left click 40 pixels past its edge may
    // toggle, so the count stays at 1 through both.
    QTest::mouseClick(headerArea, Qt::RightButton, {}, QPoint(10, t.header->height() / 2));
    EXPECT_EQ(toggles.count(), 1);
    QTest::mouseClick(headerArea, Qt::LeftButton, {}, QPoint(t.header->sectionSize(0) + 40, t.header->height() / 2));
    EXPECT_EQ(toggles.count(), 1);
    QTest::mouseClick(headerArea, Qt::LeftButton, {}, QPoint(10, t.header->height() / 2));
    ASSERT_EQ(toggles.count(), 2);
    EXPECT_FALSE(toggles.at(1).at(0).toBool());
    t.header->setChecked(true);
    EXPECT_TRUE(t.header->isChecked());

    QSignalSpy counts(&t.view, &TableView::selectCountChange);
    // Starts from an empty selection. The plain click then selects one cell and the two Control
    // clicks add one each, so signal and getter must both end at 3.
    t.view.clearSelection();
    QTest::mouseClick(cells, Qt::LeftButton, {}, t.cellCentre(0, 1));
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ControlModifier, t.cellCentre(1, 1));
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ControlModifier, t.cellCentre(2, 2));
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), 3);
    EXPECT_EQ(t.view.getSelectCount(), 3);
}

namespace {
// A range bar 400 pixels wide at x 0 of its owner, handles 2 wide: the left
// handle at 50, the right one 100 pixels from the right end.
struct RangeBar {
    // The bar is a child of the owner and is deleted with it. The last call places the handles and
    // sets a minimum gap of 10 between their centres; the left handle covers 50 to 52, the right
    // one 298 to 300.
    RangeBar()
    {
        owner.resize(400, 40);
        bar = new RectangleWidget(&owner);
        bar->setGeometry(0, 5, 400, 30);
        bar->setPosMinMaxRange(0, 400);
        bar->setPosRange(0, 400);
        bar->updateHandleAndPos(50, 100, 10);
    }
    QWidget owner;
    RectangleWidget* bar;
};
} // namespace

TEST(RectangleWidget, DraggingHandlesStaysInOrder)
{
    RangeBar f;
    RectangleWidget* bar = f.bar;
    QSignalSpy pressed(bar, &RectangleWidget::dragHandlePressed);
    QSignalSpy moved(bar, &RectangleWidget::dragHandleMove);
    QSignalSpy released(bar, &RectangleWidget::dragHandleRelease);

    // 51 is the centre of the left handle. The signal reports true for the left handle and its
    // left edge, 50, not the mouse position.
    vetest::press(bar, QPoint(51, 10));
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_TRUE(pressed.at(0).at(0).toBool());
    EXPECT_DOUBLE_EQ(pressed.at(0).at(1).toDouble(), 50);
    const struct {
        int x;
        double left;
    } leftSteps[] = {
        { 151, 150 }, { 391, 288 }, // stops the minimum gap short of the right handle's centre
        { 40, 39 }, { -200, 0 }, // never below 0
    };
    // All steps belong to one drag. The handle is centred on the mouse, so x 151 gives 150. At 391
    // the limit applies: the right centre is 299, minus the gap 289, minus half a handle 288.
    for (const auto& st : leftSteps) {
        moved.clear();
        vetest::dragTo(bar, QPoint(st.x, 10));
        EXPECT_DOUBLE_EQ(bar->state().leftPos, st.left) << st.x;
        ASSERT_EQ(moved.count(), 1);
        EXPECT_TRUE(moved.at(0).at(0).toBool());
        EXPECT_DOUBLE_EQ(moved.at(0).at(1).toDouble(), st.left);
    }
    vetest::release(bar, QPoint(-200, 10));
    ASSERT_EQ(released.count(), 1);
    EXPECT_DOUBLE_EQ(released.at(0).at(1).toDouble(), 0);
    EXPECT_FALSE(bar->state().pressed);

    // The right handle (its right edge 100 from the end) never passes the left one.
    bar->updateHandleAndPos(50, 100, 10);
    vetest::press(bar, QPoint(299, 10));
    ASSERT_EQ(pressed.count(), 2);
    EXPECT_FALSE(pressed.at(1).at(0).toBool());
    const struct {
        int x;
        double right;
    } rightSteps[] = { { 200, 199 }, { 0, 338 }, { 390, 9 }, { 600, 0 } };
    // rightPos counts from the bar's right end to the handle's right edge: x 200 puts that edge at
    // 201, and 400 - 201 = 199. At x 0 the left centre 51 plus the gap gives 61, the edge is 62,
    // and 400 - 62 = 338.
    for (const auto& st : rightSteps) {
        vetest::dragTo(bar, QPoint(st.x, 10));
        EXPECT_DOUBLE_EQ(bar->state().rightPos, st.right) << st.x;
        EXPECT_LT(bar->state().leftPos + 1, bar->width() - bar->state().rightPos - 1);
    }
    vetest::release(bar, QPoint(600, 10));
}

TEST(RectangleWidget, OwnerCanForbidAMove)
{
    RangeBar f;
    RectangleWidget* bar = f.bar;
    int steps = 0;
    // The slot runs inside the signal, while the bar is still handling the move. Forbidding the
    // left handle on the second step therefore already undoes that step.
    QObject::connect(bar, &RectangleWidget::dragHandleMove, [&](bool left, double) {
        if (left && ++steps == 2)
            bar->setLeftHandleMove(false);
    });
    vetest::press(bar, QPoint(51, 10));
    vetest::dragTo(bar, QPoint(71, 10));
    EXPECT_DOUBLE_EQ(bar->state().leftPos, 70);
    vetest::dragTo(bar, QPoint(91, 10)); // forbidden: back to the previous position
    EXPECT_DOUBLE_EQ(bar->state().leftPos, 70);
    QSignalSpy moved(bar, &RectangleWidget::dragHandleMove);
    vetest::dragTo(bar, QPoint(121, 10)); // only reports now
    EXPECT_DOUBLE_EQ(bar->state().leftPos, 70);
    ASSERT_EQ(moved.count(), 1);
    // The signal carries the position asked for, 121 - 1 = 120, although the handle stays at 70.
    // The release below reports the kept 70.
    EXPECT_DOUBLE_EQ(moved.at(0).at(1).toDouble(), 120);
    // The other handle is still movable, so the drag's end is reported.
    QSignalSpy released(bar, &RectangleWidget::dragHandleRelease);
    vetest::release(bar, QPoint(121, 10));
    ASSERT_EQ(released.count(), 1);
    EXPECT_DOUBLE_EQ(released.at(0).at(1).toDouble(), 70);
}

TEST(RectangleWidget, HiddenHandlesGeometryAndOwnerEntries)
{
    RangeBar f;
    RectangleWidget* bar = f.bar;
    bar->setProperty("dataSource", 7);
    QSignalSpy sources(bar, &RectangleWidget::dataSource);
    QSignalSpy pressed(bar, &RectangleWidget::dragHandlePressed);
    bar->showHandle(false);
    const struct {
        int x;
        bool inside;
    } presses[] = { { 51, false }, { 200, true }, { 20, false }, { 299, false }, { 53, true } };
    // With handles hidden, a press does not start a drag but reports the dataSource property and
    // whether the point lies between the handles. 51 and 299 are on the handles and count as
    // outside; 53 is just past the left one.
    for (const auto& p : presses) {
        sources.clear();
        vetest::press(bar, QPoint(p.x, 10));
        vetest::release(bar, QPoint(p.x, 10));
        ASSERT_EQ(sources.count(), 1) << p.x;
        EXPECT_EQ(sources.at(0).at(0).toInt(), 7);
        EXPECT_EQ(sources.at(0).at(1).toBool(), p.inside) << p.x;
    }
    EXPECT_EQ(pressed.count(), 0);
    // These calls take points in the owner's coordinates. The bar covers y 5 to 34, so y 15 is on
    // it and y 100 is below it. A handle is hit only while handles are shown.
    EXPECT_FALSE(bar->mouseMove(QPoint(51, 15), nullptr));
    bar->showHandle(true);
    EXPECT_TRUE(bar->mouseMove(QPoint(51, 15), nullptr));
    EXPECT_FALSE(bar->mouseMove(QPoint(51, 100), nullptr));
    sources.clear();
    EXPECT_TRUE(bar->mouseReleased(QPoint(200, 15), nullptr));
    EXPECT_EQ(sources.count(), 1);
    EXPECT_FALSE(bar->mouseReleased(QPoint(20, 15), nullptr));
    // Integer division gives 349 / 2 = 174. The y of 15 is half the bar's height of 30.
    EXPECT_EQ(bar->getCenterPoint(), QPoint((50 + 299) / 2, 15));

    // Both limits are stored one lower than given, which matches half of the 2 pixel handle: 10
    // becomes 9 and 90 becomes 89.
    bar->setPosRange(10, 90);
    EXPECT_DOUBLE_EQ(bar->state().posLower, 9);
    EXPECT_DOUBLE_EQ(bar->state().posUpper, 89);
    bar->setLeftHandlePixmap(QPixmap(12, 20));
    EXPECT_EQ(bar->state().handleWidth, 12);
    // The width of 30 is not taken over: the shared handle width stays at the 12 set by the left
    // pixmap.
    bar->setRightHandlePixmap(QPixmap(30, 20));
    EXPECT_EQ(bar->state().handleWidth, 12);
}

TEST(RubberAndRotation, CornersAndTurning)
{
    const struct {
        // The lengths fit a twelfth of the width, held between 8 and 40: 240 gives 20, 600 would
        // give 50 and is cut to 40, 60 would give 5 and is raised to 8.
        int width, corner;
    } corners[] = { { 600, 40 }, { 480, 40 }, { 240, 20 }, { 60, 8 } };
    for (const auto& c : corners) {
        RubberWidget rubber;
        rubber.resize(c.width, 120);
        EXPECT_EQ(rubber.cornerLength(), c.corner) << c.width;
        EXPECT_EQ(rubber.cornerLength() / 3, c.corner / 3);
    }
    RubberWidget rubber;
    rubber.resize(300, 200);
    // At width 300 the corner length is 25, so y 15 on the left edge is on a bracket and y 100 is
    // between two. Alpha 0 there also shows that the fill does not reach the edge.
    const QImage image = vetest::renderAlone(&rubber);
    EXPECT_EQ(image.pixelColor(150, 100).alpha(), 128); // translucent fill
    EXPECT_GT(image.pixelColor(0, 15).green(), 150); // the bracket's stroke
    EXPECT_EQ(image.pixelColor(0, 100).alpha(), 0); // no edge between brackets
    image.save(QStringLiteral(VE_SCREENSHOT_DIR) + "/rubberwidget.png");

    QWidget owner;
    owner.resize(100, 100);
    auto* turning = new RotationWidget(&owner);
    turning->resize(60, 60);
    QPixmap arrow(60, 60);
    // A new QPixmap has undefined content, so it is cleared before the bar is drawn.
    arrow.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is passed on, as a pixmap should not
        // be copied while it is being painted on.
        QPainter p(&arrow);
        p.fillRect(QRect(25, 0, 10, 30), QColor("#45a4a1"));
    }
    turning->setPixmap(arrow);
    turning->setText("42%");
    turning->setPixelSize(14);
    EXPECT_FALSE(turning->isTurning());
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    EXPECT_TRUE(turning->isTurning());
    // Showing the widget started the turning in steps of 13 degrees. Keep this wait short: 360 is
    // not a multiple of 13, so the remainder check is meant for the first turn.
    QTest::qWait(120);
    EXPECT_GE(turning->angle(), 13);
    EXPECT_EQ(turning->angle() % 13, 0);
    vetest::saveScreenshot(turning, "rotationwidget");
    turning->hide();
    EXPECT_FALSE(turning->isTurning());
    EXPECT_EQ(turning->angle(), 0);
    // Step and interval are changed while hidden, after hide has reset the angle to 0. Right after
    // show the angle is still 0, because no timer event runs until qWait.
    turning->setOffset(5);
    turning->setInternal(10);
    turning->show();
    EXPECT_EQ(turning->angle(), 0);
    QTest::qWait(60);
    EXPECT_EQ(turning->angle() % 5, 0);
    EXPECT_GT(turning->angle(), 0);
}
