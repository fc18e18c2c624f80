// A gallery window with one of each widget of the kit, styled by each
// edition's sheets and saved under <build>/screenshots for a person to look
// at (no pixel comparison; the checks are that the sheets reach the widgets).
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "external/qt_module/basewidget/button/iconpushbutton.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/button/rotatingbutton.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/button/toolbuttonstyle.h"
#include "external/qt_module/basewidget/label/iconlabel.h"
#include "external/qt_module/basewidget/label/label.h"
#include "external/qt_module/basewidget/label/tiplabel.h"
#include "external/qt_module/basewidget/label/touchlabel.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/tooltips/beatcirclewidget.h"
#include "external/qt_module/basewidget/tooltips/tooltipswidget.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/dragmovewidget.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace velmor;

namespace {

// The constructor builds the whole window. Sheet, size and showing are left to the test, so one
// class serves each edition. Children belong to the Qt parent tree, and the members are plain
// pointers into it, good for as long as the gallery lives.
class Gallery : public DragMoveWidget {
public:
    Gallery(bool macStyle, const QString& title)
    {
        setShadowWidth(0);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(1, 1, 1, 1);
        outer->setSpacing(0);
        bar = new TitleBar(this);
        bar->setFixedHeight(34);
        if (macStyle)
            bar->setSysButtonSize(12, 12);
        auto* help = new PushButton;
        help->setText("?");
        help->setFixedWidth(30);
        bar->addToolBtn(help, [] {});
        bar->addRightWidget(new QLabel("v1.0"));
        bar->init(macStyle, macStyle, 20, 16);
        bar->setFlags(macStyle ? 28 : 31);
        bar->setTitleText(title);
        outer->addWidget(bar);

        auto* body = new QWidget(this);
        body->setObjectName("galleryBody");
        // The object name in the selector keeps this background on the body itself. A bare
        // declaration would cascade into the widgets placed on it and cover what the edition's
        // sheet gives them.
        body->setStyleSheet("QWidget#galleryBody { background-color: #242424; }");
        auto* grid = new QGridLayout(body);
        grid->setContentsMargins(20, 16, 20, 16);
        grid->setHorizontalSpacing(24);
        grid->setVerticalSpacing(14);
        // The stretch hands the body the height that the fixed bar leaves. At 620 px that is 620 -
        // 2 (margins) - 34 (bar) = 584.
        outer->addWidget(body, 1);

        int row = 0;
        // Puts a caption in column 0 and the widget in column 1, then moves row on, so the order
        // of the calls is the order in the picture. The alignment keeps a widget at its own size
        // instead of stretching it over the cell. The lambda captures locals by reference and must
        // not outlive the constructor.
        auto add = [&](const QString& name, QWidget* widget) {
            auto* caption = new QLabel(name, body);
            caption->setStyleSheet("color: #808080;");
            grid->addWidget(caption, row, 0);
            grid->addWidget(widget, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
            ++row;
        };

        auto* labels = new QWidget(body);
        auto* labelRow = new QHBoxLayout(labels);
        labelRow->setContentsMargins(0, 0, 0, 0);
        // One label for each state from 0 to 3, side by side under one caption, so that the states
        // can be compared in one picture.
        for (int state = 0; state < 4; ++state) {
            auto* l = new Label(labels);
            l->setText(QStringLiteral("qssState %1").arg(state));
            l->setQssState(state);
            labelRow->addWidget(l);
        }
        add("Label", labels);

        auto* touch = new TouchLabel(0.5, body);
        touch->setText("12.5");
        add("TouchLabel", touch);

        auto* icon = new IconLabel(body);
        icon->setFixedSize(64, 24);
        QPixmap stripes(4, 1);
        // A new QPixmap has undefined content until it is filled, so the fill has to come before
        // the pixmap is handed over.
        stripes.fill(QColor("#3AC0BD"));
        icon->setDefaultPixmap(stripes);
        add("IconLabel", icon);

        tip = new TipLabel(body);
        // Width and text belong together: the test expects this label to overflow. The text has 43
        // characters, so it would fit into 140 px only at about 3.3 px a character. Keep that gap
        // when changing either one.
        tip->setFixedWidth(140);
        tip->setText("A long clip name that does not fit here.mp4");
        add("TipLabel", tip);

        auto* buttons = new QWidget(body);
        auto* buttonRow = new QHBoxLayout(buttons);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        auto* ok = new PushButton(buttons);
        ok->setText("OK");
        // A property that style sheets can select on. It is set before the test applies the sheet.
        // Changed after that, it would need the button to be polished again before a matching rule
        // took effect.
        ok->setProperty("type", "default");
        ok->setFixedSize(100, 24);
        auto* cancel = new PushButton(buttons);
        cancel->setText("Cancel");
        cancel->setProperty("type", "noDefault");
        cancel->setFixedSize(100, 24);
        auto* tipButton = new ToolTipButton(buttons);
        tipButton->setText("Hover me");
        tipButton->setTipText("A tip at the cursor");
        buttonRow->addWidget(ok);
        buttonRow->addWidget(cancel);
        buttonRow->addWidget(tipButton);
        add("PushButton / ToolTipButton", buttons);

        auto* folder = new IconPushButton(body);
        folder->setFixedSize(260, 22);
        folder->setText("/home/user/Videos/Orvane Studio/exports");
        add("IconPushButton", folder);

        auto* render = new ToolButton(body, true);
        render->setFixedSize(160, 32);
        render->setColor(ToolButton::EM_NORMAL, QColor("#3AC0BD"));
        render->setColor(ToolButton::EM_HOVER, QColor("#5ED0CD"));
        render->setBorderColor(ToolButton::EM_NORMAL, QColor("#2C9A97"));
        render->setBorderRadius(4);
        render->setIconSize(QSize(20, 20));
        render->setText("Render");
        add("ToolButton", render);

        auto* styled = new QToolButton(body);
        styled->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QPixmap dot(14, 14);
        dot.fill(QColor("#F5A623"));
        styled->setIcon(QIcon(dot));
        styled->setIconSize(QSize(14, 14));
        styled->setText("Import");
        styled->setFixedSize(160, 30);
        // A child of the gallery, so that it outlives the button it draws,
        // also as the gallery goes while it is the active window.
        auto* toolStyle = new ToolButtonStyle(styled, QSize(14, 14));
        toolStyle->setParent(this);
        // QWidget::setStyle does not take ownership of the style, hence the explicit parent above.
        styled->setStyle(toolStyle);
        add("ToolButtonStyle", styled);

        auto* indicators = new QWidget(body);
        auto* indicatorRow = new QHBoxLayout(indicators);
        indicatorRow->setContentsMargins(0, 0, 0, 0);
        auto* rotating = new RotatingButton(indicators);
        rotating->setFixedSize(48, 48);
        // Calls the update directly, six times, because no event loop runs while the constructor
        // does and a timer could not fire here.
        for (int i = 0; i < 6; ++i)
            rotating->timeoutUpdate();
        auto* beat = new BeatCircleWidget(indicators);
        beat->setFixedSize(48, 48);
        indicatorRow->addWidget(rotating);
        indicatorRow->addWidget(beat);
        add("RotatingButton / BeatCircleWidget", indicators);

        auto* plainTip = new ToolTip(body);
        plainTip->setText("ToolTip box");
        add("ToolTip", plainTip);

        auto* notice = new ToolTipsWidget(nullptr);
        // Created without a parent, the notice would be a window of its own and missing from the
        // gallery's picture. Passing Qt::Widget along with the new parent replaces its window
        // flags and makes it an ordinary child that the grid can place.
        notice->setParent(body, Qt::Widget); // shown inside the gallery for the picture
        notice->setText("Notice: saved to the project");
        add("ToolTipsWidget", notice);
        // Looks the label up by object name among the notice's descendants and keeps just the
        // result, since the pointer to the notice is local. It stays false if no QLabel has that
        // name.
        noticeLabelText = notice->findChild<QLabel*>("tooltipsLabel") != nullptr;
    }
    // The window's restore and maximise requests are passed to the title bar, so bar has to be set
    // before either override is called.
    void restore() override { bar->restore(); }
    void showMax() override { bar->showMax(); }

    TitleBar* bar;
    TipLabel* tip;
    bool noticeLabelText = false;
};

} // namespace

TEST(Gallery, EveryWidgetInEveryEdition)
{
    // Declared first and so destroyed last: it outlasts the sheet manager and the galleries made
    // in the loop.
    vetest::SettingsSandbox sandbox;
    VeQssManager sheets;
    // The sheets are read once, before a window exists. orvane_mac shares its sheet with orvane
    // and differs in the title bar layout alone. dremi360 is the orvane sheet with its own
    // appended, so at equal specificity its later rules win.
    const struct {
        const char* name;
        QString sheet;
        bool mac;
    } editions[] = {
        { "orvane", sheets.getQssByFileName("common_orvane.qss"), false },
        { "orvane_mac", sheets.getQssByFileName("common_orvane.qss"), true },
        { "quindle", sheets.getQssByFileName("common_quindle.qss"), false },
        { "dremi360", sheets.getQssByFileName("common_orvane.qss") + sheets.getQssByFileName("common_dremi360.qss"),
            false },
    };
    for (const auto& e : editions) {
        // An empty sheet ends the test here, before an unstyled window could be saved as this
        // edition's picture.
        ASSERT_FALSE(e.sheet.isEmpty()) << e.name;
        Gallery gallery(e.mac, QStringLiteral("Widget kit — %1").arg(e.name));
        // Applied after the constructor has set object names and properties and before the first
        // show, so the first paint is already styled.
        gallery.setStyleSheet(e.sheet);
        gallery.resize(760, 620);
        gallery.show();
        // The picture and the pixel check need a window that is really on screen. A timeout ends
        // the test, and the remaining editions are not run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
        EXPECT_TRUE(gallery.noticeLabelText);
        const QString path = vetest::saveScreenshot(&gallery, QStringLiteral("gallery_%1").arg(e.name));
        EXPECT_FALSE(path.isEmpty());
        // The sheet reached the kit's classes: the title bar container is
        // painted dark, and the tip label overflows.
        const QImage bar = gallery.bar->grab().toImage();
        // Samples the centre of the bar. The coordinates come from the image's own size, so they
        // also hold when the screen scales pixels. Lightness runs from 0 to 255; a grey such as
        // #242424 gives 36 and passes.
        EXPECT_LT(bar.pixelColor(bar.width() / 2, bar.height() / 2).lightness(), 60) << e.name;
        EXPECT_TRUE(gallery.tip->isOverflowing()) << e.name;
    }
}
