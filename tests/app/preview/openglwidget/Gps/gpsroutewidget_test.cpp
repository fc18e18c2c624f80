// The route map cell on tracks of known geometry: trimming to time zero, the
// projection (centring, latitude correction, the 180th meridian), hostile
// fixes, the spline, the current position and travelled part, and the route
// painted on screen and into an export frame at twice the size.
#include "app/preview/openglwidget/Gps/gpsroutewidget.h"

#include <QPainter>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>

using velmor::GpsInfo;

namespace {

const QSize kHost(1298, 759);
constexpr double kMetresPerDegree = 111320.0;

GpsInfo fix(double t, double lat, double lon)
{
    GpsInfo g;
    g.time = t;
    g.latitude = lat;
    g.longitude = lon;
    return g;
}

// n + 1 fixes, one a second, from (lat, lon) going dNorth / dEast metres per second.
std::vector<GpsInfo> straight(int n, double lat, double lon, double dNorth, double dEast)
{
    std::vector<GpsInfo> track;
    for (int i = 0; i <= n; ++i) {
        const double la = lat + i * dNorth / kMetresPerDegree;
        const double lo = lon + i * dEast / (kMetresPerDegree * std::cos(lat * M_PI / 180));
        track.push_back(fix(i, la, lo));
    }
    return track;
}

struct Cell {
    Cell()
    {
        host.resize(kHost);
        route = new gps::GpsRouteWidget(&host);
        route->setParentSize(kHost, true);
        route->setPos(0, 0, Qt::AlignLeft, Qt::AlignTop);
        route->setRouteOptions(true, 0);
    }
    QWidget host;
    gps::GpsRouteWidget* route;
};

bool near(const QPointF& a, const QPointF& b, double tolerance)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

} // namespace

TEST(GpsRoute, TrimsToTimeZero)
{
    Cell c;
    GpsInfo a = fix(-0.5, 10, 20), b = fix(0.5, 12, 24);
    a.altitude = 100, b.altitude = 200;
    c.route->setGpsInfos({ fix(-1.5, 0, 0), a, b, fix(1.5, 13, 25) }, "a");
    ASSERT_EQ(c.route->points().size(), 3u);
    const GpsInfo& first = c.route->points()[0].info;
    EXPECT_EQ(first.time, 0.0);
    EXPECT_DOUBLE_EQ(first.latitude, 11);
    EXPECT_DOUBLE_EQ(first.longitude, 22);
    EXPECT_DOUBLE_EQ(first.altitude, 150);

    c.route->setGpsInfos({ fix(-1, 0, 0), fix(0, 1, 1), fix(1, 2, 2) }, "b");
    ASSERT_EQ(c.route->points().size(), 2u);
    EXPECT_EQ(c.route->points()[0].info.latitude, 1);

    c.route->setGpsInfos({ fix(-3, 0, 0), fix(-2, 1, 1), fix(-1, 2, 2) }, "c");
    EXPECT_EQ(c.route->points().size(), 3u);
    EXPECT_EQ(c.route->duration(), -1);

    // The same key again recomputes nothing.
    c.route->setGpsInfos({ fix(0, 5, 5), fix(1, 6, 6) }, "c");
    EXPECT_EQ(c.route->points().size(), 3u);
}

TEST(GpsRoute, CentresAcrossTheShorterDirection)
{
    Cell c;
    const int W = 108 - 40, H = 108 - 40;
    c.route->setGpsInfos(straight(10, 22.5, 114.0, 10, 0), "north");
    ASSERT_EQ(c.route->points().size(), 11u);
    for (const auto& p : c.route->points()) {
        EXPECT_NEAR(p.pos.x(), W / 2, 0.5);
    }
    EXPECT_NEAR(c.route->points().front().pos.y(), H, 0.5);
    EXPECT_NEAR(c.route->points().back().pos.y(), 0, 0.5);

    c.route->setGpsInfos(straight(10, 22.5, 114.0, 0, 10), "east");
    for (const auto& p : c.route->points()) {
        EXPECT_NEAR(p.pos.y(), H / 2, 0.5);
    }
    EXPECT_NEAR(c.route->points().front().pos.x(), 0, 0.5);
    EXPECT_NEAR(c.route->points().back().pos.x(), W, 0.5);
}

TEST(GpsRoute, SquareAtSixtyNorthStaysSquare)
{
    // 500 m east, 500 m north, 500 m west, 500 m south.
    Cell c;
    std::vector<GpsInfo> track;
    const double lat = 60.0, lon = 10.0;
    const double dLat = 500 / kMetresPerDegree, dLon = 500 / (kMetresPerDegree * std::cos(lat * M_PI / 180));
    const double corners[5][2] = { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0, 0 } };
    for (int i = 0; i < 5; ++i) {
        track.push_back(fix(i * 100, lat + corners[i][0] * dLat, lon + corners[i][1] * dLon));
    }
    c.route->setGpsInfos(track, "square");
    const auto& p = c.route->points();
    ASSERT_EQ(p.size(), 5u);
    const double w = p[1].pos.x() - p[0].pos.x();
    const double h = p[1].pos.y() - p[2].pos.y();
    EXPECT_GT(w, 20);
    EXPECT_NEAR(w / h, 1.0, 0.02);
}

TEST(GpsRoute, CrossingTheAntimeridianStaysInOnePiece)
{
    Cell c;
    // Eastward over 180 degrees: 179.998 ... -179.998.
    std::vector<GpsInfo> track;
    for (int i = 0; i <= 8; ++i) {
        double lon = 179.998 + i * 0.0005;
        if (lon > 180) {
            lon -= 360;
        }
        track.push_back(fix(i, -16.5 + i * 0.0001, lon));
    }
    c.route->setGpsInfos(track, "dateline");
    const auto& p = c.route->points();
    ASSERT_EQ(p.size(), track.size());
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_GT(p[i].pos.x(), p[i - 1].pos.x()) << i;
        EXPECT_LT(p[i].pos.x() - p[i - 1].pos.x(), 20) << i;
    }
    EXPECT_FALSE(c.route->routePath().isEmpty());
    EXPECT_LT(c.route->routePath().boundingRect().width(), 70);
}

TEST(GpsRoute, HostileAndDegenerateTracks)
{
    Cell c;
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    const auto paintsOnlyTheBox = [&]() {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        c.route->paint(painter, c.route->size(), 1.0f, true, false);
        painter.end();
        // The box is one translucent grey; any route pixel would be brighter.
        for (int y = 0; y < c.route->height(); ++y)
            for (int x = 0; x < c.route->width(); ++x)
                if (image.pixelColor(x, y).green() > 0x40)
                    return false;
        return true;
    };
    struct Case {
        const char* name;
        std::vector<GpsInfo> track;
        size_t points;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        { "empty", {}, 0 },
        { "one fix", { fix(0, 10, 10) }, 1 },
        { "identical fixes", { fix(0, 10, 10), fix(1, 10, 10), fix(2, 10, 10) }, 3 },
        { "NaN and out of range only", { fix(0, nan, 1), fix(1, 95, 1), fix(2, 1, 200), fix(nan, 1, 1) }, 0 },
        { "one usable fix among NaNs", { fix(0, nan, nan), fix(1, 45, 45), fix(2, 1, -181) }, 1 },
    };
    for (const Case& k : cases) {
        c.route->setGpsInfos(k.track, k.name);
        EXPECT_EQ(c.route->points().size(), k.points) << k.name;
        EXPECT_TRUE(c.route->routePath().isEmpty()) << k.name;
        c.route->setFrameTime(1.0, 0);
        EXPECT_TRUE(paintsOnlyTheBox()) << k.name;
        c.route->setPath2Scale(2.0f);
        EXPECT_TRUE(c.route->scaledRoutePath().isEmpty()) << k.name;
    }
    // Fixes all at time 0 (no duration): the neighbour search does not divide by zero.
    c.route->setGpsInfos({ fix(0, 1, 1), fix(0, 1.001, 1.001), fix(0, 1.002, 1.0) }, "zero duration");
    EXPECT_EQ(c.route->duration(), 0);
    gps::GpsRouteWidget::PointInfo a, b;
    int index = -1;
    EXPECT_TRUE(c.route->getNeighborPoints(c.route->points(), 0, a, b, index));
    EXPECT_EQ(index, 0);
    QPointF pos;
    double angle = 0;
    QPainterPath travelled;
    EXPECT_TRUE(c.route->getPoint(c.route->points(), 5.0, pos, angle, travelled, index));
    EXPECT_TRUE(std::isfinite(pos.x()) && std::isfinite(pos.y()));
}

TEST(GpsRoute, SplineIsSmoothThroughTheKnots)
{
    std::vector<QPointF> first, second;
    gps::GpsRouteWidget::calculateControlPoints({ QPointF(0, 0), QPointF(30, 0) }, first, second);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], QPointF(10, 0));
    EXPECT_EQ(second[0], QPointF(20, 0));

    const std::vector<QPointF> knots { { 0, 0 }, { 10, 20 }, { 30, 10 }, { 40, 40 } };
    gps::GpsRouteWidget::calculateControlPoints(knots, first, second);
    ASSERT_EQ(first.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        // Same tangent at every inner knot.
        EXPECT_TRUE(near(knots[i] - second[i - 1], first[i] - knots[i], 1e-9)) << i;
        // Same curvature: P0 - 2 P1 + P2 at the end of one segment equals it at the start of the next.
        const QPointF end = first[i - 1] - 2 * second[i - 1] + knots[i];
        const QPointF start = knots[i] - 2 * first[i] + second[i];
        EXPECT_TRUE(near(end, start, 1e-9)) << i;
    }
    // Natural ends: no curvature at the first and the last knot.
    EXPECT_TRUE(near(knots[0] - 2 * first[0] + second[0], QPointF(), 1e-9));
    EXPECT_TRUE(near(first[2] - 2 * second[2] + knots[3], QPointF(), 1e-9));
}

TEST(GpsRoute, CurrentPositionAndTravelledPart)
{
    Cell c;
    // Eastward at constant speed: the position follows the time linearly.
    c.route->setGpsInfos(straight(10, 47, 8, 0, 5), "line");
    const auto& p = c.route->points();
    QPointF pos;
    double angle = 0;
    QPainterPath travelled;
    int index = -1;
    for (double t : { 0.0, 2.5, 7.25, 10.0 }) {
        ASSERT_TRUE(c.route->getPoint(p, t, pos, angle, travelled, index));
        EXPECT_NEAR(pos.x(), p.front().pos.x() + (p.back().pos.x() - p.front().pos.x()) * t / 10, 0.05) << t;
        EXPECT_NEAR(angle, 0, 0.5) << t;
        EXPECT_NEAR(travelled.boundingRect().right(), pos.x(), 0.05) << t;
    }
    // Before the first fix: the first point, nothing travelled; after the last: the last point, all of it.
    c.route->getPoint(p, -5, pos, angle, travelled, index);
    EXPECT_TRUE(near(pos, p.front().pos, 1e-6));
    EXPECT_NEAR(travelled.length(), 0, 1e-6);
    c.route->getPoint(p, 99, pos, angle, travelled, index);
    EXPECT_TRUE(near(pos, p.back().pos, 1e-6));
    EXPECT_NEAR(travelled.length(), c.route->routePath().length(), 0.01);
    // Going south the arrow points down the screen (clockwise angle 90).
    c.route->setGpsInfos(straight(10, 47, 8, -5, 0), "south");
    c.route->getPoint(c.route->points(), 4, pos, angle, travelled, index);
    EXPECT_NEAR(std::fmod(angle + 360, 360), 90, 0.5);

    QString text;
    gps::GpsRouteWidget::getLat(22.54321, text);
    EXPECT_EQ(text, QString::fromUtf8("22°54'32\"10N"));
    gps::GpsRouteWidget::getLon(-151.2093, text);
    EXPECT_EQ(text, QString::fromUtf8("151°20'93\"00W"));
}

TEST(GpsRoute, PaintedOnScreenAndInAnExportFrame)
{
    Cell c;
    c.route->setGpsInfos(straight(10, 47, 8, 0, 5), "line");
    c.route->setFrameTime(5.0, 0);
    const auto green = [](const QColor& k) { return k.green() > 180 && k.red() < 120; };
    const auto grey = [](const QColor& k) { return k.red() > 120 && std::abs(k.red() - k.green()) < 10; };

    // On screen: the drawing area starts at border 16 + margin 20; the line runs along its middle.
    QImage screen(c.route->size(), QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::black);
    {
        QPainter painter(&screen);
        painter.setRenderHint(QPainter::Antialiasing);
        c.route->paint(painter, c.route->size(), 1.0f, true, false);
    }
    const int y = 36 + 34;
    EXPECT_TRUE(green(screen.pixelColor(36 + 10, y))) << screen.pixelColor(36 + 10, y).name().toStdString();
    EXPECT_TRUE(grey(screen.pixelColor(36 + 60, y))) << screen.pixelColor(36 + 60, y).name().toStdString();

    // Export at twice the preview size: the same picture, twice as large, at the export place.
    RenderConfig::GpsCellInfo info;
    info.w = 140.0f / 1250;
    info.x = 100.0f / 1250;
    info.y = 50.0f / 711;
    info.alignHorz = Qt::AlignLeft;
    info.alignVert = Qt::AlignTop;
    c.route->setParentSize(kHost, false);
    c.route->setPosOutput(info);
    c.route->setPath2Scale(2.0f);
    QImage frame(kHost * 2, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    {
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        c.route->paint(painter, frame.size(), 2.0f, false, true);
    }
    const QRect out = c.route->calcClientPos(frame.size(), 2.0f, false, true);
    EXPECT_EQ(out.topLeft(), QPoint(2 * (24 + 100) + 32, 2 * (24 + 50) + 32));
    const int x0 = out.left() + 40, yy = out.top() + 40 + 34 * 2;
    EXPECT_TRUE(green(frame.pixelColor(x0 + 20, yy)));
    EXPECT_TRUE(grey(frame.pixelColor(x0 + 120, yy)));
    // The green part ends at the position of the time, halfway.
    int lastGreen = -1;
    for (int x = x0; x < x0 + 136; ++x) {
        if (green(frame.pixelColor(x, yy))) {
            lastGreen = x;
        }
    }
    EXPECT_NEAR(lastGreen, x0 + 68, 14); // the arrow (radius 24) covers the end
    // The on-screen state is untouched by the export.
    EXPECT_EQ(c.route->points().front().pos, QPointF(0, 34));
}
