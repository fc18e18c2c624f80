// AI tracking and the visual gyroscope-bias estimation through the whole
// pipeline, on camera clips made by the fixture kits and imported by the
// reader's probe:
// - a magenta disc moving along a known path over the synthetic panorama: a
//   box drawn around it in the reframe view starts a run on the render
//   thread, which plays the clip, lets the tracking worker (with a colour
//   tracker and detector standing in for the networks) turn the view, and
//   records a segment whose views follow the disc;
// - the detector's proposals for the frame on screen, and none when the
//   tracking model never comes;
// - a panning, shaking camera whose gyroscope carries a known bias: the
//   estimation plays its ranges, feeds the stitched grey frames to the
//   odometry and finds the bias, and the re-run fusion holds the world better.
#include "app/processor/renderworker.h"
#include "app/processor/trackingrun.h"
#include "app/processor/trackingadaptors.h"
#include "app/project/data/datamanager.h"
#include "app/vepublicfunc.h"
#include "base/logger.h"
#include "camera_pipeline.h"
#include "motion/motion_clip.h"
#include "stills/stillfixtures.h"
#include "trackingclip/tracking_clip.h"
#include "ve_tracking/tracking_gl_util.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_tracking/tracking_fakes.h"
#include "ve_tracking/trackingworker.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

using namespace pipelinetest;

namespace {

constexpr int kClipFrames = 45;

// The disc: from 20 degrees left of the view's centre rightwards, on a slow
// vertical wave.
vetest::ClipPose discPath(int i)
{
    vetest::ClipPose p;
    p.yawDeg = -12.0 + 0.6 * i;
    p.pitchDeg = 4.0 * std::sin(2 * M_PI * i / 60.0);
    return p;
}

const vetest::TrackingClip& discClip()
{
    static const vetest::TrackingClip c([] {
        vetest::TrackingClipOptions o;
        o.width = kOutW;
        o.height = kOutH;
        o.lensSize = kLens;
        o.radiusDeg = 6.0;
        o.path = discPath;
        return o;
    }());
    return c;
}

// The disc clip as a dual-fisheye camera clip, or as a plain equirectangular video.
std::string writeDiscClip(const QTemporaryDir& dir, bool equirectangular = false)
{
    if (equirectangular) {
        return writeCameraClip(dir.path().toStdString() + "/disc_equirectangular.mp4", kClipFrames, 2,
            [](int i) { return discClip().equirectangular(i); }, "", kLens, false);
    }
    return writeCameraClip(dir.path().toStdString() + "/VID_disc.mp4", kClipFrames, 2, [](int i) {
        const vetest::FisheyePair pair = discClip().fisheye(i);
        cv::Mat sbs;
        cv::hconcat(pair.lenses[0], pair.lenses[1], sbs);
        return sbs;
    });
}

// The reframe view of the item, looking straight ahead.
RenderConfig reframeConfig(const SourceInfo& info, int frameStep)
{
    RenderConfig config;
    config.source_info = info;
    config.dst_width = kOutW;
    config.dst_height = kOutH;
    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    config.mainview_params_reframe.roll = 0.f;
    config.mainview_params_reframe.pitch = 0.f;
    config.mainview_params_reframe.yaw = 0.f;
    config.mainview_params_reframe.fov = 100.f;
    config.mainview_params_reframe.center_pos = -0.4f;
    config.mainview_params_reframe.smooth_param = 30.f; // tracked frames keep it, filled-in ones take 20
    config.optical_flow_on = false;
    config.lens_cover_mode = 0;
    config.lsc_mode = 0;
    config.stab_mode = RenderConfig::STAB_OFF;
    config.cur_frm_idx = 0;
    config.track_frame_step = frameStep;
    return config;
}

// The box around the disc of frame `frame` in the reframe view straight ahead
// (fov 100, centre -0.4) of the output size, with a margin of 4 pixels.
cv::Rect drawnBox(int frame)
{
    const cv::Rect b = trackingtest::objectBox(
        cv::Matx33d::eye(), discPath(frame), discClip().options().radiusDeg, kOutW, kOutH, 100.f, -0.4f);
    return cv::Rect(b.x - 4, b.y - 4, b.width + 8, b.height + 8);
}

// A tracking worker with a colour tracker and detector in place of the networks.
void loadColourModels(velmor::TrackingWorker& worker)
{
    auto tracker = std::make_unique<trackingtest::ColourTracker>(vetest::isClipObjectPixel);
    tracker->windowPenalty = true;
    tracker->confidenceThreshold = 0.32f;
    ASSERT_TRUE(worker.initModel(std::move(tracker),
        std::make_unique<trackingtest::ColourDetector>(vetest::isClipObjectPixel), "stark-lightning", 45.f));
}

// The item's reader is open and the preview of its current frame has been
// rendered once (GPU resources there).
void showFirstFrame(RenderWorker* render)
{
    ASSERT_TRUE(waitFor([&] { return render->isInitialized(); }, 30000));
    DataManager* dm = DataManager::instance();
    RenderConfig config = dm->getCurRenderConfig();
    emit dm->openReader(config.source_info);
    dm->startPreviewAt(-1, true);
    waitFor([] { return false; }, 1500);
}

} // namespace

struct TrackingCase {
    int step; // track_frame_step
    bool equirectangular; // a stitched source (else a dual-fisheye camera clip)
};

class TrackingPipeline : public ::testing::TestWithParam<TrackingCase> { };

TEST_P(TrackingPipeline, ABoxDrawnOnTheDiscFollowsItToTheSourceEnd)
{
    const int step = GetParam().step;
    const bool equirectangular = GetParam().equirectangular;
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    velmor::TrackingWorker models;
    loadColourModels(models);
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();
    QTemporaryDir dir;
    const SourceInfo info = importClip(writeDiscClip(dir, equirectangular));
    ASSERT_EQ(info.frame_count, kClipFrames);
    ASSERT_TRUE(info.metadata);
    ASSERT_EQ(info.metadata->stitched, equirectangular);
    DataManager* dm = DataManager::instance();
    dm->clear();
    dm->addRenderConfig(reframeConfig(info, step), false);
    showFirstFrame(render);
    render->trackingModelInited(&models);

    // The user draws a box around the disc on the frame on screen.
    const cv::Rect box = drawnBox(0);
    ASSERT_GT(box.area(), 400);

    ASSERT_EQ(dm->getCurRenderConfig().cur_frm_idx, 0);
    QSignalSpy ended(dm, &DataManager::trackingEnded);
    QSignalSpy found(dm, &DataManager::trackingSuccess);
    emit dm->startTracking(box);
    QElapsedTimer clock;
    clock.start();
    qint64 lastReport = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            if (clock.elapsed() - lastReport > 5000) {
                lastReport = clock.elapsed();
                const RenderConfig now = dm->getCurRenderConfig();
                std::printf("[ progress ] %lld ms: state %d, misses %d, %d tracked frames, %d found\n",
                    static_cast<long long>(lastReport), render->trackingState(), render->trackingMissCount(),
                    now.track_segments.empty() ? -1 : int(now.track_segments[0].trackframes.size()),
                    int(found.count()));
            }
            return ended.count() > 0;
        },
        std::getenv("VE_TRACK_WAIT") ? std::atoi(std::getenv("VE_TRACK_WAIT")) : 400000))
        << "the run did not end";
    waitFor([] { return false; }, 300);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_EQ(render->trackingState(), trackingrun::Idle);

    // One segment over the whole clip, a tracked frame per frame, key frames at both ends.
    RenderConfig stored = dm->getCurRenderConfig();
    ASSERT_EQ(stored.track_segments.size(), 1u);
    const RenderConfig::TrackingSegment& seg = stored.track_segments[0];
    EXPECT_EQ(seg.start_idx, 0);
    EXPECT_EQ(seg.valid_start_idx, 0);
    EXPECT_EQ(seg.end_idx, kClipFrames - 1);
    EXPECT_EQ(seg.valid_end_idx, kClipFrames - 1);
    EXPECT_EQ(seg.preprare_bbox, box);
    ASSERT_EQ(seg.trackframes.size(), size_t(kClipFrames));
    ASSERT_EQ(stored.keyframes.size(), 2u);
    for (const RenderConfig::KeyFrame& k : stored.keyframes) {
        EXPECT_TRUE(k.is_tracking_frame);
        EXPECT_EQ(k.smooth_mode, 4);
    }
    EXPECT_EQ(stored.keyframes.front().frm_idx, 0);
    EXPECT_EQ(stored.keyframes.back().frm_idx, kClipFrames - 1);

    // The recorded view follows the disc.
    float worstYaw = 0, worstPitch = 0;
    for (int i = 0; i < kClipFrames; ++i) {
        const RenderConfig::TrackingFrame& tf = seg.trackframes[size_t(i)];
        EXPECT_EQ(tf.frm_idx, i);
        EXPECT_FLOAT_EQ(tf.main_view.fov, 100.f);
        EXPECT_FLOAT_EQ(tf.main_view.center_pos, -0.4f);
        const vetest::ClipPose pose = discPath(i);
        worstYaw = std::max(worstYaw, std::fabs(tf.main_view.yaw - float(pose.yawDeg)));
        worstPitch = std::max(worstPitch, std::fabs(tf.main_view.pitch - float(pose.pitchDeg)));
        // Frames between the tracked ones are filled in; the source's last two always render.
        const bool filled = step > 1 && i % step != 0 && i < kClipFrames - 2;
        EXPECT_EQ(tf.main_view.projection_weight == 0.f && tf.main_view.smooth_param == 20.f, filled)
            << "frame " << i;
    }
    std::printf("[ measured ] %s step %d: worst yaw %.2f, pitch %.2f degrees off the disc, %d frames found\n",
        equirectangular ? "equirectangular" : "dual-fisheye", step, worstYaw, worstPitch, int(found.count()));
    // The tracker's turn toward the disc is smoothed and lags it by a few
    // tracking steps: with a step of 3 frames each step is three times longer.
    EXPECT_LE(worstYaw, step == 1 ? 6.f : 11.f);
    EXPECT_LE(worstPitch, step == 1 ? 3.f : 4.f);
    // Tracking steps run on the multiples of the step and on the source's last two frames.
    int steps = 0;
    for (int f = 1; f < kClipFrames; ++f) {
        steps += f % step == 0 || f >= kClipFrames - 2;
    }
    EXPECT_GE(found.count(), steps - 3);
    EXPECT_LE(found.count(), steps);

    dm->clear();
}

INSTANTIATE_TEST_SUITE_P(Sources, TrackingPipeline,
    ::testing::Values(TrackingCase { 1, false }, TrackingCase { 3, false }, TrackingCase { 1, true }),
    [](const ::testing::TestParamInfo<TrackingCase>& p) {
        return std::string(p.param.equirectangular ? "Equirectangular" : "DualFisheye") + "Step"
            + std::to_string(p.param.step);
    });

TEST(DetectionPipeline, ProposalsForTheFrameOnScreenAndNoneWithoutAModel)
{
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    velmor::TrackingWorker models;
    auto detector = std::make_unique<trackingtest::ScriptedDetector>();
    trackingtest::ScriptedDetector* scripted = detector.get();
    // Corners in the read-back's pixels: one box in the middle, one outside it.
    scripted->boxes = { { 60, 20, 580, 300, 0, 0.9f }, { 5, 5, 150, 100, 0, 0.8f } };
    ASSERT_TRUE(models.initModel(std::make_unique<trackingtest::ColourTracker>(vetest::isClipObjectPixel),
        std::move(detector), "stark-lightning", 45.f));
    // The render thread answers into these: they and the connection's context
    // outlive the pipeline, whose end stops that thread.
    std::vector<std::vector<cv::Rect>> proposals;
    QMutex proposalsMutex;
    QObject context;
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();
    QTemporaryDir dir;
    const SourceInfo info = importClip(writeDiscClip(dir));
    DataManager* dm = DataManager::instance();
    dm->clear();
    RenderConfig config = reframeConfig(info, 1);
    config.mainview_params_reframe.center_pos = 0.f;
    config.cur_frm_idx = 3;
    dm->addRenderConfig(config, false);
    showFirstFrame(render);
    QObject::connect(
        dm, &DataManager::detectionFinished, &context,
        [&](std::vector<cv::Rect_<int>> boxes) {
            QMutexLocker lock(&proposalsMutex);
            proposals.push_back(boxes);
        },
        Qt::DirectConnection);
    auto answers = [&] {
        QMutexLocker lock(&proposalsMutex);
        return proposals;
    };

    // No model within the bound: an empty list, and the state is Detecting.
    render->setTrackingModelWait(50);
    emit dm->startDetection();
    ASSERT_TRUE(waitFor([&] { return answers().size() == 1; }, 60000));
    EXPECT_TRUE(answers()[0].empty());
    EXPECT_EQ(render->trackingState(), trackingrun::Detecting);
    EXPECT_FLOAT_EQ(dm->getCurRenderConfig().mainview_params_reframe.center_pos, -0.4f);

    render->trackingModelInited(&models);
    emit dm->startDetection();
    ASSERT_TRUE(waitFor([&] { return answers().size() == 2; }, 60000));
    const std::vector<cv::Rect> boxes = answers()[1];
    // The detector saw the whole output frame; the box off the middle is not proposed.
    ASSERT_FALSE(scripted->sizes.empty());
    EXPECT_EQ(scripted->sizes.back(), cv::Size(kOutW, kOutH));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], cv::Rect(60, 20, 520, 280));
    dm->clear();
}

TEST(BiasPipeline, EstimateFindsTheGyroBiasAndTheLockHoldsTheWorldBetter)
{
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    QTemporaryDir dir;
    VePublicFunc::setCacheProjectFolderProvider([&dir] { return dir.path() + "/project"; });
    // The estimation reports into these from its threads (frames played before
    // a stop may still come): they and the connections' context outlive the
    // pipeline, whose end stops those threads.
    std::vector<float> progress;
    std::vector<bool> results;
    std::vector<bool> estimatingWhenTold;
    QMutex mutex;
    QObject context;
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();

    // Two seconds of a panning, shaking camera; its gyroscope reads a known
    // constant bias, mostly about the vertical, which the accelerometer
    // cannot show. The ranges played are frames 14-34 and 29-49.
    constexpr int frames = 60;
    const Eigen::Vector3d truth(0.004, 0.02, -0.006);
    const vetest::motion::MotionClip motion(panShakeWithBias(frames, truth));
    const std::string imuBox = imuRecordBox(motion, frames, dir.path().toStdString());
    ASSERT_FALSE(imuBox.empty());
    // A finely textured world in lenses large enough for the odometry's features.
    cv::Mat world = vetest::texturedPanorama(1920, 960);
    if (world.channels() == 1) {
        cv::cvtColor(world, world, cv::COLOR_GRAY2BGR);
    }
    constexpr int lens = 640;
    const QString uuid = "5d0c7a4e-biased-clip";
    // The camera file's record places frame j at IMU time T[j] + td (the
    // exposure's middle and the camera's time offset): the frames show the
    // world as the camera saw it then.
    const std::string probeClip
        = writeCameraClip(dir.path().toStdString() + "/VID_times.mp4", frames, 2, {}, imuBox, lens);
    const SourceInfo timing = importClip(probeClip, "times-only");
    ASSERT_TRUE(timing.metadata && timing.imu_info);
    ASSERT_GE(timing.imu_info->frame_times.size(), size_t(frames));
    std::vector<double> seenAt;
    for (int j = 0; j < frames; ++j) {
        seenAt.push_back(timing.imu_info->frame_times[size_t(j)] + timing.metadata->timeOffset);
    }
    auto seenFrame = [&](int j) { return cameraFrameAt(motion, seenAt[size_t(j)], world, lens); };
    const std::string clip
        = writeCameraClip(dir.path().toStdString() + "/VID_biased.mp4", frames, 2, seenFrame, imuBox, lens);
    const SourceInfo info = importClip(clip, uuid);
    ASSERT_TRUE(info.metadata && info.imu_info);
    ASSERT_FALSE(info.metadata->hasVisualBias);
    const std::vector<Eigen::Quaterniond> before = info.imu_info->stab_rotations;
    ASSERT_GE(before.size(), size_t(frames));
    const vetest::motion::LockErrors plain = vetest::motion::fullLockErrors(motion, before, seenAt);

    DataManager* dm = DataManager::instance();
    dm->clear();
    RenderConfig config = reframeConfig(info, 1);
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    dm->addRenderConfig(config, false);
    showFirstFrame(render);
    QObject::connect(
        dm, &DataManager::visualBiasEstimationProgress, &context,
        [&](float percent) {
            QMutexLocker lock(&mutex);
            progress.push_back(percent);
        },
        Qt::DirectConnection);
    QObject::connect(
        dm, &DataManager::visualBiasEstimationFinished, &context,
        [&](bool ok) {
            // Whoever hears of the end finds the worker no longer estimating.
            const bool stillEstimating = render->isBiasEstimating();
            QMutexLocker lock(&mutex);
            results.push_back(ok);
            estimatingWhenTold.push_back(stillEstimating);
        },
        Qt::DirectConnection);
    auto done = [&] {
        QMutexLocker lock(&mutex);
        return !results.empty();
    };
    emit dm->startVisualBiasEstimation();
    ASSERT_TRUE(waitFor(done, 400000)) << "the estimation did not finish";
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(render->isBiasEstimating());
    {
        QMutexLocker lock(&mutex);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0]);
        // One report per fed frame: 42 frames of two ranges, up to 100.
        EXPECT_EQ(progress.size(), 42u);
        ASSERT_FALSE(progress.empty());
        EXPECT_FLOAT_EQ(progress.back(), 100.f);
    }

    // The estimates, each within 1.5 mrad/s of the bias (measured: 0.55), both ranges valid.
    const RenderConfig stored = dm->getCurRenderConfig();
    const velmor::OrvaneMetadata& meta = *stored.source_info.metadata;
    EXPECT_TRUE(meta.hasVisualBias);
    EXPECT_EQ(meta.biasValid, std::vector<bool>({ true, true }));
    ASSERT_GE(meta.gyroBiases.size(), 10u);
    ASSERT_EQ(meta.biasTimes.size(), meta.gyroBiases.size());
    double worst = 0;
    for (const Eigen::Vector3d& b : meta.gyroBiases) {
        worst = std::max(worst, (b - truth).norm());
    }
    std::printf("[ measured ] %zu estimates, last %.5f %.5f %.5f, worst error %.5f rad/s\n", meta.gyroBiases.size(),
        meta.gyroBiases.back().x(), meta.gyroBiases.back().y(), meta.gyroBiases.back().z(), worst);
    EXPECT_LT(worst, 1.5e-3);

    // The fusion re-run with the estimates holds the world better.
    const velmor::ImuInfo& imu = *stored.source_info.imu_info;
    ASSERT_EQ(imu.stab_rotations_debiased.size(), before.size());
    const vetest::motion::LockErrors debiased = vetest::motion::fullLockErrors(motion, imu.stab_rotations_debiased, seenAt);
    std::printf("[ measured ] full lock against the truth: %.3f deg before, %.3f deg after (max)\n", plain.lock.max,
        debiased.lock.max);
    // Measured: 1.19 degrees at worst before, 0.04 after.
    EXPECT_GT(plain.lock.max, 0.8);
    EXPECT_LT(debiased.lock.max, 0.2);

    // Imported again, the item gets the estimate back from the result cache.
    const SourceInfo again = importClip(clip, uuid);
    ASSERT_TRUE(again.metadata);
    EXPECT_TRUE(again.metadata->hasVisualBias);
    EXPECT_EQ(again.metadata->biasTimes, meta.biasTimes);
    ASSERT_EQ(again.imu_info->stab_rotations_debiased.size(), before.size());

    // A second request on the same item answers at once.
    emit dm->startVisualBiasEstimation();
    ASSERT_TRUE(waitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return results.size() == 2;
        },
        30000));
    EXPECT_TRUE(results[1]);

    // Stopping the playback of a range ends an estimation as failed. (The
    // import above closed the item's reader.)
    RenderConfig current = dm->getCurRenderConfig();
    current.source_info.metadata->hasVisualBias = false;
    emit dm->openReader(current.source_info);
    size_t reports = 0;
    {
        QMutexLocker lock(&mutex);
        reports = progress.size();
    }
    emit dm->startVisualBiasEstimation();
    ASSERT_TRUE(waitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return progress.size() > reports;
        },
        60000));
    dm->stopStitch();
    ASSERT_TRUE(waitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return results.size() == 3;
        },
        60000));
    EXPECT_FALSE(results[2]);
    EXPECT_FALSE(render->isBiasEstimating());
    {
        QMutexLocker lock(&mutex);
        EXPECT_EQ(estimatingWhenTold, std::vector<bool>(results.size(), false))
            << "an estimation's end was told while the worker still counted as estimating";
    }
    EXPECT_FALSE(dm->getCurRenderConfig().source_info.metadata->hasVisualBias);
    // Frames played before the stop are still handed over: they must not reach the next test's item.
    waitFor([] { return false; }, 1500);
    dm->clear();
    VePublicFunc::setCacheProjectFolderProvider({});
}

