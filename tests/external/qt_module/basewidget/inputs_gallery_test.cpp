// A gallery window of the kit's inputs, indicators and sliders, styled by
// each edition's sheets and saved under <build>/screenshots for a person to
// look at (no pixel comparison; the checks are that every widget shows).
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/layout/flowlayout.h"
#include "external/qt_module/basewidget/lineedit/doublelablelineedit.h"
#include "external/qt_module/basewidget/lineedit/framenumedit.h"
#include "external/qt_module/basewidget/lineedit/lineedit.h"
#include "external/qt_module/basewidget/lineedit/lineeditusercontrol.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "external/qt_module/basewidget/loading/ezloadingwidget.h"
#include "external/qt_module/basewidget/progressbar/progressbar.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"
#include "external/qt_module/basewidget/slider/abstractslider.h"
#include "external/qt_module/basewidget/slider/audioinslider.h"
#include "external/qt_module/basewidget/slider/centerslider.h"
#include "external/qt_module/basewidget/slider/doubleslider.h"
#include "external/qt_module/basewidget/sliderandspinbox/sliderandspinbox.h"
#include "external/qt_module/basewidget/tableview/checkboxtable.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

// A plain window whose constructor fills a grid and records in shown what it placed there. The
// test walks that list, so an input added through the local helper is checked without further
// code.
class InputsGallery : public QWidget {
public:
    InputsGallery()
    {
        // The test's sheet selects this name to paint the window's background; the two have to be
        // changed together.
        setObjectName("inputsGallery");
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(16, 12, 16, 12);
        grid->setHorizontalSpacing(18);
        grid->setVerticalSpacing(8);
        int row = 0;
        int column = 0;
        // Fills the grid downwards in pairs of columns, captions in even ones and widgets in odd
        // ones. After 13 rows it starts the next pair: the 14th widget, SliderOneSection, lands in
        // row 0, columns 2 and 3. With 28 calls the pairs hold 13, 13 and 2.
        auto add = [&](const QString& name, QWidget* widget) {
            auto* caption = new QLabel(name, this);
            caption->setStyleSheet("color: #808080;");
            grid->addWidget(caption, row, column * 2);
            grid->addWidget(widget, row, column * 2 + 1, Qt::AlignLeft | Qt::AlignVCenter);
            // Records the widget that was passed in. Where that is a host, the test looks at the
            // host and not at the widgets inside it.
            shown.append(widget);
            if (++row == 13) {
                row = 0;
                ++column;
            }
        };

        auto* flowHost = new QWidget(this);
        flowHost->setFixedWidth(240);
        auto* flow = new FlowLayout(flowHost, 0, 6, 4);
        for (const char* name : { "Stitch", "Colour", "Stabilise", "Audio", "Logo", "Dashboard" }) {
            auto* b = new QPushButton(name, flowHost);
            b->setFixedSize(70, 22);
            flow->addWidget(b);
        }
        // Computed after the buttons are added, since the height depends on how they wrap. Three
        // buttons take 3 x 70 = 210 of the 240 px, a fourth would need 280, so the six make two
        // rows.
        flowHost->setFixedHeight(flow->heightForWidth(240));
        add("FlowLayout", flowHost);

        edit = new LineEdit(this);
        edit->setText("Untitled project");
        edit->setFixedWidth(160);
        add("LineEdit", edit);
        auto* degrees = new DoubleLineEdit(this);
        degrees->setObjectName("degreeLineEdit");
        degrees->init(true, 3, 1);
        degrees->setValue(-12.5);
        // Highlights the field. The test compares its text colour with the edition's accent, so
        // another state here would make that check fail.
        degrees->setQssState(1);
        degreeField = degrees;
        add("DoubleLineEdit", degrees);
        auto* number = new EvenNumberLineEdit(this);
        number->setRangeData(2, 8192);
        // Even and inside 2 to 8192, so the value suits both the field's kind and the range set
        // just before.
        number->setValue(3840);
        number->setFixedWidth(80);
        add("EvenNumberLineEdit", number);
        auto* user = new LineEditUserControl(this);
        user->setText("VID_0001");
        user->setFixedWidth(120);
        add("LineEditUserControl", user);
        auto* combo = new ComboBox(this);
        combo->addItems({ "H.264", "H.265", "ProRes 422" });
        combo->setFixedWidth(140);
        add("ComboBox", combo);
        auto* frames = new FrameNumEdit(this);
        frames->setText("00:01:12:05");
        frames->setFixedSize(120, 24);
        add("FrameNumEdit", frames);
        auto* cycles = new DoubleLableLineEdit(this);
        cycles->setFixedSize(100, 24);
        cycles->setValue(725.5);
        add("DoubleLableLineEdit", cycles);
        auto* spin = new SliderAndSpinBox(this);
        spin->setRange(0, 100);
        spin->setValue(64);
        spin->setFixedSize(220, 24);
        add("SliderAndSpinBox", spin);
        auto* soft = new SpinBox(this);
        soft->setRangeData(10, 20);
        soft->setValue(15);
        add("SpinBox", soft);

        auto* progress = new ProgressBar(this, true);
        progress->setFixedSize(220, 16);
        progress->setValue(40);
        add("ProgressBar", progress);
        auto* cell = new ProgressBarCell(this);
        cell->setFixedSize(220, 12);
        cell->setValue(70);
        add("ProgressBarCell", cell);
        auto* loadingHost = new QWidget(this);
        loadingHost->setFixedSize(220, 90);
        // The indicator is a child of the host and is not in the grid itself; the host's fixed
        // size is what reserves its space.
        auto* loading = new EZLoadingWidget(loadingHost, true, false);
        loading->start();
        // Turned by hand, as no timer can fire during the constructor.
        loading->rotate();
        loading->rotate();
        add("EZLoadingWidget", loadingHost);

        auto* one = new SliderOneSection(this);
        one->setFixedSize(220, 24);
        // One named variable carries the values of several sliders below. Unlike a literal it can
        // also bind to a non-const reference. It is assigned anew before each call, so nothing
        // left in it by one slider reaches the next.
        int v = 35;
        one->setValue(v);
        add("SliderOneSection", one);
        auto* two = new SliderTwoSection(this);
        two->setFixedSize(220, 24);
        v = 25;
        two->setValue(v);
        add("SliderTwoSection", two);
        auto* round = new RoundHSlider(this);
        // The radius is half the fixed height of 12, so a round handle fills the slider from top
        // to bottom. The vertical ones below pair radius 8 with width 16 in the same way.
        round->m_radius = 6;
        round->m_handleColor = QColor("#45a4a1");
        round->setFixedSize(220, 12);
        v = 60;
        round->setValue(v);
        add("RoundHSlider", round);
        // No layout here: the three sliders are placed by hand at x 0 to 24, 40 to 56 and 80 to
        // 96, inside the host's 120 px. A wider slider or a fourth one means new geometry.
        auto* verticals = new QWidget(this);
        verticals->setFixedSize(120, 80);
        auto* vs = new VSlider(verticals);
        vs->setGeometry(0, 0, 24, 80);
        v = 70;
        vs->setValue(v);
        auto* rvs = new RoundVSlider(verticals);
        rvs->m_radius = 8;
        rvs->setGeometry(40, 0, 16, 80);
        v = 40;
        rvs->setValue(v);
        auto* gear = new RoundGearVSlider(verticals);
        gear->m_gearCount = 4;
        gear->m_radius = 8;
        gear->setGeometry(80, 0, 16, 80);
        v = 55;
        gear->setValue(v);
        add("VSlider / RoundVSlider / RoundGearVSlider", verticals);
        auto* audio = new AudioInSldier(this);
        v = 8;
        audio->setValue(v);
        add("AudioInSldier", audio);
        auto* source = new AudioInSourceSlider(this);
        v = 19;
        source->setValue(v);
        add("AudioInSourceSlider", source);
        auto* circles = new CircleHSlider(this);
        circles->m_dotDiameter = 8;
        circles->setFixedSize(220, 20);
        circles->setValueList({ 30, 40, 50, 110, 200, 500 });
        add("CircleHSlider", circles);
        auto* range = new DoubleSlider(this);
        range->setFixedSize(220, 20);
        range->setHandleWidth(5);
        range->setBorderColor(QColor("#45a4a1"));
        range->setSelectedValue(20, 80);
        add("DoubleSlider", range);
        auto* centre = new CenterSlider(this);
        centre->setFixedSize(220, 28);
        centre->setTitle("Exposure");
        centre->setValue(-35);
        add("CenterSlider", centre);
        auto* click = new ClickSlider(this);
        click->setOrientation(Qt::Horizontal);
        click->setFixedWidth(220);
        click->setValue(30);
        add("ClickSlider", click);
        auto* icons = new TwoIconSlider(this);
        icons->setValue(65);
        add("TwoIconSlider", icons);
        auto* bar = new QWidget(this);
        bar->setFixedSize(220, 30);
        bar->setStyleSheet("background-color: #333333;");
        auto* rect = new RectangleWidget(bar);
        // Leaves 2 px of the host visible above and below (2 + 26 + 2 = 30). The geometry is set
        // before the handles are positioned.
        rect->setGeometry(0, 2, 220, 26);
        rect->setHandleWidth(6);
        rect->updateHandleAndPos(30, 50, 10);
        add("RectangleWidget", bar);
        auto* rubberHost = new QWidget(this);
        rubberHost->setFixedSize(220, 90);
        rubberHost->setStyleSheet("background-color: #5a6a7a;");
        auto* rubber = new RubberWidget(rubberHost);
        // Centred in the 220 x 90 host, with 30 px free at the sides and 10 px above and below, so
        // the coloured ground shows around it.
        rubber->setGeometry(30, 10, 160, 70);
        add("RubberWidget", rubberHost);
        auto* turning = new RotationWidget(this);
        turning->setFixedSize(40, 40);
        QPixmap ring(40, 40);
        // The pixmap starts with undefined content. The transparent fill also lets the window show
        // through around the ring.
        ring.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is handed to the widget; a pixmap
            // should not be used elsewhere while it is being painted on.
            QPainter p(&ring);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor("#45a4a1"), 4));
            // Angles are in sixteenths of a degree, so this is three quarters of a circle, and the
            // gap makes a turn visible. The 4 px pen reaches 2 px beyond the rectangle, from 2 to
            // 38, and is not clipped by the 40 px pixmap.
            p.drawArc(QRect(4, 4, 32, 32), 0, 270 * 16);
        }
        turning->setPixmap(ring);
        add("RotationWidget", turning);

        model.setRowCount(3);
        model.setColumnCount(2);
        for (int r = 0; r < 3; ++r) {
            auto* tick = new QStandardItem;
            // The tick is a bool under Qt::UserRole, not Qt's own check state. Just the middle row
            // is true, so the picture shows both states.
            tick->setData(r == 1, Qt::UserRole);
            // The model takes ownership of the items set into it.
            model.setItem(r, 0, tick);
            model.setItem(r, 1, new QStandardItem(QStringLiteral("clip_%1.mp4").arg(r + 1)));
        }
        auto* table = new TableView(this);
        table->setHorizontalHeader(new CheckBoxHeaderView(Qt::Horizontal, table));
        table->setModel(&model);
        // A view does not own its delegates, so the table is passed as the parent to have this one
        // deleted with it.
        table->setItemDelegateForColumn(0, new CheckBoxDelegate(table));
        // Has to follow both the header and the model: the sections come from the model, and a
        // width set on a header that is replaced later is lost.
        table->setColumnWidth(0, 28);
        table->setFixedSize(220, 110);
        add("CheckBoxDelegate / HeaderView / TableView", table);
    }
    QList<QWidget*> shown;
    LineEdit* edit = nullptr;
    DoubleLineEdit* degreeField = nullptr;
    // The view does not own its model. As a member it is destroyed before the QWidget base deletes
    // the table, so the table must cope with its model going first, as Qt's item views do.
    QStandardItemModel model;
};

} // namespace

TEST(InputsGallery, EveryWidgetInEveryEdition)
{
    VeQssManager sheets;
    // Each edition brings the accent expected on the highlighted field. dremi360 appends its sheet
    // to the orvane one, and its own accent shows that the later rules took effect.
    const struct {
        const char* name;
        QString sheet;
        const char* accent;
    } editions[] = {
        { "orvane", sheets.getQssByFileName("common_orvane.qss"), "#3AC0BD" },
        { "quindle", sheets.getQssByFileName("common_quindle.qss"), "#F5A623" },
        { "dremi360", sheets.getQssByFileName("common_orvane.qss") + sheets.getQssByFileName("common_dremi360.qss"),
            "#2F80ED" },
    };
    for (const auto& e : editions) {
        ASSERT_FALSE(e.sheet.isEmpty()) << e.name;
        InputsGallery gallery;
        // The edition's sheet plus the gallery's ground, set once the widgets
        // exist.
        gallery.setStyleSheet(e.sheet + QStringLiteral("\nQWidget#inputsGallery { background-color: #242424; }"));
        gallery.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
        for (QWidget* w : gallery.shown) {
            // isVisible() also needs the ancestors to be shown, so this holds only after the
            // window is up. The width check catches a widget that is visible but squeezed to
            // nothing by the layout.
            EXPECT_TRUE(w->isVisible()) << e.name;
            EXPECT_GT(w->width(), 0) << e.name;
        }
        // The sheet reached the fields: a dark field, and the edition's
        // accent on a highlighted degree field.
        const QImage field = gallery.edit->grab().toImage();
        // Reads near the top edge, at y = 3, instead of the vertical middle, where the light text
        // could be hit.
        EXPECT_LT(field.pixelColor(field.width() / 2, 3).lightness(), 60) << e.name;
        // Reads the palette and not a pixel, so antialiased glyph edges cannot blur the
        // comparison, which is for the exact colour.
        EXPECT_EQ(gallery.degreeField->palette().color(QPalette::Text), QColor(e.accent)) << e.name;
        // The checks on the widgets and colours above do not stop the test when they fail, so the
        // picture is still saved for that edition.
        EXPECT_FALSE(vetest::saveScreenshot(&gallery, QStringLiteral("inputs_gallery_%1").arg(e.name)).isEmpty());
    }
}
