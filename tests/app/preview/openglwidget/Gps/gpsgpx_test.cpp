// The dashboard against GPX tracks of known geometry: each track is written
// as a GPX 1.1 file and read back (the ground truth), its points go into a
// camera file's GPS tag, the landed parser reads that file, and the host shows
// and exports it. The values of the cells equal those computed here from the
// GPX; hostile tracks (NaN and out-of-range coordinates, one fix, identical
// fixes) draw nothing wrong.
#include "app/preview/openglwidget/Gps/gpsdialcells.h"
#include "app/preview/openglwidget/Gps/gpsroutewidget.h"
#include "app/preview/openglwidget/Gps/gpstextcells.h"
#include "app/preview/openglwidget/Gps/gpswidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "camerafile/camerafile.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "gpxtrack/gpxtrack.h"
#include "media_io/metadata/boxparser.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace cf = vetest::camerafile;
namespace gpx = vetest::gpx;

namespace {

class GpsGpx : public ::testing::Test {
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

    // The points written to a GPX file and read back.
    std::vector<gpx::Point> throughGpx(const std::vector<gpx::Point>& points, const std::string& name)
    {
        const std::string path = dir.path() + "/" + name + ".gpx";
        EXPECT_TRUE(gpx::write(path, points));
        std::vector<gpx::Point> read;
        std::string error;
        EXPECT_TRUE(gpx::read(path, read, &error)) << error;
        return read;
    }

    // A camera file with the points in its GPS tag, read by the metadata parser, as an item.
    RenderConfig cameraItem(const std::vector<gpx::Point>& points, const std::string& name)
    {
        cf::MovieSpec spec;
        spec.tracks.push_back(cf::videoTrack(3840, 1920, 30000, 3600, 1000));
        spec.vfix = cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"),
            cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0')) });
        spec.vvar = gpx::cameraVariableTags(points);
        const std::string path = dir.write(name + ".mp4", cf::movie(spec));
        RenderConfig item;
        item.source_info.uuid = QString::fromStdString(name);
        item.source_info.source_index = 0;
        item.source_info.setFilename(QString::fromStdString(path));
        item.source_info.stream_files = { QStringList { QString::fromStdString(path) } };
        item.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        item.source_info.video_fps = 30.0;
        item.source_info.timestamp_fps = 30.0;
        item.source_info.frame_count = 3600;
        item.source_info.metadata.reset(new velmor::OrvaneMetadata);
        item.source_info.metadata->videoInfo = velmor::BoxParser::getVelmorVideoInfo(path, true, false);
        item.aspect_ratio = 2.0f;
        item.proj_mode = RenderConfig::PROJECTION_PLANAR;
        item.end_frm_idx = 3599;
        item.gps_switch.is_enable = true;
        for (int i = 0; i <= GPS_ITEM_SLOPE; ++i) {
            gps::GpsWidget::cellInfo(item.gps_switch, i)->enable = true;
        }
        return item;
    }

    cf::TempDir dir;
};

QString dmsLat(double v)
{
    QString value, letter;
    gps::GpsWidget::getLat(v, value, letter);
    return value + letter;
}

QString dmsLon(double v)
{
    QString value, letter;
    gps::GpsWidget::getLon(v, value, letter);
    return value + letter;
}

// The values the cells should show for the GPX track at a time, computed from the GPX alone.
void expectCellsShow(const gps::GpsCellSet& cells, const std::vector<gpx::Point>& track, double t)
{
    SCOPED_TRACE(testing::Message() << "t = " << t);
    const gpx::State s = gpx::at(track, t);
    EXPECT_NEAR(cells.speedometer->speed(), s.speed * 3.6, 0.05);
    EXPECT_EQ(cells.altitude->rows()[0].first, QString::number(static_cast<long long>(std::trunc(s.at.elevation))));
    EXPECT_EQ(cells.distance->rows()[0].first, QString::number(s.travelled / 1000.0, 'f', 1));
    EXPECT_EQ(cells.slope->rows()[0].first, QString::fromUtf8("%1°").arg(static_cast<long long>(std::trunc(s.slope))));
    const auto& rows = cells.latLon->rows();
    EXPECT_EQ(rows[0].first + rows[0].second, dmsLat(s.at.latitude));
    EXPECT_EQ(rows[1].first + rows[1].second, dmsLon(s.at.longitude));
    EXPECT_EQ(cells.route->frameTime(), t);
}

QRectF pointsBox(const std::vector<gps::GpsRouteWidget::PointInfo>& points)
{
    QRectF box(points.front().pos, QSizeF(0, 0));
    for (const auto& p : points) {
        box |= QRectF(p.pos, QSizeF(0.001, 0.001));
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

TEST_F(GpsGpx, TracksOfKnownGeometryAreShownAndExported)
{
    struct Fixture {
        const char* name;
        std::vector<gpx::Point> points;
        bool square; // drawn as a square loop
    };
    const Fixture fixtures[] = {
        { "loop", gpx::loop(22.5, 114.0), true },
        { "north", gpx::loop(60.0, 10.0), true },
        { "dateline", gpx::acrossDateLine(-10.0), false },
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::vector<gpx::Point> track = throughGpx(f.points, f.name);
        ASSERT_EQ(track.size(), f.points.size());
        EXPECT_NEAR(track[7].latitude, f.points[7].latitude, 1e-12);
        EXPECT_NEAR(track[7].longitude, f.points[7].longitude, 1e-12);
        EXPECT_EQ(track[7].seconds, 7.0);
        // Five metres a second, one metre up per hundred, for the whole two minutes.
        EXPECT_NEAR(gpx::at(track, 120).travelled, 600.0, 0.05);
        EXPECT_NEAR(gpx::at(track, 60).speed, 5.0, 0.001);
        EXPECT_NEAR(gpx::at(track, 60).at.elevation - gpx::at(track, 0).at.elevation, 3.0, 1e-9);

        RenderConfig item = cameraItem(track, f.name);
        const auto& parsed = item.source_info.metadata->videoInfo;
        ASSERT_TRUE(parsed.hasDashboard);
        ASSERT_FALSE(parsed.gpsInfos.empty());
        DataManager::instance()->clear();
        DataManager::instance()->addRenderConfig(item, false);

        QWidget preview;
        preview.resize(1298, 649);
        auto* host = new gps::GpsWidget(&preview);
        host->resize(1298, 649);
        host->applyResize();
        // The preview at 15 s: frame 450 of an item that starts at frame 0.
        auto job = QSharedPointer<RenderJob>::create();
        job->renderConfig = DataManager::instance()->getCurRenderConfig();
        job->itemOpened = true;
        job->renderConfig.cur_frm_idx = 450;
        host->onStitchFrameFinished(job);
        expectCellsShow(host->cells(), track, 15.0);
        EXPECT_EQ(host->cells().date->date(), "2023/05/01 12:00");

        const std::vector<gps::GpsRouteWidget::PointInfo>& points = host->cells().route->points();
        ASSERT_GE(points.size(), f.square ? 4u : 2u); // a straight line keeps its two ends
        for (const auto& p : points) {
            EXPECT_TRUE(std::isfinite(p.pos.x()) && std::isfinite(p.pos.y()));
        }
        const QRectF box = pointsBox(points);
        if (f.square) {
            // A square on the ground is a square on the map, far north as well.
            EXPECT_NEAR(box.width() / box.height(), 1.0, 0.02);
            // The corners are kept; with the scales of the map taken from the first two legs, the
            // GPX corner at 90 s lands on the drawn route, and the travelled part ends there.
            const auto corner = [&](double t) {
                for (const auto& p : points) {
                    if (std::abs(p.info.time - t) < 1e-3) {
                        return p.pos;
                    }
                }
                ADD_FAILURE() << "no route point at " << t << " s";
                return QPointF();
            };
            const gpx::Point g0 = gpx::at(track, 0).at, g30 = gpx::at(track, 30).at, g60 = gpx::at(track, 60).at;
            const double kx = (corner(30).x() - corner(0).x()) / (g30.longitude - g0.longitude);
            const double ky = (corner(60).y() - corner(30).y()) / (g60.latitude - g30.latitude);
            const double middle = (g0.latitude + g60.latitude) / 2 * M_PI / 180;
            EXPECT_NEAR(kx / -ky, std::cos(middle), 1e-3); // east is right, north is up, degrees of longitude shrunk
            const gpx::Point g90 = gpx::at(track, 90).at;
            const QPointF expected(corner(0).x() + kx * (g90.longitude - g0.longitude),
                corner(30).y() + ky * (g90.latitude - g30.latitude));
            QPointF pos;
            double angle = 0;
            QPainterPath travelled;
            int index = 0;
            ASSERT_TRUE(host->cells().route->getPoint(points, 90.0, pos, angle, travelled, index));
            EXPECT_NEAR(pos.x(), expected.x(), 0.5);
            EXPECT_NEAR(pos.y(), expected.y(), 0.5);
            EXPECT_NEAR(travelled.currentPosition().x(), expected.x(), 0.5);
            EXPECT_NEAR(travelled.currentPosition().y(), expected.y(), 0.5);
        } else {
            // Due east across ±180°: one straight horizontal line, west to east.
            EXPECT_LT(box.height(), 2.0);
            EXPECT_LT(points.front().pos.x(), points.back().pos.x());
            for (size_t i = 1; i < points.size(); ++i) {
                EXPECT_GE(points[i].pos.x(), points[i - 1].pos.x() - 1e-6);
            }
        }

        // Export frames at 0, 15 and 60 s, at two sizes: the values of the GPX at those times.
        for (int width : { 1920, 3840 }) {
            for (double t : { 0.0, 15.0, 60.0 }) {
                QImage image(width, width / 2, QImage::Format_ARGB32);
                emit VeSignaler::instance()->sig_paintGpsImage(image, item, t);
                expectCellsShow(host->exportCells(), track, t);
                EXPECT_EQ(host->exportCells().timer->time(), t);
                EXPECT_GT(opaque(image, image.rect()), 0);
                EXPECT_EQ(opaque(image, QRect(width * 2 / 5, width / 5, width / 5, width / 10)), 0);
            }
        }
        if (std::string(f.name) == "north") {
            QImage image(1920, 960, QImage::Format_ARGB32);
            emit VeSignaler::instance()->sig_paintGpsImage(image, item, 60.0);
            QDir().mkpath(QStringLiteral(VE_SCREENSHOT_DIR));
            EXPECT_TRUE(image.save(QStringLiteral(VE_SCREENSHOT_DIR) + "/gps_export_north_loop.png"));
        }
    }
}

TEST_F(GpsGpx, HostileTracksDrawNothingWrong)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<gpx::Point> withNan = gpx::loop(22.5, 114.0);
    withNan[10].latitude = nan;
    withNan[11].longitude = nan;
    withNan[12].elevation = nan;
    std::vector<gpx::Point> outOfRange = gpx::loop(22.5, 114.0);
    outOfRange[20].latitude = 95.0;
    outOfRange[21].longitude = 200.0;
    outOfRange[22].latitude = -1e300;
    std::vector<gpx::Point> identical(30, gpx::Point { 22.5, 114.0, 100.0, 0.0 });
    for (size_t i = 0; i < identical.size(); ++i) {
        identical[i].seconds = double(i);
    }
    struct Case {
        const char* name;
        std::vector<gpx::Point> points;
    };
    const Case cases[] = {
        { "nan", withNan },
        { "range", outOfRange },
        { "one", { gpx::Point { 22.5, 114.0, 100.0, 0.0 } } },
        { "two", { gpx::Point { 22.5, 114.0, 100.0, 0.0 }, gpx::Point { 22.5, 114.0001, 100.0, 1.0 } } },
        { "identical", identical },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<gpx::Point> track = throughGpx(k.points, k.name);
        ASSERT_EQ(track.size(), k.points.size());
        if (std::string(k.name) == "nan") {
            EXPECT_TRUE(std::isnan(track[10].latitude)); // the file really carries NaN
        }
        RenderConfig item = cameraItem(track, k.name);
        DataManager::instance()->clear();
        DataManager::instance()->addRenderConfig(item, false);
        QWidget preview;
        preview.resize(1298, 649);
        auto* host = new gps::GpsWidget(&preview);
        host->resize(1298, 649);
        host->applyResize();
        for (int frame : { 0, 300, 450, 3000 }) {
            auto job = QSharedPointer<RenderJob>::create();
            job->renderConfig = DataManager::instance()->getCurRenderConfig();
            job->itemOpened = frame == 0;
            job->renderConfig.cur_frm_idx = frame;
            host->onStitchFrameFinished(job);
            // Every point the route keeps is a real place on the map.
            for (const auto& p : host->cells().route->points()) {
                EXPECT_TRUE(std::isfinite(p.pos.x()) && std::isfinite(p.pos.y()));
                EXPECT_TRUE(std::abs(p.info.latitude) <= 90.0);
            }
            // Texts never show a NaN or a wrapped-around number.
            for (const gps::GpsValueWidget* cell : { host->cells().altitude, host->cells().distance,
                     host->cells().slope, host->cells().latLon }) {
                for (const auto& row : cell->rows()) {
                    EXPECT_FALSE(row.first.contains("nan", Qt::CaseInsensitive)) << row.first.toStdString();
                    EXPECT_LT(row.first.size(), 16) << row.first.toStdString();
                }
            }
            EXPECT_TRUE(std::isfinite(host->cells().speedometer->speed()));
            QImage image(1920, 960, QImage::Format_ARGB32);
            emit VeSignaler::instance()->sig_paintGpsImage(image, item, frame / 30.0);
            // Nothing is drawn outside the cells.
            EXPECT_EQ(opaque(image, QRect(760, 380, 400, 200)), 0);
            QImage screen(host->size(), QImage::Format_ARGB32_Premultiplied);
            screen.fill(Qt::transparent);
            host->render(&screen);
        }
    }
}
