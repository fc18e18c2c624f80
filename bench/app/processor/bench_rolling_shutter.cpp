// The stabilised export of a rolling-shutter camera against a known motion,
// measured from the exported pictures (the ground truth of the rolling-shutter
// export test): per gyroscope rate, the figures of each stabilisation mode
// beside a global-shutter clip of the same motion, and a clip whose
// gyroscope reads a constant bias, stabilised without and with the visual
// bias estimate; and a 200 Hz gyroscope whose samples are averaged over the
// period ending at their stamps.
//
//   bench_rolling_shutter [frames]      (default 90, at 30 fps)
//
// Prints one line per export: the turn of each frame against the first
// (median, max), the angle of its down axis from the world's (median, max)
// and the wobble left inside the frames after their own turn (median, p95,
// p99), all in degrees. The global-shutter clip is stabilised as its camera
// type says, with that type's readout: with stabilisation on it gets rows it
// does not need, and their wobble.

#include "app/processor/renderworker.h"
#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/vepublicfunc.h"
#include "base/logger.h"
#include "shutter_truth.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QApplication>
#include <QMutex>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pipelinetest;

namespace {

constexpr double kDeg = M_PI / 180.0;

void modes(const SourceInfo& info, int frames, const QString& folder, const std::string& what, bool visual = false)
{
    struct Mode {
        const char* name;
        int mode;
    };
    const Mode list[] = { { "off", RenderConfig::STAB_OFF }, { "full lock", RenderConfig::STAB_FULL_LOCK },
        { "horizon steady", RenderConfig::STAB_ANTI_SHAKE } };
    for (const Mode& m : list) {
        if (visual && m.mode == RenderConfig::STAB_OFF) {
            continue;
        }
        const ExportFigures f = exportAndMeasure(info, frames, m.mode, folder, "export",
            [visual](RenderConfig& config, OutputInfo&) { config.use_visual_stab = visual; });
        printFigures((what + ", " + m.name).c_str(), f);
    }
}

// The visual bias estimate of the item as the settings page starts it; the
// item with the estimate, or an empty one when it did not finish well.
SourceInfo estimateBias(FrameworkCore& core, const SourceInfo& info)
{
    DataManager* dm = DataManager::instance();
    RenderWorker* render = core.renderWorker();
    if (!waitFor([&] { return render->isInitialized(); }, 30000)) {
        return {};
    }
    dm->clear();
    dm->addRenderConfig(panoramaConfig(info, RenderConfig::STAB_FULL_LOCK), false);
    RenderConfig current = dm->getCurRenderConfig();
    emit dm->openReader(current.source_info);
    dm->startPreviewAt(-1, true);
    waitFor([] { return false; }, 1500);
    QMutex mutex;
    int finished = 0;
    bool ok = false;
    QObject context;
    QObject::connect(
        dm, &DataManager::visualBiasEstimationFinished, &context,
        [&](bool result) {
            QMutexLocker lock(&mutex);
            ++finished;
            ok = result;
        },
        Qt::DirectConnection);
    emit dm->startVisualBiasEstimation();
    waitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return finished > 0;
        },
        900000);
    QMutexLocker lock(&mutex);
    if (!ok) {
        return {};
    }
    return dm->getCurRenderConfig().source_info;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 90;
    QTemporaryDir dir;
    VePublicFunc::setCacheProjectFolderProvider([&dir] { return dir.path() + "/project"; });
    Pipeline p;
    if (!p.gl.isValid()) {
        std::fprintf(stderr, "%s\n", p.gl.error().c_str());
        return 1;
    }
    std::printf("%d frames at 30 fps, a sway of 20 deg/s and a shake of 1.7 deg at 2 to 8 Hz\n", frames);
    for (const double rate : { 200.0, 1000.0 }) {
        for (const bool rolling : { false, true }) {
            QTemporaryDir folder;
            ShutterClipSpec spec;
            spec.frames = frames;
            spec.imuRate = rate;
            spec.rollingShutter = rolling;
            const ShutterClip clip = makeShutterClip(spec, folder.path().toStdString());
            if (!clip.info.imu_info) {
                std::fprintf(stderr, "the clip could not be made\n");
                return 1;
            }
            const std::string what
                = std::to_string(int(rate)) + " Hz gyro, " + (rolling ? "rolling shutter" : "global shutter");
            modes(clip.info, frames, folder.path(), what);
        }
    }
    // Samples that mark the end of their averaging period rather than the
    // instant of the reading: the fusion stores each orientation at the end of
    // its sample's period.
    {
        QTemporaryDir folder;
        ShutterClipSpec spec;
        spec.frames = frames;
        spec.imuRate = 200.0;
        spec.averagedSamples = true;
        const ShutterClip clip = makeShutterClip(spec, folder.path().toStdString());
        if (!clip.info.imu_info) {
            std::fprintf(stderr, "the clip could not be made\n");
            return 1;
        }
        modes(clip.info, frames, folder.path(), "200 Hz gyro averaged to its stamps, rolling shutter");
    }
    // A gyroscope bias of 0.5 deg/s, partly about the vertical, that the
    // clip's motion never lets rest show.
    QTemporaryDir folder;
    ShutterClipSpec spec;
    spec.frames = frames;
    spec.gyroBias = Eigen::Vector3d(1.0, 2.0, -1.0).normalized() * 0.5 * kDeg;
    const ShutterClip clip = makeShutterClip(spec, folder.path().toStdString());
    if (!clip.info.imu_info) {
        std::fprintf(stderr, "the clip could not be made\n");
        return 1;
    }
    modes(clip.info, frames, folder.path(), "1000 Hz gyro, 0.5 deg/s bias");
    const SourceInfo estimated = estimateBias(*p.core, clip.info);
    if (!estimated.metadata || !estimated.metadata->hasVisualBias) {
        std::printf("the visual bias estimate did not finish with an estimate\n");
        return 0;
    }
    const velmor::OrvaneMetadata& m = *estimated.metadata;
    std::printf("visual estimate: %zu values, ranges", m.gyroBiases.size());
    for (const bool valid : m.biasValid) {
        std::printf(" %s", valid ? "valid" : "not valid");
    }
    std::printf("\n");
    for (size_t k = 0; k < m.gyroBiases.size() && k < m.biasTimes.size(); ++k) {
        std::printf("  at %.2f s: error %.4f deg/s\n", m.biasTimes[k], (m.gyroBiases[k] - spec.gyroBias).norm() / kDeg);
    }
    modes(estimated, frames, folder.path(), "1000 Hz gyro, 0.5 deg/s bias, visual estimate", true);
    return 0;
}
