// The render worker stitches dual-fisheye frames: a known panorama rendered
// into the two lenses of a known rig goes side by side through the worker's
// queue, upload, lens split, stitch renderer and read-back on its own thread
// and context, and comes back as the panorama; the stabilisation rotation of
// the frame turns the result as the IMU series says.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/processor/framestabilisation.h"
#include "app/processor/layoutrenderers.h"
#include "app/processor/renderworker.h"
#include "app/processor/stitchparameters.h"
#include "app/project/data/renderjob.h"
#include "fisheyepair/fisheye_pair.h"
#include "known_panorama.h"
#include "media_io/ffmpeg/avdata.h"
#include "stills/stillfixtures.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/orvane/camera_processor.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "worker_harness.h"

namespace {

constexpr int kPanoW = vetest::kPanoramaWidth, kPanoH = vetest::kPanoramaHeight, kLensSide = vetest::kLensSize;
using vetest::measured;

constexpr auto fixturePanorama = &vetest::knownPanorama;
constexpr auto fixturePair = &vetest::knownPair;

// Both lenses side by side, lens 0 on the left, as one decoded picture.
const cv::Mat& sideBySide()
{
    static const cv::Mat frame = [] {
        cv::Mat out;
        cv::hconcat(fixturePair().lenses[0], fixturePair().lenses[1], out);
        return out;
    }();
    return frame;
}

class StitchRenderTest : public vetest::RenderWorkerFixture {
protected:
    // An export frame of a dual-fisheye video item showing the pair side by side.
    QSharedPointer<RenderJob> makeJob(int frame, int stabMode = 0, const cv::Mat& lenses = sideBySide())
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = RenderJob::JOB_EXPORT;
        job->start_idx = 0;
        job->cur_idx = frame;
        job->end_idx = 10;
        RenderConfig& config = job->renderConfig;
        config.dst_width = kPanoW;
        config.dst_height = kPanoH;
        config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
        config.lens_cover_mode = 0;
        config.lsc_mode = 0;
        config.optical_flow_on = false;
        config.stab_mode = stabMode;
        config.gravity_correction = false;
        SourceInfo& info = config.source_info;
        info.source_index = 7;
        info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        info.media_kind = SourceInfo::ORVANE_MEDIA_KESTRA_360;
        info.frame_width = lenses.cols;
        info.frame_height = lenses.rows;
        info.lens_width = kLensSide;
        info.lens_height = kLensSide;
        info.lens_count = 2;
        info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
        info.video_fps = 30.0;
        info.metadata = metadata;
        info.imu_info = imu;
        info.camera_info = cameraInfo;
        job->outputInfo.outputType = OutputInfo::OUTPUT_IMAGE;
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = lenses;
        job->avData = unit;
        return job;
    }

    // Renders the jobs in order and returns their read-back frames.
    std::vector<cv::Mat> render(const std::vector<QSharedPointer<RenderJob>>& jobs)
    {
        const size_t before = finished.count();
        for (const auto& job : jobs)
            worker->appendJob(job);
        EXPECT_TRUE(finished.waitFor(before + jobs.size()));
        std::vector<cv::Mat> out;
        for (size_t i = before; i < finished.count(); ++i)
            out.push_back(finished.at(i)->image);
        return out;
    }

    static QSharedPointer<velmor::OrvaneMetadata> makeMetadata()
    {
        QSharedPointer<velmor::OrvaneMetadata> m(new velmor::OrvaneMetadata);
        m->type = velmor::ORVANE_TYPE_KESTRA;
        m->hasRig = true;
        m->rig = fixturePair().rig;
        m->lensCoverMode = 0;
        return m;
    }
    static velmor::CameraInfo makeCameraInfo()
    {
        // The reader fills the nominal field tables when it loads the rig.
        velmor::CameraInfo info;
        velmor::prepareCameraFov(info, fixturePair().rig, velmor::ORVANE_TYPE_KESTRA);
        return info;
    }

    // The field tables of the kit's lenses (no per-type boundary points to refresh them from).
    static velmor::CameraInfo kitCameraInfo()
    {
        velmor::CameraInfo info;
        for (const std::vector<float>& table : fixturePair().lensFovs) {
            std::array<float, 360> a {};
            std::copy_n(table.begin(), std::min<size_t>(360, table.size()), a.begin());
            info.fovAngles.push_back(a);
        }
        return info;
    }

    QSharedPointer<velmor::OrvaneMetadata> metadata = makeMetadata();
    QSharedPointer<velmor::ImuInfo> imu { new velmor::ImuInfo };
    velmor::CameraInfo cameraInfo = makeCameraInfo();
};

TEST_F(StitchRenderTest, StitchedFrameIsThePanorama)
{
    const std::vector<cv::Mat> out = render({ makeJob(0) });
    ASSERT_EQ(out.size(), 1u);
    const cv::Mat& frame = out[0];
    ASSERT_EQ(frame.size(), fixturePanorama().size());
    ASSERT_EQ(frame.type(), CV_8UC3);
    cv::imwrite("stitchrender_worker.png", frame);
    // The two lenses have different distortion: each must keep its own calibration.
    EXPECT_GE(measured("worker stitch PSNR", vetest::psnrInBand(frame, fixturePanorama(), 30, 150)), 38.0);
    // Not a lens copy: lens 0 alone is far from the panorama.
    cv::Mat lens;
    cv::resize(fixturePair().lenses[0], lens, fixturePanorama().size());
    EXPECT_LT(vetest::psnrInBand(lens, fixturePanorama(), 30, 150), 20.0);
}

TEST_F(StitchRenderTest, FullLockTurnsTheFrameByTheImuRotation)
{
    // Frame 3 of the full-lock series is turned 20 degrees about one axis and 10 about another.
    std::vector<Eigen::Quaterniond> series(6, Eigen::Quaterniond::Identity());
    series[3] = Eigen::AngleAxisd(20 * M_PI / 180, Eigen::Vector3d::UnitY())
        * Eigen::AngleAxisd(10 * M_PI / 180, Eigen::Vector3d::UnitX());
    imu->stab_rotations = series;

    const std::vector<cv::Mat> out = render({ makeJob(2, RenderConfig::STAB_FULL_LOCK),
        makeJob(3, RenderConfig::STAB_FULL_LOCK), makeJob(3, RenderConfig::STAB_OFF) });
    ASSERT_EQ(out.size(), 3u);
    // Frame 2 is not turned.
    EXPECT_GE(measured("unturned frame", vetest::psnrInBand(out[0], fixturePanorama(), 30, 150)), 38.0);
    // Frame 3 shows the panorama turned by the frame's stabilisation: the
    // output looks along the transpose of the view rotation.
    SourceInfo source;
    source.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    source.imu_info = imu;
    RenderConfig config;
    config.stab_mode = RenderConfig::STAB_FULL_LOCK;
    config.gravity_correction = false;
    const cv::Matx33d stab = stabilisationRotationAt(source, config, 3);
    const cv::Mat turned = vetest::turnEquirectangular(fixturePanorama(), stab.t());
    cv::imwrite("stitchrender_turned.png", out[1]);
    const double match = measured("turned frame", vetest::psnrInBand(out[1], turned, 30, 150));
    EXPECT_GE(match, 38.0);
    EXPECT_LT(vetest::psnrInBand(out[1], fixturePanorama(), 30, 150), match - 8);
    // With stabilisation off the same frame is the panorama itself.
    EXPECT_GE(measured("stabilisation off", vetest::psnrInBand(out[2], fixturePanorama(), 30, 150)), 38.0);
}

cv::Mat sideBySideOf(const vetest::FisheyePair& p)
{
    cv::Mat out;
    cv::hconcat(p.lenses[0], p.lenses[1], out);
    return out;
}

TEST_F(StitchRenderTest, SeamFlowAlignsANearObject)
{
    // A near object at the seam seen from two lens centres 3 cm apart.
    vetest::ParallaxOptions options;
    options.pair.lensSize = kLensSide;
    const cv::Mat lenses = sideBySideOf(vetest::renderParallaxPair(fixturePanorama(), options));
    const cv::Mat truth = vetest::renderParallaxTruth(fixturePanorama(), options);
    std::vector<QSharedPointer<RenderJob>> jobs;
    for (bool flow : { false, true }) {
        auto job = makeJob(0, RenderConfig::STAB_OFF, lenses);
        job->renderConfig.optical_flow_on = flow;
        job->renderConfig.source_info.source_index = flow ? 11 : 10;
        // The lenses' own field tables: the seam blend covers the band the flow aligns.
        job->renderConfig.source_info.camera_info = kitCameraInfo();
        jobs.push_back(job);
    }
    const std::vector<cv::Mat> out = render(jobs);
    ASSERT_EQ(out.size(), 2u);
    cv::imwrite("stitchrender_parallax_plain.png", out[0]);
    cv::imwrite("stitchrender_parallax_flow.png", out[1]);
    // The object: where the truth differs from the scene without it.
    vetest::ParallaxOptions far = options;
    far.object.distance = 1e9;
    cv::Mat diff, object;
    cv::absdiff(vetest::renderParallaxTruth(fixturePanorama(), far), truth, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    cv::dilate(diff > 0, object, cv::Mat(), cv::Point(-1, -1), 4);
    // Where it crosses the blend band of the seam: from 3.1 degrees on lens
    // 1's side of the seam plane to 1.9 on lens 0's, away from the poles.
    cv::Mat band = cv::Mat::zeros(object.size(), CV_8U);
    for (int y = band.rows / 6; y < band.rows * 5 / 6; ++y)
        for (int x = 0; x < band.cols; ++x) {
            const double lon = ((x + 0.5) / band.cols * 360 - 180) * M_PI / 180, polar = (y + 0.5) / band.rows * M_PI;
            const double fromSeam = std::asin(std::sin(polar) * std::cos(lon)) * 180 / M_PI;
            if (fromSeam >= -3.1 && fromSeam <= 1.9)
                band.at<uchar>(y, x) = 255;
        }
    object &= band;
    ASSERT_GT(cv::countNonZero(object), 100);
    const double plain = measured("object, flow off", vetest::psnrInBand(out[0], truth, 0, 180, object));
    const double aligned = measured("object, flow on", vetest::psnrInBand(out[1], truth, 0, 180, object));
    EXPECT_GE(aligned - plain, 2.5);
    // Away from the object the flow changes nothing that matters.
    EXPECT_GE(measured("scene, flow on", vetest::psnrInBand(out[1], truth, 30, 150, object == 0)), 36.0);
}

TEST_F(StitchRenderTest, ColourMatchRemovesTheLensStep)
{
    // Lens 0 recorded 12 % brighter than lens 1.
    vetest::FisheyePairOptions tinted;
    tinted.lensSize = kLensSide;
    tinted.recordedGains[0] = cv::Vec3f(1.12f, 1.12f, 1.12f);
    const cv::Mat lenses = sideBySideOf(vetest::renderFisheyePair(fixturePanorama(), tinted));
    std::vector<QSharedPointer<RenderJob>> jobs;
    for (bool match : { false, true }) {
        auto job = makeJob(0, RenderConfig::STAB_OFF, lenses);
        job->renderConfig.color_correction_on = match;
        job->renderConfig.source_info.source_index = match ? 13 : 12;
        jobs.push_back(job);
    }
    const std::vector<cv::Mat> out = render(jobs);
    ASSERT_EQ(out.size(), 2u);
    cv::imwrite("stitchrender_colour_off.png", out[0]);
    cv::imwrite("stitchrender_colour_on.png", out[1]);
    // The colour worker answered before the frame was drawn.
    EXPECT_EQ(worker->lensColors().size(), 2u);
    // Mean brightness of each lens's side of the seam at longitude -90.
    auto step = [](const cv::Mat& frame) {
        const int x = frame.cols / 4, band = 6;
        const cv::Rect rows(0, frame.rows / 3, band, frame.rows / 3);
        const double left = cv::mean(frame(rows + cv::Point(x - band - 4, 0)))[1];
        const double right = cv::mean(frame(rows + cv::Point(x + 4, 0)))[1];
        return std::fabs(left - right);
    };
    const double truthStep = step(fixturePanorama());
    const double before = measured("seam step, no match", std::fabs(step(out[0]) - truthStep));
    const double after = measured("seam step, matched", std::fabs(step(out[1]) - truthStep));
    EXPECT_LT(after, before * 0.5);
}

TEST_F(StitchRenderTest, UnstitchedExportGivesEachLensAlone)
{
    auto job = makeJob(0);
    job->outputInfo.unstitchedPano = true;
    const std::vector<cv::Mat> out = render({ job });
    ASSERT_EQ(out.size(), 1u);
    const RenderJob& done = *finished.at(0);
    ASSERT_EQ(done.lensImage0.size(), fixturePanorama().size());
    ASSERT_EQ(done.lensImage1.size(), fixturePanorama().size());
    cv::imwrite("stitchrender_lens0_alone.png", done.lensImage0);
    cv::imwrite("stitchrender_lens1_alone.png", done.lensImage1);
    // Where a lens sees (within 85 degrees of its axis) its image is the panorama.
    cv::Mat front(kPanoH, kPanoW, CV_8U, cv::Scalar(0)), back(kPanoH, kPanoW, CV_8U, cv::Scalar(0));
    for (int y = 0; y < kPanoH; ++y)
        for (int x = 0; x < kPanoW; ++x) {
            const double lon = ((x + 0.5) / kPanoW * 360 - 180) * M_PI / 180, polar = (y + 0.5) / kPanoH * M_PI;
            const double z = std::sin(polar) * std::cos(lon);
            front.at<uchar>(y, x) = z > std::cos(85 * M_PI / 180) ? 255 : 0;
            back.at<uchar>(y, x) = z < -std::cos(85 * M_PI / 180) ? 255 : 0;
        }
    EXPECT_GE(measured("lens 0 alone", vetest::psnrInBand(done.lensImage0, fixturePanorama(), 30, 150, front)), 35.0);
    EXPECT_GE(measured("lens 1 alone", vetest::psnrInBand(done.lensImage1, fixturePanorama(), 30, 150, back)), 35.0);
    // Each is its own lens: lens 0's image is not the panorama behind it.
    EXPECT_LT(vetest::psnrInBand(done.lensImage0, fixturePanorama(), 30, 150, back), 20.0);
    // And the stitched frame is still drawn.
    EXPECT_GE(measured("stitched beside them", vetest::psnrInBand(out[0], fixturePanorama(), 30, 150)), 38.0);
}

TEST_F(StitchRenderTest, FullLockHoldsATurningSceneSteady)
{
    // The camera turns 2 degrees a frame about the vertical; the IMU series
    // records the turn. Frame k's lenses see the world turned by the
    // stabilisation rotation the series gives for k.
    constexpr int frames = 4;
    std::vector<Eigen::Quaterniond> series;
    for (int k = 0; k < frames; ++k)
        series.emplace_back(Eigen::AngleAxisd(2.0 * k * M_PI / 180, Eigen::Vector3d::UnitY()));
    imu->stab_rotations = series;
    SourceInfo source;
    source.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    source.imu_info = imu;
    RenderConfig lock;
    lock.stab_mode = RenderConfig::STAB_FULL_LOCK;
    lock.gravity_correction = false;
    std::vector<QSharedPointer<RenderJob>> jobs;
    for (int mode : { int(RenderConfig::STAB_FULL_LOCK), int(RenderConfig::STAB_OFF) })
        for (int k = 0; k < frames; ++k) {
            vetest::FisheyePairOptions o;
            o.lensSize = kLensSide;
            o.worldTurn = stabilisationRotationAt(source, lock, k);
            auto job = makeJob(k, mode, sideBySideOf(vetest::renderFisheyePair(fixturePanorama(), o)));
            job->renderConfig.source_info.source_index = 20 + mode;
            jobs.push_back(job);
        }
    const std::vector<cv::Mat> out = render(jobs);
    ASSERT_EQ(out.size(), size_t(2 * frames));
    cv::imwrite("stitchrender_locked_last.png", out[frames - 1]);
    cv::imwrite("stitchrender_unlocked_last.png", out[2 * frames - 1]);
    // Horizontal shift between consecutive frames, in degrees, by phase correlation of the band around the horizon.
    auto shiftDeg = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat ga, gb;
        cv::cvtColor(a.rowRange(a.rows / 3, a.rows * 2 / 3), ga, cv::COLOR_BGR2GRAY);
        cv::cvtColor(b.rowRange(b.rows / 3, b.rows * 2 / 3), gb, cv::COLOR_BGR2GRAY);
        ga.convertTo(ga, CV_64F);
        gb.convertTo(gb, CV_64F);
        return cv::phaseCorrelate(ga, gb).x * 360.0 / a.cols;
    };
    for (int k = 1; k < frames; ++k) {
        const double locked = measured("locked shift", shiftDeg(out[size_t(k - 1)], out[size_t(k)]));
        const double free = measured("free shift", shiftDeg(out[size_t(frames + k - 1)], out[size_t(frames + k)]));
        EXPECT_LT(std::fabs(locked), 0.2) << k;
        // Without stabilisation the frame follows the known turn.
        EXPECT_NEAR(std::fabs(free), 2.0, 0.3) << k;
    }
    EXPECT_GE(measured("locked frame", vetest::psnrInBand(out[frames - 1], fixturePanorama(), 30, 150)), 38.0);
}

TEST_F(StitchRenderTest, EachLayoutHasItsRenderer)
{
    using L = LayoutRenderers::Layout;
    struct Case {
        const char* name;
        std::function<void(SourceInfo&)> set;
        L layout;
    } cases[] = {
        { "dual fisheye", [](SourceInfo&) {}, L::Stitch },
        { "already stitched", [](SourceInfo& s) { s.metadata->stitched = true; }, L::FromEqui },
        { "stitched stereo model",
            [](SourceInfo& s) {
                s.metadata->stitched = true;
                s.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
            },
            L::FromEqui },
        { "single lens", [](SourceInfo& s) { s.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE; }, L::Single },
        { "VR180", [](SourceInfo& s) { s.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_VR180; }, L::Stereo },
        { "stereo model", [](SourceInfo& s) { s.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO; }, L::StereoModel },
        { "one lens", [](SourceInfo& s) { s.lens_count = 1; }, L::Plain },
        { "no rig",
            [](SourceInfo& s) {
                s.metadata->hasRig = false;
                s.rig = velmor::opencv::Rig();
            },
            L::Plain },
        { "rig from the item",
            [](SourceInfo& s) {
                s.metadata->hasRig = false;
                s.rig = fixturePair().rig;
            },
            L::Stitch },
    };
    for (const Case& c : cases) {
        auto job = makeJob(0);
        SourceInfo& s = job->renderConfig.source_info;
        s.metadata = QSharedPointer<velmor::OrvaneMetadata>(new velmor::OrvaneMetadata(*metadata));
        c.set(s);
        EXPECT_EQ(LayoutRenderers::layoutOf(*job), c.layout) << c.name;
        EXPECT_EQ(LayoutRenderers::isDualFisheye(*job), c.layout == L::Stitch) << c.name;
    }
}

} // namespace

namespace {

// FNV-1a over the frame's size, type and pixel bytes.
uint64_t frameChecksum(const cv::Mat& m)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    const int header[3] = { m.cols, m.rows, m.type() };
    mix(reinterpret_cast<const uint8_t*>(header), sizeof header);
    for (int r = 0; r < m.rows; ++r)
        mix(m.ptr(r), m.cols * m.elemSize());
    return h;
}

} // namespace

// Speed work on the render road must not change a pixel: the known-panorama
// frames the worker hands on (a stitched photo, the encoder's planar and
// semi-planar read-backs, with and without seam flow, the preview's
// screenshot, HLG and log clips turned to SDR, fringes removed) keep the
// checksums they had before it. A change meant to alter
// the output must record the new checksums here on purpose.
TEST_F(StitchRenderTest, KnownPanoramaFramesKeepTheirChecksums)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        int jobType;
        int outputType;
        int colorMatrix;
        bool flow;
        uint64_t expected;
        std::function<void(RenderConfig&)> tweak;
    };
    auto hlg = [](RenderConfig& c) { c.source_info.color_profile = 2; };
    auto logProfile = [](RenderConfig& c) { c.source_info.color_profile = 1; };
    auto defringe = [](RenderConfig& c) { c.defringe_on = true; };
    // The read-backs' checksums recorded again when their 8-bit chroma came
    // to be centred on code 128 (it was half a code low, at 127.5).
    const Case cases[] = {
        { "stitched photo", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_IMAGE, 0, false, 0x6b44a6645ccdf4e7ull },
        { "video, planar read-back", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_VIDEO, 0, false, 0x9a61bb4ebe2b4e33ull },
        { "video, semi-planar read-back", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_VIDEO, 1, false, 0xcf967d61991287e3ull },
        { "video with seam flow", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_VIDEO, 0, true, 0xa4de4f311ebb9f59ull },
        { "preview screenshot", RenderJob::JOB_REFRESH, OutputInfo::OUTPUT_VIDEO, 0, false, 0x6b44a6645ccdf4e7ull },
        { "HLG clip to SDR", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_VIDEO, 0, false, 0x0aa63e660332aa30ull, hlg },
        { "log clip to SDR", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_VIDEO, 0, false, 0xa69c3a33d9220600ull, logProfile },
        // Recorded again when the defringe's samples came to be read from the
        // full-size lens image: before, the mipmapped lens ring gave some
        // pixels samples of a smaller level (band PSNR to the panorama 40.38 dB,
        // now 40.48 dB).
        { "fringes removed", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_IMAGE, 0, false, 0xedb69b4ec5be5aaaull, defringe },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(0);
        job->jobType = RenderJob::JobType(c.jobType);
        job->outputInfo.outputType = OutputInfo::OutputType(c.outputType);
        job->outputInfo.videoCodec = OutputInfo::CODEC_H264;
        job->outputInfo.colorMatrix = c.colorMatrix;
        job->outputInfo.width = kPanoW;
        job->outputInfo.height = kPanoH;
        job->renderConfig.optical_flow_on = c.flow;
        if (c.tweak)
            c.tweak(job->renderConfig);
        const QString shot = dir.filePath(QString("preview%1.png").arg(index++));
        if (c.jobType == RenderJob::JOB_REFRESH)
            job->screenshotPath = shot;
        QSharedPointer<RenderJob> done = renderJob(job);
        ASSERT_FALSE(done.isNull());
        const cv::Mat frame = c.jobType == RenderJob::JOB_REFRESH ? cv::imread(shot.toStdString()) : done->image;
        ASSERT_FALSE(frame.empty());
        const uint64_t sum = frameChecksum(frame);
        std::printf("checksum %-30s %dx%d type %d: 0x%016llxull\n", c.name, frame.cols, frame.rows, frame.type(),
            static_cast<unsigned long long>(sum));
        EXPECT_EQ(sum, c.expected);
    }
}

// A run of exported frames with seam flow, the world turning a little from
// frame to frame: from the second frame on the flow solver starts from the
// previous fields, the motion weights blend the new fields with the kept
// ones and the flow textures already exist. Checksums recorded before the
// flow path kept its solver and textures between frames (and again when the
// read-back's 8-bit chroma came to be centred on code 128).
TEST_F(StitchRenderTest, SeamFlowRunKeepsItsChecksums)
{
    const uint64_t expected[] = { 0xa4de4f311ebb9f59ull, 0xbca4d251b3e32379ull, 0x29df90f35a293fd2ull, 0xc3682c8a2f978017ull };
    constexpr int frames = 4;
    std::vector<QSharedPointer<RenderJob>> jobs;
    for (int k = 0; k < frames; ++k) {
        vetest::FisheyePairOptions o;
        o.lensSize = kLensSide;
        const double a = 1.5 * k * M_PI / 180, c = std::cos(a), s = std::sin(a);
        o.worldTurn = cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
        auto job = makeJob(k, RenderConfig::STAB_OFF, sideBySideOf(vetest::renderFisheyePair(fixturePanorama(), o)));
        job->outputInfo.outputType = OutputInfo::OUTPUT_VIDEO;
        job->outputInfo.videoCodec = OutputInfo::CODEC_H264;
        job->outputInfo.colorMatrix = 0;
        job->outputInfo.width = kPanoW;
        job->outputInfo.height = kPanoH;
        job->renderConfig.optical_flow_on = true;
        job->renderConfig.source_info.source_index = 31;
        jobs.push_back(job);
    }
    const std::vector<cv::Mat> out = render(jobs);
    ASSERT_EQ(out.size(), size_t(frames));
    for (int k = 0; k < frames; ++k) {
        ASSERT_FALSE(out[size_t(k)].empty());
        const uint64_t sum = frameChecksum(out[size_t(k)]);
        std::printf("checksum flow frame %d: 0x%016llxull\n", k, static_cast<unsigned long long>(sum));
        EXPECT_EQ(sum, expected[k]) << "frame " << k;
    }
}

// Preview, seek and playback jobs keep the source textures and the fixed-size
// buffers of the previous job when the geometry is the same, instead of
// making and clearing them again, and a newly opened item's buffers are made
// ahead of its first frame. Each frame the view is handed must be the
// one the worker shows with freshly made buffers (as it did before): the same
// run of jobs is rendered on a worker that keeps its buffers, then on a new
// worker whose buffers are all released before every job, and the frames
// are compared bit for bit. The run holds changing pictures (decoded planes
// and still pictures), new job starts of the same item, another item of
// another size, an item whose lenses come in two streams, and a job of that
// item whose second stream is missing.
TEST_F(StitchRenderTest, PreviewFramesAreTheSameOnKeptBuffers)
{
    const cv::Mat& base = sideBySide();
    auto shifted = [&](int k) {
        // A different picture per frame: the lenses turned a few columns and brightened.
        cv::Mat out;
        const int dx = 3 * k + 2;
        cv::hconcat(base.colRange(base.cols - dx, base.cols), base.colRange(0, base.cols - dx), out);
        out += cv::Scalar(2 * k, k, 3 * k);
        return out;
    };
    cv::Mat small;
    cv::resize(shifted(5), small, cv::Size(base.cols / 2, base.rows / 2), 0, 0, cv::INTER_AREA);
    struct Step {
        const char* name;
        int jobType;
        int item;
        int start, frame;
        cv::Mat picture;
        bool twoStreams;
        bool secondStream;
        bool planes; // decoded YUV 4:2:0 planes, as the video reader hands them on
        int opening = -1; // before it, the item of this step is opened (its buffers made ahead)
    };
    const Step steps[] = {
        { "preview of frame 0", RenderJob::JOB_PREVIEW, 7, 0, 0, shifted(0), false, false, true },
        { "seek to frame 3", RenderJob::JOB_PREVIEW, 7, 3, 3, shifted(3), false, false, true },
        { "playback from frame 1", RenderJob::JOB_PLAY, 7, 1, 1, shifted(1), false, false, true },
        { "playback, frame 2", RenderJob::JOB_PLAY, 7, 1, 2, shifted(2), false, false, true },
        { "playback frame on its way as another item opens", RenderJob::JOB_PLAY, 7, 1, 3, shifted(11), false, false,
            true, 6 },
        { "a still picture of the item", RenderJob::JOB_PREVIEW, 7, 2, 2, shifted(10), false, false, false },
        { "another item, half size", RenderJob::JOB_PREVIEW, 8, 0, 0, small, false, false, true },
        { "back to the first item", RenderJob::JOB_PREVIEW, 7, 4, 4, shifted(4), false, false, true },
        { "lenses in two streams", RenderJob::JOB_PREVIEW, 9, 0, 0, shifted(6), true, true, true },
        { "two streams, seek", RenderJob::JOB_PREVIEW, 9, 2, 2, shifted(7), true, true, false },
        { "two streams, second missing", RenderJob::JOB_PREVIEW, 9, 1, 1, shifted(8), true, false, true },
        { "single picture again", RenderJob::JOB_PREVIEW, 7, 5, 5, shifted(9), false, false, true },
    };
    auto unitOf = [](const cv::Mat& picture, bool planes) {
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        if (!planes) {
            unit->image = picture;
            return unit;
        }
        cv::Mat i420;
        cv::cvtColor(picture, i420, cv::COLOR_BGR2YUV_I420);
        const int w = picture.cols, h = picture.rows;
        unit->planeY = i420.rowRange(0, h).clone();
        unit->planeU = i420.rowRange(h, h + h / 4).clone().reshape(1, h / 2);
        unit->planeV = i420.rowRange(h + h / 4, h + h / 2).clone().reshape(1, h / 2);
        EXPECT_EQ(unit->planeU.cols, w / 2);
        return unit;
    };
    auto jobFor = [&](const Step& s) {
        cv::Mat picture = s.picture;
        cv::Mat second;
        if (s.twoStreams) {
            // Lens 0 in the first stream, lens 1 in the second.
            second = picture.colRange(picture.cols / 2, picture.cols).clone();
            picture = picture.colRange(0, picture.cols / 2).clone();
        }
        auto job = makeJob(s.frame, 0, picture);
        job->avData = unitOf(picture, s.planes);
        job->jobType = RenderJob::JobType(s.jobType);
        job->start_idx = s.start;
        job->cur_idx = s.frame;
        RenderConfig& config = job->renderConfig;
        config.color_correction_on = false;
        config.source_info.source_index = s.item;
        // The lens images of the picture (smaller pictures have smaller lenses).
        config.source_info.lens_width = s.twoStreams ? picture.cols : picture.cols / 2;
        config.source_info.lens_height = picture.rows;
        if (s.twoStreams) {
            config.source_info.source_layout = SourceInfo::SOURCE_LAYOUT_SINGLE;
            config.source_info.stream_files = { QStringList { "lens0.mp4" }, QStringList { "lens1.mp4" } };
            if (s.secondStream) {
                job->avData->pairedData = unitOf(second, s.planes);
            }
        }
        return job;
    };
    // The frame the view is handed, read through the test's shared context.
    auto shown = [&](const QSharedPointer<RenderJob>& done) {
        EXPECT_TRUE(gl.makeCurrent());
        return done && done->frameBuffer.name() != 0 ? done->frameBuffer.getData() : cv::Mat();
    };
    auto run = [&](bool releaseBeforeEach) {
        std::vector<cv::Mat> frames;
        for (const Step& s : steps) {
            if (releaseBeforeEach) {
                QMetaObject::invokeMethod(worker.get(), "releaseOpenglResources", Qt::BlockingQueuedConnection,
                    Q_ARG(bool, true));
            }
            auto job = jobFor(s);
            // An item opened: its buffers are made ahead, while its first frame is decoded.
            QSharedPointer<RenderJob> opened;
            if (s.jobType == RenderJob::JOB_PREVIEW && s.start == 0) {
                opened = job;
            } else if (s.opening >= 0) {
                opened = jobFor(steps[s.opening]);
            }
            if (!releaseBeforeEach && opened) {
                QMetaObject::invokeMethod(worker.get(), "prepareResources", Qt::BlockingQueuedConnection,
                    Q_ARG(QSharedPointer<RenderJob>, opened));
            }
            frames.push_back(shown(renderJob(job)));
        }
        return frames;
    };
    const std::vector<cv::Mat> kept = run(false);
    // A new worker, with the same history of jobs, on buffers made afresh for every job.
    TearDown();
    SetUp();
    const std::vector<cv::Mat> fresh = run(true);
    ASSERT_EQ(kept.size(), std::size(steps));
    ASSERT_EQ(fresh.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        ASSERT_FALSE(fresh[i].empty());
        ASSERT_EQ(kept[i].size(), fresh[i].size());
        ASSERT_EQ(kept[i].type(), fresh[i].type());
        EXPECT_EQ(cv::norm(kept[i], fresh[i], cv::NORM_INF), 0.0);
        std::printf("%-30s 0x%016llx\n", steps[i].name, static_cast<unsigned long long>(frameChecksum(kept[i])));
        if (i > 0 && fresh[i].size() == fresh[i - 1].size()) {
            // The run is not one picture shown again and again.
            EXPECT_GT(cv::norm(fresh[i - 1], fresh[i], cv::NORM_INF), 0.0);
        }
    }
}
