// The preview on the real pipeline, with a camera clip made from a known
// panorama (two 640 px lenses, stitched to a 1920 x 960 preview frame):
// an item opened to its first shown frame, a view drag to its re-rendered
// frame, and playback frames per second at preview size. The view's own
// share (the GPU copy of each finished frame into its display buffer) is
// timed apart and printed against the render thread's frame time as
// "display/render"; the aim is under 0.10.
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/programconfig.h"
#include "app/vesignaler.h"
#include "cameraclip/cameraclip.h"
#include "stills/stillfixtures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

struct Stage {
    QTemporaryDir dir;
    std::unique_ptr<PreviewOpenglWidget> view;
    bool ok = false;

    Stage()
    {
        view = std::make_unique<PreviewOpenglWidget>();
        view->resize(1280, 720);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) {
            return;
        }
        const std::string clip = dir.path().toStdString() + "/VID_20230501_120000.mp4";
        if (!vetest::writePanoramaCameraClip(clip, vetest::syntheticPanorama(1280, 640), 640, 60)) {
            return;
        }
        SourceInfo info;
        info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        info.uuid = "clip";
        info.setFilename(QString::fromStdString(clip));
        info.stream_files = { QStringList { QString::fromStdString(clip) } };
        emit DataManager::instance()->sourceFileAdded(info, 0, QString(), {}, {}, ok);
        info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
        RenderConfig config;
        config.source_info = info;
        config.end_frm_idx = int(info.frame_count) - 1;
        config.aspect_ratio = 2.0f;
        config.optical_flow_on = false;
        config.lens_cover_mode = 0;
        config.lsc_mode = 0;
        DataManager::instance()->clear();
        DataManager::instance()->addRenderConfig(config, false);
        VeSignaler::instance()->setMediaEmpty(false);
    }

    // Seconds until the view has shown `more` further frames.
    double waitFrames(int more, const std::function<void()>& request)
    {
        const int target = view->shownFrameCount() + more;
        const auto start = std::chrono::steady_clock::now();
        request();
        while (view->shownFrameCount() < target) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
                return -1.0;
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

Stage& stage()
{
    static int argc = 1;
    static char name[] = "bench_app_preview";
    static char* argv[] = { name, nullptr };
    static QApplication app(argc, argv);
    static Stage s;
    return s;
}

void report(benchmark::State& state, double seconds, long frames)
{
    const double copy = stage().view->displayCopySeconds() / double(std::max(1, stage().view->shownFrameCount()));
    const double perFrame = seconds / double(std::max(1L, frames));
    state.counters["frame_ms"] = perFrame * 1e3;
    state.counters["display_copy_ms"] = copy * 1e3;
    state.counters["display/render"] = perFrame > 0 ? copy / perFrame : 0.0;
}

void BM_OpenToFirstShownFrame(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.ok) {
        state.SkipWithError("the pipeline or the clip could not be set up");
        return;
    }
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        const double t = s.waitFrames(1, [] { DataManager::instance()->startPreview(0, 0, false, true); });
        state.SetIterationTime(t);
        total += t;
        ++n;
    }
    report(state, total, n);
}
BENCHMARK(BM_OpenToFirstShownFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DragToReRenderedFrame(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.ok) {
        state.SkipWithError("the pipeline or the clip could not be set up");
        return;
    }
    s.waitFrames(1, [] { DataManager::instance()->startPreview(0, 0, false, true); });
    double total = 0;
    long n = 0;
    int x = 640;
    for (auto _ : state) {
        const double t = s.waitFrames(1, [&] {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(640, 360), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s.view.get(), &press);
            x += 20;
            QMouseEvent move(QEvent::MouseMove, QPointF(x % 1200, 360), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s.view.get(), &move);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x % 1200, 360), Qt::LeftButton, Qt::NoButton,
                Qt::NoModifier);
            QApplication::sendEvent(s.view.get(), &release);
        });
        state.SetIterationTime(t);
        total += t;
        ++n;
    }
    report(state, total, n);
}
BENCHMARK(BM_DragToReRenderedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PlaybackAtPreviewSize(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.ok) {
        state.SkipWithError("the pipeline or the clip could not be set up");
        return;
    }
    constexpr int kPlayed = 30;
    for (auto _ : state) {
        s.waitFrames(1, [] { DataManager::instance()->startPreview(0, 0, false, true); });
        const double t = s.waitFrames(kPlayed, [] { DataManager::instance()->startContinuousPreview(0); });
        DataManager::instance()->stopStitch();
        state.SetIterationTime(t);
        state.counters["fps"] = t > 0 ? kPlayed / t : 0.0;
        report(state, t, kPlayed);
    }
}
BENCHMARK(BM_PlaybackAtPreviewSize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
