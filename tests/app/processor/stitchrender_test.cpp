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

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

constexpr int kW = vetest::kPanoramaWidth, kH = vetest::kPanoramaHeight, kLens = vetest::kLensSize;
using vetest::measured;

constexpr auto picture = &vetest::knownPanorama;
constexpr auto pair = &vetest::knownPair;

// Both lenses side by side, lens 0 on the left, as one decoded picture.
const cv::Mat& sideBySide()
{
    static const cv::Mat frame = [] {
        cv::Mat out;
        cv::hconcat(pair().lenses[0], pair().lenses[1], out);
        return out;
    }();
    return frame;
}

class StitchRenderTest : public vetest::RenderWorkerFixture {
protected:
    // An export frame of a dual-fisheye video item showing the pair side by side.
    QSharedPointer<RenderJob> makeJob(int frame, int stabMode = 0)
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = RenderJob::JOB_EXPORT;
        job->start_idx = 0;
        job->cur_idx = frame;
        job->end_idx = 10;
        RenderConfig& config = job->renderConfig;
        config.dst_width = kW;
        config.dst_height = kH;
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
        info.frame_width = sideBySide().cols;
        info.frame_height = sideBySide().rows;
        info.lens_width = kLens;
        info.lens_height = kLens;
        info.lens_count = 2;
        info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
        info.video_fps = 30.0;
        info.metadata = metadata;
        info.imu_info = imu;
        info.camera_info = cameraInfo;
        job->outputInfo.outputType = OutputInfo::OUTPUT_IMAGE;
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = sideBySide();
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
        m->rig = pair().rig;
        m->lensCoverMode = 0;
        return m;
    }
    static velmor::CameraInfo makeCameraInfo()
    {
        // The reader fills the nominal field tables when it loads the rig.
        velmor::CameraInfo info;
        velmor::prepareCameraFov(info, pair().rig, velmor::ORVANE_TYPE_KESTRA);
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
    ASSERT_EQ(frame.size(), picture().size());
    ASSERT_EQ(frame.type(), CV_8UC3);
    cv::imwrite("stitchrender_worker.png", frame);
    // The two lenses have different distortion: each must keep its own calibration.
    EXPECT_GE(measured("worker stitch PSNR", vetest::psnrInBand(frame, picture(), 30, 150)), 38.0);
    // Not a lens copy: lens 0 alone is far from the panorama.
    cv::Mat lens;
    cv::resize(pair().lenses[0], lens, picture().size());
    EXPECT_LT(vetest::psnrInBand(lens, picture(), 30, 150), 20.0);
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
    EXPECT_GE(measured("unturned frame", vetest::psnrInBand(out[0], picture(), 30, 150)), 38.0);
    // Frame 3 shows the panorama turned by the frame's stabilisation: the
    // output looks along the transpose of the view rotation.
    SourceInfo source;
    source.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    source.imu_info = imu;
    RenderConfig config;
    config.stab_mode = RenderConfig::STAB_FULL_LOCK;
    config.gravity_correction = false;
    const cv::Matx33d stab = stabilisationRotationAt(source, config, 3);
    const cv::Mat turned = vetest::turnEquirectangular(picture(), stab.t());
    cv::imwrite("stitchrender_turned.png", out[1]);
    const double match = measured("turned frame", vetest::psnrInBand(out[1], turned, 30, 150));
    EXPECT_GE(match, 38.0);
    EXPECT_LT(vetest::psnrInBand(out[1], picture(), 30, 150), match - 8);
    // With stabilisation off the same frame is the panorama itself.
    EXPECT_GE(measured("stabilisation off", vetest::psnrInBand(out[2], picture(), 30, 150)), 38.0);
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
                s.rig = pair().rig;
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
