// The GPS dashboard in export frames and its route map.
//
// BM_ExportPaint: one export frame's dashboard work as the render worker does
// it - the painter clears the frame's transparent image and paints the nine
// enabled cells; the image is then composited over the frame - at 3840x1920
// and 7680x3840. The peer is FFmpeg's overlay filter laying the same painted
// image over frames of the same size (its per-frame cost is the run with the
// overlay minus the run without); "ratio ours / ffmpeg" is printed.
//
// BM_RouteBuild10k / BM_RoutePaint10k: a 10,000-fix track with every point
// kept and shown (debug dots): the route's projection and spline, and one
// paint of the cell. The reference is a plain antialiased polyline through the
// same 10,000 points; "ratio" is ours over it.
#include "app/preview/openglwidget/Gps/gpsroutewidget.h"
#include "app/preview/openglwidget/Gps/gpswidget.h"
#include "app/project/data/renderconfig.h"
#include "app/vesignaler.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_app_gps_dashboard";
    static char* argv[] = { name, nullptr };
    if (!QApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static QApplication app(argc, argv);
    }
}

// A two-minute loop at 5 m/s, one fix a second.
std::vector<velmor::GpsInfo> loopTrack(int fixes)
{
    std::vector<velmor::GpsInfo> track;
    for (int i = 0; i < fixes; ++i) {
        const double a = 2 * M_PI * i / fixes;
        velmor::GpsInfo g;
        g.time = i;
        g.latitude = 22.5 + 0.01 * std::sin(a) + 0.0005 * std::sin(37 * a);
        g.longitude = 114.0 + 0.01 * std::cos(a);
        g.altitude = 100 + 0.05 * i;
        g.speed = 5;
        g.distance = 5.0 * i;
        g.slope = 0.57;
        g.heading = std::fmod(360.0 - a * 180 / M_PI, 360.0);
        track.push_back(g);
    }
    return track;
}

RenderConfig dashboardItem()
{
    RenderConfig config;
    config.source_info.uuid = "bench";
    config.source_info.timestamp_fps = 30.0;
    config.source_info.video_fps = 30.0;
    config.source_info.metadata.reset(new velmor::OrvaneMetadata);
    config.source_info.metadata->videoInfo.gpsInfos = loopTrack(121);
    config.source_info.metadata->videoInfo.hasDashboard = true;
    config.source_info.stream_files = { QStringList { "/nowhere/VID_20230512_102233_00_001.mp4" } };
    config.aspect_ratio = 2.0f;
    config.gps_switch.is_enable = true;
    for (int i = 0; i <= GPS_ITEM_SLOPE; ++i) {
        gps::GpsWidget::cellInfo(config.gps_switch, i)->enable = true;
    }
    return config;
}

gps::GpsWidget& host()
{
    ensureApplication();
    static gps::GpsWidget widget;
    return widget;
}

// Seconds per frame of FFmpeg laying `overlay` over `frames` black frames of its size
// (the same run without the overlay subtracted); negative when FFmpeg cannot run.
double ffmpegOverlaySeconds(const QImage& overlay, int frames)
{
    QTemporaryDir dir;
    const QString png = dir.path() + "/dashboard.png";
    if (!overlay.save(png)) {
        return -1;
    }
    const QString source = QString("color=c=black:s=%1x%2:r=30").arg(overlay.width()).arg(overlay.height());
    const auto run = [&](bool withOverlay) {
        QStringList args { "-v", "error", "-nostdin", "-f", "lavfi", "-i", source };
        if (withOverlay) {
            args << "-loop" << "1" << "-i" << png << "-filter_complex" << "[0:v][1:v]overlay=shortest=1:format=auto";
        }
        args << "-frames:v" << QString::number(frames) << "-f" << "null" << "-";
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start("ffmpeg", args);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            return -1.0;
        }
        return t.nsecsElapsed() * 1e-9;
    };
    const double plain = run(false);
    const double with = run(true);
    if (plain < 0 || with < 0) {
        return -1;
    }
    return std::max(0.0, with - plain) / frames;
}

void BM_ExportPaint(benchmark::State& state)
{
    gps::GpsWidget& h = host();
    const RenderConfig config = dashboardItem();
    const int width = int(state.range(0));
    QImage image(width, width / 2, QImage::Format_ARGB32);
    QImage frame(width, width / 2, QImage::Format_RGB32);
    frame.fill(QColor(40, 60, 80));
    double seconds = 0.0;
    double total = 0.0;
    long n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        emit VeSignaler::instance()->sig_paintGpsImage(image, config, seconds);
        QPainter painter(&frame);
        painter.drawImage(0, 0, image);
        painter.end();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++n;
        seconds = std::fmod(seconds + 1.0 / 30.0, 120.0);
    }
    benchmark::DoNotOptimize(frame.constBits());
    (void)h;
    const double ours = total / std::max(1L, n);
    const double peer = ffmpegOverlaySeconds(image, 90);
    state.counters["ms_per_frame"] = ours * 1e3;
    if (peer > 0) {
        state.counters["ffmpeg_overlay_ms"] = peer * 1e3;
        std::printf("export paint %dx%d: ours %.2f ms, ffmpeg overlay %.2f ms, ratio ours / ffmpeg %.2f\n", width,
            width / 2, ours * 1e3, peer * 1e3, ours / peer);
    } else {
        std::printf("export paint %dx%d: ours %.2f ms (ffmpeg not run)\n", width, width / 2, ours * 1e3);
    }
}
BENCHMARK(BM_ExportPaint)->Arg(3840)->Arg(7680)->Unit(benchmark::kMillisecond)->Iterations(30);

struct Route {
    gps::GpsRouteWidget cell;
    std::vector<velmor::GpsInfo> track = loopTrack(10000);
    Route()
    {
        cell.setParentSize(QSize(1298, 759), true);
        cell.setPos(0, 0, Qt::AlignLeft, Qt::AlignTop);
        cell.resize(600, 600);
        cell.setRouteOptions(true, 2);
    }
};

Route& route()
{
    ensureApplication();
    static Route r;
    return r;
}

// The same points as a plain polyline in the same image, for the reference.
double polylineSeconds(const std::vector<gps::GpsRouteWidget::PointInfo>& points, QImage& image)
{
    QPolygonF line;
    line.reserve(int(points.size()));
    for (const auto& p : points) {
        line << p.pos;
    }
    const auto start = std::chrono::steady_clock::now();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(200, 200, 200), 2));
    painter.drawPolyline(line);
    painter.end();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RouteBuild10k(benchmark::State& state)
{
    Route& r = route();
    int key = 0;
    for (auto _ : state) {
        r.cell.setGpsInfos(r.track, QString::number(++key)); // a new key: rebuilt every time
    }
    state.counters["points"] = double(r.cell.points().size());
}
BENCHMARK(BM_RouteBuild10k)->Unit(benchmark::kMillisecond);

void BM_RoutePaint10k(benchmark::State& state)
{
    Route& r = route();
    r.cell.setGpsInfos(r.track, "paint");
    r.cell.setFrameTime(5000.0, 90.0);
    QImage image(r.cell.size(), QImage::Format_ARGB32_Premultiplied);
    double ours = 0.0, reference = 0.0;
    long n = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        const auto start = std::chrono::steady_clock::now();
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        r.cell.paint(painter, r.cell.size(), 1.0f, true, false);
        painter.end();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        image.fill(Qt::transparent);
        reference += polylineSeconds(r.cell.points(), image);
        state.ResumeTiming();
        ++n;
    }
    state.counters["points"] = double(r.cell.points().size());
    state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
    std::printf("route of %zu points: ours %.2f ms, plain polyline %.2f ms, ratio %.2f\n", r.cell.points().size(),
        ours / std::max(1L, n) * 1e3, reference / std::max(1L, n) * 1e3, reference > 0 ? ours / reference : 0.0);
}
BENCHMARK(BM_RoutePaint10k)->Unit(benchmark::kMillisecond);

} // namespace
