// The preview on the real pipeline, with a camera clip made from a known
// panorama (two 640 px lenses, stitched to a 1920 x 960 preview frame):
// an item opened to its first shown frame, a view drag to its re-rendered
// frame, and playback frames per second at preview size. The view's own
// share (the GPU copy of each finished frame into its display buffer) is
// timed apart and printed against the render thread's frame time as
// "display/render"; the aim is under 0.10.
//
// The clip's size and the view's are set by the environment, so that the
// large-clip case runs on the same code:
//   VE_BENCH_PREVIEW_LENS=2880   two 2880 px lenses, a 5760 x 2880 clip
//   VE_BENCH_PREVIEW_FRAMES=40   frames in the clip (default 60)
//   VE_BENCH_PREVIEW_VIEW=WxH    the view's size (default 1280x720)
// The time from handing the clip to the pipeline (as the import does) to the
// first frame shown is printed once as "import to first shown frame".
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
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

struct Stage {
    QTemporaryDir dir;
    std::unique_ptr<PreviewOpenglWidget> view;
    bool ok = false;
    double importToFirstFrame = -1.0;

    Stage()
    {
        int viewW = 1280, viewH = 720;
        if (const char* v = std::getenv("VE_BENCH_PREVIEW_VIEW")) {
            if (std::sscanf(v, "%dx%d", &viewW, &viewH) != 2 || viewW <= 0 || viewH <= 0) {
                viewW = 1280;
                viewH = 720;
            }
        }
        const int lens = envInt("VE_BENCH_PREVIEW_LENS", 640);
        const int frames = envInt("VE_BENCH_PREVIEW_FRAMES", 60);
        view = std::make_unique<PreviewOpenglWidget>();
        view->resize(viewW, viewH);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) {
            return;
        }
        const std::string clip = dir.path().toStdString() + "/VID_20230501_120000.mp4";
        std::printf("writing a %d-frame %dx%d two-lens clip, view %dx%d ...\n", frames, 2 * lens, lens, viewW, viewH);
        if (!vetest::writePanoramaCameraClip(clip, vetest::syntheticPanorama(2 * lens, lens), lens, frames)) {
            return;
        }
        const auto imported = std::chrono::steady_clock::now();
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
        if (ok) {
            const double t = waitFrames(1, [] { DataManager::instance()->startPreview(0, 0, false, true); });
            if (t >= 0) {
                importToFirstFrame
                    = std::chrono::duration<double>(std::chrono::steady_clock::now() - imported).count();
                std::printf("import to first shown frame: %.3f s (aim: under 1 s)\n", importToFirstFrame);
            }
        }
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

// Made at the first benchmark and destroyed by main while the application
// object still exists: the view's destructor stops the pipeline's threads,
// and the GL surfaces must go before Qt's own globals (a function-local
// static application object was destroyed after them, at exit, and crashed).
std::unique_ptr<Stage> g_stage;

Stage& stage()
{
    if (!g_stage) {
        g_stage = std::make_unique<Stage>();
    }
    return *g_stage;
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

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_stage.reset();
    return 0;
}
