// The dashboard's cells painted on their own: timer text, value rows with
// their alignment, automatic width and caption language, the speedometer's
// dial sectors, the compass needle, the logo, and a screenshot of them all.
#include "app/preview/openglwidget/Gps/gpsdialcells.h"
#include "app/preview/openglwidget/Gps/gpsstatecells.h"
#include "app/preview/openglwidget/Gps/gpstextcells.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Parent size that add() gives to every cell it makes. The sizes the tests expect, such as 193 +
// 32, are base sizes plus margins, so they hold only while a parent of this size leaves the cells
// unscaled.
const QSize kHost(1298, 759);

// The host widget is a member, so each test gets a fresh one, and cells created as its children
// are deleted with it. The language manager is different: it is a singleton shared by the whole
// process, so a test that switches the language has to switch it back.
class GpsCells : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The folder is set before the language is
    // chosen, and the expected captions such as "Elevation" and "Distance" rely on English being
    // active.
    static void SetUpTestSuite()
    {
        auto* lang = velmor::VeLanguageManager::instance();
        lang->setLanguagePath(VeApplication::editionLanguageFolder());
        lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    // Makes a cell owned by the host and gives it the same anchor twice: setPos for its place on
    // screen, setPosDef for the default place in export frames. A later setPos moves only the
    // on-screen anchor, which the value row test relies on.
    template <class Cell>
    Cell* add(int x = 0, int y = 0, Qt::Alignment h = Qt::AlignLeft, Qt::Alignment v = Qt::AlignTop)
    {
        auto* cell = new Cell(&host);
        cell->setParentSize(kHost, true);
        cell->setPos(x, y, h, v);
        cell->setPosDef(x, y, h, v);
        return cell;
    }
    // The cell painted alone on a transparent image of its own size.
    static QImage alone(gps::GpsCellBase* cell, float scale = 1.0f)
    {
        // The image grows with the scale while paint() still receives the unscaled cell size and
        // the scale separately. A 170 x 139 dial at scale 2 therefore needs a 340 x 278 image.
        QImage image(cell->size() * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this fill the alpha checks and bounding
        // boxes would read leftovers from memory.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The last two arguments select on-screen painting; export painting passes false, true
        // instead. calcClientPos() has to get the same pair to return the content rectangle that
        // belongs to the picture.
        cell->paint(painter, cell->size(), scale, true, false);
        return image;
    }
    // Bounding box of the bright (text) pixels.
    static QRect whiteBox(const QImage& image)
    {
        // A default QRect is null, and uniting it with a pixel gives just that pixel, so no
        // special first case is needed. If no pixel matches, the result stays empty, and callers
        // test for that.
        QRect box;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // pixelColor() undoes the premultiplication, so a faint antialiased edge of white
                // text still reads as full white. The alpha test is what keeps such edges out of
                // the box.
                if (c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200) {
                    box |= QRect(x, y, 1, 1);
                }
            }
        }
        return box;
    }
    QWidget host;
};

} // namespace

TEST_F(GpsCells, TimerText)
{
    // Below one hour the text is minutes, seconds and hundredths, cut off and not rounded: 75.678
    // gives 1 min, 15 s and 67 hundredths, and 59.999 does not roll over to a minute. From 3600 on
    // it is hours, minutes and seconds, so 3725.5 loses its half second. Hours may take three
    // digits; negative values and NaN show zero.
    const std::pair<double, const char*> cases[] = {
        { 0.0, "00:00:00" },
        { 75.678, "01:15:67" },
        { 59.999, "00:59:99" },
        { 3599.5, "59:59:50" },
        { 3600.0, "01:00:00" },
        { 3725.5, "01:02:05" },
        { 360000.0, "100:00:00" },
        { -3.0, "00:00:00" },
        { std::nan(""), "00:00:00" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gps::GpsTimerWidget::timeString(c.first), QString(c.second)) << c.first;
    }
    auto* timer = add<gps::GpsTimerWidget>();
    // A content of 126 x 34 with a margin of 16 on each side. The same margin explains the + 32 in
    // the other expected sizes and the 16 in pixel positions.
    EXPECT_EQ(timer->size(), QSize(158, 66));
    timer->setTime(75.678);
    EXPECT_EQ(timer->getTimeString(), "01:15:67");
    const QImage image = alone(timer);
    // The box is drawn, the icon sits left of the text.
    EXPECT_GT(image.pixelColor(20, 33).alpha(), 100);
    // Icon and text are both bright, so one box spans the two. A left edge below 47 shows the icon
    // is there, a right edge beyond 100 shows the text is.
    const QRect text = whiteBox(image);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_LT(text.left(), 16 + 7 + 20 + 4); // the icon's strokes
    EXPECT_GT(text.right(), 100);
}

TEST_F(GpsCells, ValueRowsAlignmentAndWidth)
{
    auto* two = add<gps::GpsValueWidget>();
    two->initialize("Setting_Dashborad_GPS", 2, 193, false);
    // Two rows give a content height of 103 and one row gives 67, so the second row adds 36. The
    // last argument, false here, keeps the given width fixed; true makes the width follow the
    // texts.
    EXPECT_EQ(two->getBaseCellSize(), QSize(193 + 32, 103 + 32));
    auto* one = add<gps::GpsValueWidget>(0, 0, Qt::AlignRight, Qt::AlignTop);
    one->initialize("Setting_Dashborad_Altitude", 1, 151, false);
    EXPECT_EQ(one->size(), QSize(151 + 32, 67 + 32));
    EXPECT_EQ(one->captionText(), "Elevation");

    // Rows outside the cell and calls with the flag change nothing.
    one->setValue(0, "123.4", "M");
    one->setValue(1, "9", "X");
    one->setValue(-1, "9", "X");
    one->setValue(0, "777", "Y", true);
    ASSERT_EQ(one->rows().size(), 1);
    EXPECT_EQ(one->rows()[0], std::make_pair(QString("123.4"), QString("M")));

    // Anchored right on screen: texts flush right, the unit rightmost.
    const QImage right = alone(one);
    const QRect rBox = whiteBox(right);
    // The width is 183, so the content's last column is 166 and the text has to reach at least
    // 164. The slack of 3 takes in the blank space beside a glyph and its soft edge.
    EXPECT_GE(rBox.right(), one->width() - 16 - 3);
    // The same texts left-anchored start at the content's left.
    one->setPos(0, 0, Qt::AlignLeft, Qt::AlignTop);
    const QRect lBox = whiteBox(alone(one));
    EXPECT_LE(lBox.left(), 16 + 3);
    // The right edge has to move in as well. Checking the left edge alone would also pass for a
    // caption or text that fills the whole width.
    EXPECT_LT(lBox.right(), rBox.right() - 20);

    // In an export frame the side follows the cell's centre against the frame's centre.
    RenderConfig::GpsCellInfo info;
    // Screen and export anchors differ at this point: setPos has just put the cell on the left,
    // while the default from creation is still on the right. Text flush right in the frame
    // therefore proves that export painting does not use the screen anchor.
    info.w = 0;
    one->setPosOutput(info); // defaults: the right anchor given at creation
    QImage frame(1920, 960, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    {
        QPainter painter(&frame);
        one->paint(painter, frame.size(), 1.0f, false, true);
    }
    const QRect out = one->calcClientPos(frame.size(), 1.0f, false, true);
    EXPECT_GE(whiteBox(frame).right(), out.right() - 3);

    // A row with a value and no unit: the value alone, flush to the side.
    one->setValue(0, "88", "");
    one->setPos(0, 0, Qt::AlignRight, Qt::AlignTop);
    EXPECT_GE(whiteBox(alone(one)).right(), one->width() - 16 - 3);
}

TEST_F(GpsCells, AutomaticWidthFollowsTheTexts)
{
    auto* cell = add<gps::GpsValueWidget>();
    cell->initialize("Setting_Dashborad_Slope", 1, 65, true);
    cell->setValue(0, "1", "%");
    const int narrow = cell->width();
    cell->setValue(0, "123456789.123", "%");
    const int wide = cell->width();
    EXPECT_GT(wide, narrow + 100);
    // Emptying the row leaves the caption as the text that sets the width, which makes the
    // expected value computable from font metrics alone.
    cell->setValue(0, "", "");
    // Never below the caption's width plus one (nor the minimum width).
    QFont caption = cell->font();
    cell->getCaptionFont(caption, 1.0f);
    const int c = QFontMetrics(caption).horizontalAdvance(cell->captionText()) + 1;
    EXPECT_EQ(cell->getBaseCellSize().width(), c + 32);
    EXPECT_GE(cell->width(), int(std::ceil(c * 1.0f)) + 32 - 1);
    // The height keeps the proportions of the new base size.
    EXPECT_EQ(cell->height(), int(float(cell->width() - 32) / cell->baseAspect()) + 32);

    // The export extent: left edge by the export anchor.
    RenderConfig::GpsCellInfo info;
    info.w = 0;
    cell->setPosOutput(info);
    // The rectangle starts with values that cannot pass, so both left edge and width must be
    // written by applyAutoWidth(). The width comes back as c + 32 even though the scale passed in
    // is 2.
    QRect r(0, 0, 10, 10);
    cell->applyAutoWidth(r, QSize(1920, 960), 2.0f);
    EXPECT_EQ(r.left(), 48);
    EXPECT_EQ(r.width(), c + 32);
}

TEST_F(GpsCells, CaptionFollowsTheLanguage)
{
    auto* cell = add<gps::GpsValueWidget>();
    cell->initialize("Setting_Dashborad_Altitude", 1, 151, false);
    auto* missing = add<gps::GpsValueWidget>();
    missing->initialize("No_Such_Key_Anywhere", 1, 151, false);
    EXPECT_EQ(cell->captionText(), "Elevation");
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(cell->captionText(), QString::fromUtf8("Höhe"));
    // A key without a translation is shown as the key itself, not as an empty caption.
    EXPECT_EQ(missing->captionText(), "No_Such_Key_Anywhere");
    // Later tests expect English captions. The checks before this line are EXPECT, not ASSERT, so
    // a failed one does not leave the test with German still active.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(cell->captionText(), "Elevation");
}

TEST_F(GpsCells, SpeedometerDial)
{
    auto* dial = add<gps::GpsSpeedometerWidget>();
    EXPECT_EQ(dial->size(), QSize(170, 139));
    QString value, unit;
    // setSpeed() takes metres per second and stores km/h: 12.34 * 3.6 = 44.424. The displayed text
    // is the whole number only.
    dial->setSpeed(12.34);
    EXPECT_NEAR(dial->speed(), 44.424, 1e-9);
    dial->getSpeed(value, unit);
    EXPECT_EQ(value, "44");
    EXPECT_EQ(unit, "KM/H");

    // The dial's pixel at an angle between the radii, in cell coordinates.
    const auto at = [&](const QImage& image, double angle) {
        // Angles run counterclockwise from the right, and the sine is subtracted because image
        // rows count downwards. With the centre at (85, 86), angle 0 reads pixel (134, 86) and
        // angle 90 reads (85, 37).
        const double a = angle * M_PI / 180, radius = 49;
        const QPointF c(16 + 69, 16 + 70);
        return image.pixelColor(int(c.x() + radius * std::cos(a)), int(c.y() - radius * std::sin(a)));
    };
    const auto isTeal = [](const QColor& c) { return c.green() > 150 && c.blue() > 150 && c.red() < 120; };
    // Blue is not looked at. Teal cannot pass as grey, since its green above 150 and red below 120
    // differ by more than the 12 allowed here.
    const auto isGrey = [](const QColor& c) { return std::abs(c.red() - c.green()) < 12 && c.red() > 150; };

    dial->setSpeed(0);
    QImage zero = alone(dial);
    EXPECT_TRUE(isGrey(at(zero, 150))) << at(zero, 150).name().toStdString();
    EXPECT_TRUE(isGrey(at(zero, 0)));
    EXPECT_EQ(at(zero, -90).alpha(), 0); // the open bottom of the dial

    // 75 km/h: the value sector runs from 220 degrees clockwise to 90 (straight up).
    dial->setSpeed(75 / 3.6);
    // The sweep is negative because it runs clockwise: 220 - 130 = 90. Of the angles probed below,
    // 200 lies inside the value sector, 92 just before its end, and 60 beyond it, where the grey
    // track still shows.
    EXPECT_NEAR(dial->valueSweep(), -130, 1e-9);
    const QImage half = alone(dial);
    EXPECT_FALSE(isGrey(at(half, 200)));
    EXPECT_TRUE(isTeal(at(half, 92))) << at(half, 92).name().toStdString();
    EXPECT_TRUE(isGrey(at(half, 60)));
    // Not clamped above the maximum: the sector runs past the grey track's end.
    dial->setSpeed(200 / 3.6);
    // Taking 130 degrees per 75 km/h as the rate, 200 km/h sweeps about 347 degrees and ends near
    // -127, so the probe at -50 falls inside the value sector.
    const QImage over = alone(dial);
    EXPECT_TRUE(isTeal(at(over, -50))) << at(over, -50).name().toStdString();

    // Twice the paint scale draws the same picture twice as large.
    dial->setSpeed(75 / 3.6);
    const QImage big = alone(dial, 2.0f);
    EXPECT_EQ(big.size(), dial->size() * 2);
    const QRect small = whiteBox(half), large = whiteBox(big);
    EXPECT_NEAR(large.center().x(), 2 * small.center().x(), 4);
    EXPECT_NEAR(large.width(), 2 * small.width(), 6);
}

TEST_F(GpsCells, CompassAndLogo)
{
    auto* compass = add<gps::GpsCompassWidget>();
    EXPECT_EQ(compass->size(), QSize(150, 150));
    compass->setAngle(45.678);
    const QImage image = alone(compass);
    // Red half to the upper right, black half to the lower left.
    const QPoint m((17 + 132) / 2, (17 + 132) / 2);
    // The needle is one pixel wide: look in the 3 x 3 pixels around the expected spot.
    const auto near = [&](const QPoint& p, const std::function<bool(const QColor&)>& test) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (test(image.pixelColor(p + QPoint(dx, dy))))
                    return true;
        return false;
    };
    const auto isRed = [](const QColor& c) { return c.alpha() > 150 && c.red() > 150 && c.green() < 80; };
    const auto isBlack = [](const QColor& c) { return c.alpha() > 150 && c.red() < 60 && c.green() < 60; };
    EXPECT_TRUE(near(m + QPoint(30, -30), isRed));
    EXPECT_FALSE(near(m + QPoint(30, -30), isBlack));
    EXPECT_TRUE(near(m + QPoint(-30, 30), isBlack));
    EXPECT_FALSE(near(m + QPoint(-30, 30), isRed));
    // This spot is at right angles to the needle. It catches a needle drawn along the wrong
    // diagonal or a filled shape in its place.
    EXPECT_FALSE(near(m + QPoint(30, 30), isRed));

    auto* logo = add<gps::GpsLogoWidget>();
    EXPECT_EQ(logo->objectName(), "GpsLogoWidgetClass");
    const bool oem = VePublicFunc::isDremi360Project();
    // The logo, and with it the cell's size, depends on the edition. The height check below, more
    // than 40, fits both the 48 and the 54 pixel content.
    EXPECT_EQ(logo->size(), oem ? QSize(48 + 32, 48 + 32) : QSize(28 + 32, 54 + 32));
    EXPECT_FALSE(logo->logo().isNull());
    EXPECT_GT(whiteBox(alone(logo)).height(), 40);
}

TEST_F(GpsCells, Screenshot)
{
    host.resize(kHost);
    host.setStyleSheet("background: #4a6a50;");
    auto* date = add<gps::GpsDateWidget>(0, 0);
    date->setDate("2023/05/12 10:22");
    auto* timer = add<gps::GpsTimerWidget>(0, 0, Qt::AlignHCenter, Qt::AlignTop);
    timer->setTime(75.678);
    auto* dial = add<gps::GpsSpeedometerWidget>(0, 0, Qt::AlignLeft, Qt::AlignBottom);
    dial->setSpeed(20);
    auto* alt = add<gps::GpsValueWidget>(0, -150, Qt::AlignRight, Qt::AlignBottom);
    alt->initialize("Setting_Dashborad_Altitude", 1, 151, false);
    alt->setValue(0, "1234.5", "M");
    auto* pos = add<gps::GpsValueWidget>(0, 0, Qt::AlignRight, Qt::AlignBottom);
    pos->initialize("Setting_Dashborad_GPS", 2, 193, false);
    pos->setValue(0, QString::fromUtf8("22°32'36\""), "N");
    pos->setValue(1, QString::fromUtf8("121°30'00\""), "E");
    auto* state = add<gps::GpsStateWidget>(0, 0, Qt::AlignHCenter, Qt::AlignBottom);
    RenderConfig::GpsSwitch switches;
    switches.latAndLon.enable = switches.distance.enable = switches.elevation.enable = switches.slope.enable = true;
    velmor::GpsInfo fix;
    fix.latitude = 22.5432;
    fix.longitude = 121.5;
    fix.distance = 1234.56;
    fix.altitude = 88.4;
    fix.slope = 2.5;
    state->setGpsInfo(fix, switches);
    // The anchor is applied again after setGpsInfo(), because the rows change the cell's size and
    // a bottom centre position depends on that size.
    state->setPos(0, 0, Qt::AlignHCenter, Qt::AlignBottom);
    auto* table = new gps::GpsInfoWidget(&host);
    // The #GpsInfoWidget rule in the style sheet matches by object name; without this name the
    // table would get no background or rounded corners.
    table->setObjectName("GpsInfoWidget");
    table->setStyleSheet("#GpsInfoWidget { background: #1f000000; border-radius: 6px; } QLabel { color: white; }");
    table->setGpsInfo(fix);
    table->move(300, 200);
    auto* compass = add<gps::GpsCompassWidget>(0, 0, Qt::AlignCenter, Qt::AlignCenter);
    compass->setAngle(45.678);
    add<gps::GpsLogoWidget>(0, 0, Qt::AlignRight, Qt::AlignTop);
    host.show();
    // The pictures are taken only once the window is really on screen. A timeout ends the test
    // here instead of saving an unpainted host.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_FALSE(whiteBox(vetest::renderAlone(date)).isEmpty());
    EXPECT_FALSE(vetest::saveScreenshot(&host, "gps_cells").isEmpty());
}

namespace {

// Bounding box of the painted (opaque enough) pixels inside an area.
QRect inkBox(const QImage& image, const QRect& area)
{
    // Unlike whiteBox(), this goes by opacity alone, whatever the colour. The area is first
    // clipped to the image so that no pixel outside it is read; if nothing is left, the loops do
    // not run and the box stays empty.
    QRect box;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 100) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

} // namespace

// Three-digit longitudes must not lose their first digit at the box's edge,
// whichever side the cell's texts are flush with, on screen and in export frames.
TEST_F(GpsCells, LongCoordinatesFitTheirRows)
{
    struct Case {
        Qt::Alignment side;
        float scale;
    };
    for (const Case& k : { Case { Qt::AlignRight, 1.0f }, Case { Qt::AlignLeft, 1.0f }, Case { Qt::AlignRight, 2.0f } }) {
        auto* cell = add<gps::GpsValueWidget>(0, 170, k.side, Qt::AlignTop);
        cell->initialize("Setting_Dashborad_Latitude_Longitude", 2, 193, false);
        cell->setParentSize(kHost, true);
        cell->setValue(0, QString::fromUtf8("121°30'00\""), "E");
        cell->setValue(1, QString::fromUtf8("179°54'00\""), "W");
        const QImage image = alone(cell, k.scale);
        const QRect content = cell->calcClientPos(cell->size(), k.scale, true, false);
        // Combines the cell's own resize factor with the paint scale. Row positions and font sizes
        // below are base values multiplied by this product.
        const float s = cell->getResizeScale(false) * k.scale;
        for (int row = 0; row < 2; ++row) {
            SCOPED_TRACE(testing::Message() << "row " << row << " side " << int(k.side) << " scale " << k.scale);
            const int top = int(float(gps::GpsValueWidget::kCaptionHeight + gps::GpsValueWidget::kCaptionGap
                                    + row * gps::GpsValueWidget::kRowHeight)
                    * s
                + content.top());
            const QRect rowBox(content.left(), top, content.width(), int(gps::GpsValueWidget::kRowHeight * s));
            const QRect painted = inkBox(image, rowBox);
            // The same value and unit with the row's fonts, drawn with room to spare.
            QFont valueFont, unitFont;
            cell->rowFonts(row, s, content.width(), valueFont, unitFont);
            // The row's font may shrink to make a long text fit, but not below three quarters of
            // 34 pixels: at s = 1 the limit is int(25.5) = 25.
            EXPECT_GE(valueFont.pixelSize(), int(34 * s * 0.75f));
            // Twice the row's width and height, with the text starting at x = 10 and its baseline
            // halfway down, so nothing is cut off. The result is the true width of the text, and a
            // row that lost a digit would be narrower by far more than the 3 pixels allowed.
            QImage free(rowBox.width() * 2, rowBox.height() * 2, QImage::Format_ARGB32_Premultiplied);
            free.fill(Qt::transparent);
            {
                QPainter p(&free);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::white);
                const auto& texts = cell->rows()[row];
                p.setFont(valueFont);
                p.drawText(QPointF(10, rowBox.height()), texts.first);
                p.setFont(unitFont);
                p.drawText(QPointF(10 + QFontMetrics(valueFont).horizontalAdvance(texts.first) + 4 * s,
                               rowBox.height()),
                    texts.second);
            }
            const QRect reference = inkBox(free, free.rect());
            ASSERT_FALSE(painted.isEmpty());
            EXPECT_NEAR(painted.width(), reference.width(), 3);
            EXPECT_GE(painted.left(), content.left());
            EXPECT_LE(painted.right(), content.right());
        }
        // Removes the cell from the host before the next case. If an ASSERT leaves the test
        // earlier, the host still deletes it.
        delete cell;
    }
}

TEST_F(GpsCells, StateCellRowsFollowTheSwitches)
{
    auto* lang = velmor::VeLanguageManager::instance();
    auto* cell = add<gps::GpsStateWidget>(0, 0, Qt::AlignLeft, Qt::AlignTop);
    velmor::GpsInfo fix;
    fix.latitude = -33.86882;
    fix.longitude = 151.20929;
    fix.distance = 1234.56;
    fix.altitude = 12.34;
    fix.slope = -3.75;
    RenderConfig::GpsSwitch switches;
    switches.is_enable = false; // not tested by the cell
    switches.latAndLon.enable = true;
    cell->setGpsInfo(fix, switches);
    ASSERT_EQ(cell->rows().size(), 1);
    EXPECT_EQ(cell->rows()[0].first, lang->getValue("Preview_gps_latnlon"));
    EXPECT_EQ(cell->rows()[0].first, "Lat/Long");
    // The sign becomes a hemisphere letter and the number is printed without it, to five decimals.
    // Zero counts as north, as the next case shows, and -0.5 as west.
    EXPECT_EQ(cell->rows()[0].second, QString::fromUtf8("33.86882°S 151.20929°E"));
    fix.latitude = 0.0;
    fix.longitude = -0.5;
    cell->setGpsInfo(fix, switches);
    EXPECT_EQ(cell->rows()[0].second, QString::fromUtf8("0.00000°N 0.50000°W"));

    // Rows, in order, with their sizes: n rows are 20 high with 5 between and 10 above and below.
    struct Rows {
        bool latLon, distance, elevation, slope;
        int count, contentHeight;
    };
    // The content height is 25 * n + 15: two rows give 65 and four give 115. With no rows the
    // formula still applies and leaves 15, not the 20 that the space above and below would add up
    // to.
    for (const Rows& k : { Rows { false, false, false, false, 0, 15 }, Rows { false, true, false, true, 2, 65 },
             Rows { true, true, true, true, 4, 115 } }) {
        switches.latAndLon.enable = k.latLon;
        switches.distance.enable = k.distance;
        switches.elevation.enable = k.elevation;
        switches.slope.enable = k.slope;
        cell->setGpsInfo(fix, switches);
        EXPECT_EQ(cell->rows().size(), k.count);
        EXPECT_EQ(cell->getBaseCellSize().height(), k.contentHeight + 32) << k.count;
        EXPECT_EQ(cell->height(), k.contentHeight + 32) << k.count;
        EXPECT_EQ(cell->getBaseCellSize().width(),
            2 * 20 + cell->valueWidth() + 10 + cell->captionWidth() + 32);
    }
    ASSERT_EQ(cell->rows().size(), 4);
    // The last case of the loop left all four switches on. Values are rounded to one decimal, and
    // the tie at -3.75 goes away from zero to -3.8.
    EXPECT_EQ(cell->rows()[1], std::make_pair(QString("Distance"), QString("1234.6 m")));
    EXPECT_EQ(cell->rows()[2].second, "12.3 m");
    EXPECT_EQ(cell->rows()[3].second, QString::fromUtf8("-3.8°"));
    // Widths are measured at 12 pixels: the widest value plus one.
    QFont twelve = cell->font();
    twelve.setPixelSize(12);
    EXPECT_EQ(cell->valueWidth(), QFontMetrics(twelve).horizontalAdvance(cell->rows()[0].second) + 1);

    // The user's resize factor is kept when the texts change.
    const QSize base = cell->getBaseCellSize() - QSize(32, 32);
    // Only the content is doubled, the margins stay at 32: a content height of 115 gives 115 * 2 +
    // 32 = 262. The size is set back to the base afterwards, because the pixel offsets in the
    // painting checks are unscaled.
    cell->resize(base.width() * 2 + 32, base.height() * 2 + 32);
    cell->setGpsInfo(fix, switches);
    EXPECT_EQ(cell->width(), base.width() * 2 + 32);
    EXPECT_EQ(cell->height(), base.height() * 2 + 32);
    cell->resize(base + QSize(32, 32));

    // Painted: the box and one text line per row; values flush right at the value column's end.
    cell->setGpsInfo(fix, switches);
    const QImage image = alone(cell);
    const QRect content = cell->calcClientPos(cell->size(), 1.0f, true, false);
    // The centre is 57 pixels below the content's top, in the gap between the second row (35 to
    // 54) and the third (from 60), so it shows the box's own half-transparent fill and no text.
    EXPECT_EQ(qAlpha(image.pixel(content.center())), 0x80);
    const int valueEnd = content.left() + 20 + cell->valueWidth();
    for (int row = 0; row < 4; ++row) {
        const QRect rowBox(content.left(), content.top() + 10 + row * 25, content.width(), 20);
        // whiteBox() reports positions within the copied piece, so the result is shifted back to
        // the coordinates of the whole image before it is compared.
        const auto whiteIn = [&](const QRect& area) { return whiteBox(image.copy(area)).translated(area.topLeft()); };
        const QRect values = whiteIn(QRect(rowBox.left(), rowBox.top(), valueEnd - rowBox.left() + 1, 20));
        const QRect captions = whiteIn(QRect(valueEnd + 1, rowBox.top(), content.right() - valueEnd, 20));
        const auto inside = [&](const QRect& r) { return r.intersected(rowBox); };
        EXPECT_FALSE(inside(values).isEmpty()) << row;
        EXPECT_NEAR(inside(values).right(), valueEnd, 3) << row;
        EXPECT_FALSE(inside(captions).isEmpty()) << row;
        EXPECT_NEAR(inside(captions).right(), content.right() - 20, 3) << row;
    }

    // A language switch replaces the captions and keeps the values.
    const auto values = cell->rows();
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(cell->rows()[0].first, QString::fromUtf8("Breite/Länge"));
    EXPECT_EQ(cell->rows()[1].first, "Distanz");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cell->rows()[i].second, values[i].second);
    }
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(cell->rows()[1].first, "Distance");
}

TEST_F(GpsCells, InformationTableListsTheFix)
{
    auto* table = new gps::GpsInfoWidget(&host);
    table->setObjectName("GpsInfoWidget");
    EXPECT_EQ(table->size(), QSize(150, 172));
    EXPECT_NE(table->findChild<QObject*>("formLayout"), nullptr);
    // The table has its eight value labels from the start, empty until the first fix arrives.
    for (int row = 0; row < 8; ++row) {
        EXPECT_TRUE(table->valueLabel(row)->text().isEmpty());
    }
    EXPECT_EQ(table->findChild<QLabel*>("slopeLabel")->text(), "slope:");
    velmor::GpsInfo fix;
    fix.time = fix.altitude = fix.speed = fix.distance = fix.slope = fix.heading = 12.5;
    fix.latitude = 22.5;
    fix.longitude = -113.25;
    table->setGpsInfo(fix);
    const char* names[] = { "timeValueLabel", "altValueLabel", "speedValueLabel", "distValueLabel",
        "slopeValueLabel", "angleValueLabel" };
    // Two decimals for these six, six decimals and a kept sign for the coordinates, where the
    // state cell prints a letter instead. The speed is listed as stored, without the factor 3.6
    // that the dial applies.
    for (const char* name : names) {
        EXPECT_EQ(table->findChild<QLabel*>(name)->text(), "12.50") << name;
    }
    EXPECT_EQ(table->findChild<QLabel*>("latValueLabel")->text(), "22.500000");
    EXPECT_EQ(table->findChild<QLabel*>("lonValueLabel")->text(), "-113.250000");
    // It draws nothing into export frames.
    QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    table->paint(painter, frame.size(), 1.0f, false, true);
    // Ends painting before the frame is read back.
    painter.end();
    EXPECT_TRUE(inkBox(frame, frame.rect()).isEmpty());
    delete table;
}
