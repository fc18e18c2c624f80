// The dashboard host: its default layout, the texts of a fix, saved and
// undoable moves through the history, mouse pass-through, and the export
// painter run as the render worker runs it, read back against a track of
// known geometry.
#include "app/preview/openglwidget/Gps/gpsdialcells.h"
#include "app/preview/openglwidget/Gps/gpsroutewidget.h"
#include "app/preview/openglwidget/Gps/gpsstatecells.h"
#include "app/preview/openglwidget/Gps/gpstextcells.h"
#include "app/preview/openglwidget/Gps/gpswidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr double kMetresPerDegree = 111320.0;

// Two minutes at 5 m/s heading east then north, climbing 1 m per 100 m, one fix a second.
std::vector<velmor::GpsInfo> loopTrack()
{
    std::vector<velmor::GpsInfo> track;
    double lat = 22.5, lon = 114.0;
    for (int t = 0; t <= 120; ++t) {
        velmor::GpsInfo g;
        g.time = t;
        g.latitude = lat;
        g.longitude = lon;
        g.altitude = 100 + 0.05 * t;
        g.speed = 5;
        g.distance = 5.0 * t;
        g.slope = std::atan(0.01) * 180 / M_PI;
        track.push_back(g);
        if (t < 60) {
            lon += 5 / (kMetresPerDegree * std::cos(lat * M_PI / 180));
        } else {
            lat += 5 / kMetresPerDegree;
        }
    }
    return track;
}

RenderConfig trackItem(const QTemporaryDir& dir, bool withTrack)
{
    RenderConfig item = fixtures::storeItem(dir, 0, 3600);
    item.source_info.video_fps = 30.0;
    item.source_info.timestamp_fps = 30.0;
    item.source_info.metadata.reset(new velmor::OrvaneMetadata);
    if (withTrack) {
        item.source_info.metadata->videoInfo.gpsInfos = loopTrack();
        item.source_info.metadata->videoInfo.hasDashboard = true;
    }
    item.aspect_ratio = 2.0f;
    // The date comes from the first file's name (no camera tag here).
    const QString named = dir.path() + "/VID_20230512_102233_00_001.mp4";
    item.source_info.stream_files = { QStringList { named } };
    item.gps_switch.is_enable = true;
    for (int i = 0; i <= GPS_ITEM_SLOPE; ++i) {
        gps::GpsWidget::cellInfo(item.gps_switch, i)->enable = true;
    }
    return item;
}

class GpsHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto* lang = velmor::VeLanguageManager::instance();
        lang->setLanguagePath(VeApplication::editionLanguageFolder());
        lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    void SetUp() override
    {
        QThreadPool::globalInstance()->waitForDone();
        DataManager::instance()->clear();
        HistoryManager::instance()->clear();
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        DataManager::instance()->clear();
        HistoryManager::instance()->clear();
    }
    QTemporaryDir dir;
};

QRect whiteBox(const QImage& image, const QRect& area)
{
    QRect box;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

int opaque(const QImage& image, const QRect& area)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

} // namespace

TEST_F(GpsHost, DefaultLayoutAndFixTexts)
{
    gps::GpsWidget host;
    const gps::GpsCellSet& c = host.cells();
    EXPECT_EQ(host.size(), QSize(1298, 759));
    EXPECT_EQ(host.objectName(), "GpsWidgetClass");
    EXPECT_EQ(c.date->pos(), QPoint(24, 24));
    EXPECT_EQ(c.timer->geometry().topRight(), QPoint(1273, 24));
    EXPECT_EQ(c.speedometer->geometry().bottomRight(), QPoint(1273, 734));
    EXPECT_EQ(c.logo->geometry().bottomLeft(), QPoint(24, 734));
    EXPECT_EQ(c.route->height(), 140);
    EXPECT_NEAR(c.route->y() + c.route->height() / 2, 558, 1);
    EXPECT_EQ(c.altitude->height(), 99);
    EXPECT_EQ(c.altitude->y(), 152);
    EXPECT_EQ(c.latLon->height(), 135);
    EXPECT_EQ(c.latLon->y(), 194);
    EXPECT_EQ(c.latLon->geometry().right(), 1273);
    EXPECT_EQ(c.slope->y(), 448);
    EXPECT_EQ(c.distance->x(), 24);
    EXPECT_NEAR(c.distance->y() + c.distance->height() / 2, 759 / 2, 1);
    EXPECT_EQ(c.latLon->objectName(), "GpsLatLonWidget");

    // Coordinates in degrees, minutes and seconds with the hemisphere letter.
    struct Coord {
        double value;
        bool lat;
        const char* text;
        const char* letter;
    };
    for (const Coord& k : { Coord { -33.8688, true, "33°52'08\"", "S" }, Coord { 151.2093, false, "151°12'33\"", "E" },
             Coord { 5.1, true, "5°06'00\"", "N" }, Coord { -0.5, false, "0°30'00\"", "W" },
             Coord { 22.99999, true, "23°00'00\"", "N" } }) {
        QString value, letter;
        k.lat ? gps::GpsWidget::getLat(k.value, value, letter) : gps::GpsWidget::getLon(k.value, value, letter);
        EXPECT_EQ(value, QString::fromUtf8(k.text)) << k.value;
        EXPECT_EQ(letter, QString(k.letter)) << k.value;
    }

    velmor::GpsInfo fix;
    fix.altitude = 12.9;
    fix.distance = 1234.5;
    fix.slope = -3.7;
    fix.speed = 12.34;
    host.setGpsInfo(fix, RenderConfig::GpsSwitch(), 5.0, false);
    EXPECT_EQ(c.altitude->rows()[0], std::make_pair(QString("12"), QString("M")));
    EXPECT_EQ(c.distance->rows()[0], std::make_pair(QString("1.2"), QString("KM")));
    EXPECT_EQ(c.slope->rows()[0], std::make_pair(QString::fromUtf8("-3°"), QString()));
    EXPECT_NEAR(c.speedometer->speed(), 44.424, 1e-9);
    EXPECT_EQ(c.timer->time(), 5.0);
    ASSERT_TRUE(host.lastFix().has_value());
    fix.altitude = -3.7;
    host.setGpsInfo(fix, RenderConfig::GpsSwitch(), 5.0, false);
    EXPECT_EQ(c.altitude->rows()[0].first, "-3");

    EXPECT_EQ(gps::GpsWidget::calcPrevewSize(QSize(1000, 400), 2.0f), QSize(800, 400));
    EXPECT_EQ(gps::GpsWidget::calcPrevewSize(QSize(1000, 800), 2.0f), QSize(1000, 500));
    // A zero-size preview or ratio gives an empty size, which the export painter skips.
    EXPECT_TRUE(gps::GpsWidget::calcPrevewSize(QSize(0, 0), 2.0f).isEmpty());
    EXPECT_TRUE(gps::GpsWidget::calcPrevewSize(QSize(800, 600), 0.0f).isEmpty());
}

TEST_F(GpsHost, MovesAreSavedAndUndoable)
{
    DataManager::instance()->addRenderConfig(trackItem(dir, true), false);
    QWidget preview;
    preview.resize(1298, 759);
    auto* host = new gps::GpsWidget(&preview);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    // First frame of the opened item: defaults written into the item.
    auto job = QSharedPointer<RenderJob>::create();
    job->renderConfig = DataManager::instance()->getCurRenderConfig();
    job->itemOpened = true;
    job->renderConfig.cur_frm_idx = 450;
    job->renderConfig.start_frm_idx = 300;
    host->onStitchFrameFinished(job);
    const RenderConfig saved = DataManager::instance()->getCurRenderConfig();
    EXPECT_FLOAT_EQ(saved.gps_switch.timer.w, float(host->cells().timer->width()) / 1250);
    EXPECT_EQ(saved.gps_switch.timer.alignHorz, int(Qt::AlignRight));
    // Preview time: the fix at 15 s, the timer from the start frame.
    EXPECT_EQ(host->cells().timer->time(), 5.0);
    EXPECT_EQ(host->cells().route->frameTime(), 15.0);
    EXPECT_EQ(host->cells().altitude->rows()[0].first, "100");
    EXPECT_TRUE(host->cells().route->isVisibleTo(host));

    // Drag the timer into the left half.
    gps::GpsTimerWidget* timer = host->cells().timer;
    const QPoint g0(1000, 1000);
    const auto send = [&](QEvent::Type type, const QPoint& d, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(type, QPointF(60, 30), QPointF(60, 30), QPointF(g0 + d), b, bs, Qt::NoModifier);
        QApplication::sendEvent(timer, &e);
    };
    send(QEvent::MouseButtonPress, {}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(-10, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(-900, 100), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(-900, 100), Qt::LeftButton, Qt::NoButton);
    const RenderConfig moved = DataManager::instance()->getCurRenderConfig();
    EXPECT_EQ(moved.gps_switch.timer.alignHorz, int(Qt::AlignLeft));
    EXPECT_GE(moved.gps_switch.timer.x, 0.0f);
    EXPECT_NEAR(moved.gps_switch.timer.x, float(timer->x() - 24) / 1250, 1e-6);
    const QPoint movedPos = timer->pos();

    HistoryManager::instance()->backward();
    const RenderConfig undone = DataManager::instance()->getCurRenderConfig();
    EXPECT_EQ(undone.gps_switch.timer.alignHorz, int(Qt::AlignRight));
    EXPECT_FLOAT_EQ(undone.gps_switch.timer.x, saved.gps_switch.timer.x);
    EXPECT_EQ(timer->geometry().right(), 1273);
    HistoryManager::instance()->forward();
    EXPECT_EQ(timer->pos(), movedPos);
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().gps_switch.timer.alignHorz, int(Qt::AlignLeft));

    // Playback or AI selection lets the mouse through to the preview.
    EXPECT_FALSE(host->testAttribute(Qt::WA_TransparentForMouseEvents));
    host->onCurJobTypeChange(RenderJob::JOB_PLAY);
    EXPECT_TRUE(host->testAttribute(Qt::WA_TransparentForMouseEvents));
    host->onCurJobTypeChange(RenderJob::JOB_PREVIEW);
    host->prepareTracking();
    EXPECT_TRUE(host->testAttribute(Qt::WA_TransparentForMouseEvents));
    host->trackingEnded();
    EXPECT_FALSE(host->testAttribute(Qt::WA_TransparentForMouseEvents));

    // A source without GPS: only logo, date and timer stay.
    auto bare = QSharedPointer<RenderJob>::create();
    bare->renderConfig = DataManager::instance()->getCurRenderConfig();
    bare->renderConfig.source_info.metadata.reset(new velmor::OrvaneMetadata);
    bare->renderConfig.cur_frm_idx = 90;
    host->onStitchFrameFinished(bare);
    EXPECT_FALSE(host->cells().route->isVisibleTo(host));
    EXPECT_FALSE(host->cells().speedometer->isVisibleTo(host));
    EXPECT_TRUE(host->cells().date->isVisibleTo(host));
    EXPECT_EQ(host->cells().timer->time(), 3.0);

    host->onStitchFrameFinished(job);
    preview.setStyleSheet("background: #3b5a7a;");
    EXPECT_FALSE(vetest::saveScreenshot(&preview, "gps_dashboard_host").isEmpty());
}

TEST_F(GpsHost, ExportPainterDrawsTheEnabledCells)
{
    gps::GpsWidget host;
    RenderConfig config = trackItem(dir, true);
    std::map<int, QImage> frames;
    for (int width : { 1920, 3840 }) {
        QImage image(width, width / 2, QImage::Format_ARGB32);
        image.fill(Qt::red); // whatever was there is cleared
        emit VeSignaler::instance()->sig_paintGpsImage(image, config, 15.0);
        frames[width] = image;
    }
    const QImage& small = frames[1920];
    const QImage& large = frames[3840];
    // Preview size for aspect 2 in a 1298 x 759 host: 1298 x 649; scale 1920 / 1298.
    const float scale = 1920.0f / 1298.0f;
    // The date cell at the top left: its default geometry scaled into the frame.
    const QRect date(int(24 * scale), int(24 * scale), int(222 * scale), int(62 * scale));
    EXPECT_EQ(host.exportCells().date->date(), "2023/05/12 10:22");
    const QRect dateText = whiteBox(small, date);
    EXPECT_FALSE(dateText.isEmpty());
    const QRect dateText2 = whiteBox(large, QRect(date.topLeft() * 2, date.size() * 2));
    EXPECT_NEAR(dateText2.width(), 2 * dateText.width(), 8);
    EXPECT_NEAR(dateText2.left(), 2 * dateText.left(), 4);
    // Nothing outside the cells: the middle of the frame is clear, the red is gone.
    EXPECT_EQ(opaque(small, QRect(760, 380, 400, 200)), 0);
    EXPECT_EQ(qAlpha(small.pixel(5, 5)), 0);
    // The route cell's box at the left, three quarters down.
    EXPECT_GT(opaque(small, QRect(int(40 * scale), int(420 * scale), int(100 * scale), int(60 * scale))), 100);

    // The values painted are those of the track at 15 s, computed here from its geometry.
    const gps::GpsCellSet& out = host.exportCells();
    EXPECT_EQ(out.speedometer->speed(), 5 * 3.6);
    EXPECT_EQ(out.altitude->rows()[0].first, "100"); // 100 + 0.05 * 15
    EXPECT_EQ(out.distance->rows()[0].first, "0.1"); // 75 m
    EXPECT_EQ(out.slope->rows()[0].first, QString::fromUtf8("0°"));
    EXPECT_EQ(out.timer->time(), 15.0);
    QString lat, letter;
    gps::GpsWidget::getLat(22.5, lat, letter);
    EXPECT_EQ(out.latLon->rows()[0], std::make_pair(lat, letter));
    // The route's travelled part ends at the fix of 15 s: a quarter of the way along the eastward leg.
    EXPECT_EQ(out.route->frameTime(), 15.0);
    // The screen's cells are untouched by the export.
    EXPECT_EQ(host.cells().timer->time(), 0.0);
    // Switched off: the image is cleared and nothing drawn.
    config.gps_switch.is_enable = false;
    QImage off(1920, 960, QImage::Format_ARGB32);
    off.fill(Qt::red);
    emit VeSignaler::instance()->sig_paintGpsImage(off, config, 15.0);
    EXPECT_EQ(opaque(off, off.rect()), 0);

    // Without a track the GPS-fed cells are left out; logo, date and timer stay.
    RenderConfig bare = trackItem(dir, false);
    QImage noGps(1920, 960, QImage::Format_ARGB32);
    emit VeSignaler::instance()->sig_paintGpsImage(noGps, bare, 15.0);
    EXPECT_FALSE(whiteBox(noGps, date).isEmpty());
    EXPECT_EQ(opaque(noGps, QRect(int(40 * scale), int(420 * scale), int(100 * scale), int(60 * scale))), 0);
    const QRect speedo(1920 - int(200 * scale), 960 - int(170 * scale), int(170 * scale), int(140 * scale));
    EXPECT_GT(opaque(small, speedo), 100);
    EXPECT_EQ(opaque(noGps, speedo), 0);
    small.save(QStringLiteral(VE_SCREENSHOT_DIR) + "/gps_export_1920.png");
}

// The render thread's cells never change under a paint: a language change on
// the GUI thread reaches them as a whole, at the start of the next export paint.
TEST_F(GpsHost, LanguageChangeReachesTheExportCellsAtTheirNextPaint)
{
    auto* lang = velmor::VeLanguageManager::instance();
    gps::GpsWidget host;
    RenderConfig config = trackItem(dir, true);
    QImage image(1920, 960, QImage::Format_ARGB32);
    emit VeSignaler::instance()->sig_paintGpsImage(image, config, 15.0);
    EXPECT_EQ(host.exportCells().distance->captionText(), "Distance");
    const QString englishFamily = host.exportCells().distance->captionFamily();

    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    // The screen follows at once; the export cells were not written by the GUI thread.
    EXPECT_EQ(host.cells().distance->captionText(), "Distanz");
    EXPECT_EQ(host.exportCells().distance->captionText(), "Distance");
    EXPECT_EQ(host.exportCells().distance->captionFamily(), englishFamily);
    emit VeSignaler::instance()->sig_paintGpsImage(image, config, 15.0);
    EXPECT_EQ(host.exportCells().distance->captionText(), "Distanz");
    EXPECT_EQ(host.exportCells().altitude->captionText(), QString::fromUtf8("Höhe"));
    EXPECT_EQ(host.exportCells().latLon->captionText(), QString::fromUtf8("Breite/Länge"));
    EXPECT_EQ(host.exportCells().slope->captionText(), "Steigung");
    EXPECT_EQ(host.exportCells().slope->captionFamily(), lang->getFontFamily());

    // Export paints on another thread while the GUI thread switches back and forth: every paint
    // finishes and the last one shows the language that was set last.
    std::atomic<bool> stop { false };
    std::atomic<int> painted { 0 };
    std::thread render([&] {
        QImage frame(960, 480, QImage::Format_ARGB32);
        while (!stop.load() || painted.load() < 3) {
            emit VeSignaler::instance()->sig_paintGpsImage(frame, config, 15.0);
            painted.fetch_add(1);
        }
    });
    for (int i = 0; i < 6; ++i) {
        lang->switchLanguage(i % 2 ? velmor::VeLanguageManager::EM_LANGUAGE_GERMAN
                                   : velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    stop.store(true);
    render.join();
    EXPECT_GE(painted.load(), 3);
    emit VeSignaler::instance()->sig_paintGpsImage(image, config, 15.0);
    EXPECT_EQ(host.exportCells().distance->captionText(), "Distanz");
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

// The render thread paints export frames through the host while the GUI
// thread deletes the host (the preview closes during an export): a paint runs
// whole into a living host or not at all (it ran on into the deleted export
// cells and crashed).
TEST_F(GpsHost, HostDeletedWhileTheRenderThreadPaints)
{
    const RenderConfig config = trackItem(dir, true);
    std::atomic<bool> stop { false };
    std::atomic<int> cleared { 0 };
    std::thread render([&] {
        QImage frame(480, 240, QImage::Format_ARGB32);
        while (!stop.load()) {
            frame.fill(Qt::red);
            emit VeSignaler::instance()->sig_paintGpsImage(frame, config, 15.0);
            // A host painted the frame: the red is cleared around the cells.
            if (qAlpha(frame.pixel(frame.width() / 2, frame.height() / 2)) == 0)
                cleared.fetch_add(1);
        }
    });
    constexpr int kHosts = 40;
    int paintedInto = 0;
    for (int i = 0; i < kHosts; ++i) {
        auto host = std::make_unique<gps::GpsWidget>();
        // Deleted once the render thread paints through it (bounded wait
        // against a host that is never painted).
        const int before = cleared.load();
        QElapsedTimer waited;
        waited.start();
        while (cleared.load() < before + 2 && waited.elapsed() < 5000)
            QThread::yieldCurrentThread();
        paintedInto += cleared.load() >= before + 2 ? 1 : 0;
        host.reset();
    }
    // With no host left the paint request reaches nobody: the frame keeps its red.
    const int left = cleared.load();
    QThread::msleep(20);
    stop.store(true);
    render.join();
    EXPECT_EQ(paintedInto, kHosts);
    EXPECT_LE(cleared.load(), left + 1);
}

// The developer's fix table is fed and shown (in debug mode only) when someone gives the host one.
TEST_F(GpsHost, InformationTableIsFedWhenPresent)
{
    DataManager::instance()->addRenderConfig(trackItem(dir, true), false);
    gps::GpsWidget host;
    EXPECT_EQ(host.infoWidget(), nullptr);
    auto job = QSharedPointer<RenderJob>::create();
    job->renderConfig = DataManager::instance()->getCurRenderConfig();
    job->renderConfig.cur_frm_idx = 450;
    host.onStitchFrameFinished(job); // no table: nothing to feed
    auto* table = new gps::GpsInfoWidget(&host);
    table->show();
    host.setInfoWidget(table);
    host.onStitchFrameFinished(job);
    EXPECT_EQ(table->valueLabel(0)->text(), "15.00");
    EXPECT_EQ(table->valueLabel(1)->text(), "22.500000");
    EXPECT_EQ(table->valueLabel(4)->text(), "5.00");
    EXPECT_EQ(table->valueLabel(5)->text(), "75.00");
    EXPECT_FALSE(table->isVisibleTo(&host)); // not a debug build
    // The state cell shows exactly the values isStatusEnable tests.
    RenderConfig::GpsSwitch s;
    EXPECT_FALSE(gps::GpsWidget::isStatusEnable(s));
    s.slope.enable = true;
    EXPECT_TRUE(gps::GpsWidget::isStatusEnable(s));
    gps::GpsStateWidget state;
    state.setGpsInfo(velmor::GpsInfo(), s);
    EXPECT_EQ(state.rows().size(), 1);
}
