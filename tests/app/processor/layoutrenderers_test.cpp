// The render worker's other layout renderers against ground truth: a
// single-lens photo, a VR180 pair and an already equirectangular source of a
// known panorama come back through the real worker as the part of the
// panorama they show.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cstdio>
#include <string>

#include "app/processor/keyframeview.h"
#include "app/processor/layoutrenderers.h"
#include "app/processor/stereomask.h"
#include "app/project/data/renderjob.h"
#include "fisheyepair/fisheye_pair.h"
#include "known_panorama.h"
#include "media_io/ffmpeg/avdata.h"
#include "stereorig/stereo_rig.h"
#include "stills/stillfixtures.h"
#include "ve_cv_core/imu_filter_stereo/rectify_handle.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/zelkostabilizeengine.h"
#include "ve_cv_core/orvane/camera_processor.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "worker_harness.h"

namespace {

constexpr int kW = vetest::kPanoramaWidth, kH = vetest::kPanoramaHeight, kLens = vetest::kLensSize;
using vetest::measured;

constexpr auto picture = &vetest::knownPanorama;
constexpr auto pair = &vetest::knownPair;

// The front half of the panorama (longitude -90 to 90), as a half-sphere view shows it.
cv::Mat frontHalf(const cv::Mat& panorama)
{
    return panorama.colRange(panorama.cols / 4, panorama.cols * 3 / 4).clone();
}

class LayoutRendererTest : public vetest::RenderWorkerFixture {
protected:
    // An image export of item 9 showing `frame`, `lenses` lens images in it.
    QSharedPointer<RenderJob> makeJob(const cv::Mat& frame, int lenses, SourceInfo::SourceLayout layout,
        SourceInfo::OrvaneMedia kind, const velmor::opencv::Rig& rig, int dstW, int dstH)
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = RenderJob::JOB_EXPORT;
        job->end_idx = 1;
        RenderConfig& config = job->renderConfig;
        config.dst_width = dstW;
        config.dst_height = dstH;
        config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
        config.lens_cover_mode = 0;
        config.lsc_mode = 0;
        config.gravity_correction = false;
        SourceInfo& info = config.source_info;
        info.source_index = 9;
        info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
        info.media_kind = kind;
        info.frame_width = frame.cols;
        info.frame_height = frame.rows;
        info.lens_count = lenses;
        info.source_layout = layout;
        info.lens_width = layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE ? frame.cols / 2 : frame.cols;
        info.lens_height = frame.rows;
        info.metadata = QSharedPointer<velmor::OrvaneMetadata>(new velmor::OrvaneMetadata);
        info.metadata->type = velmor::ORVANE_TYPE_TARVO;
        info.metadata->hasRig = !rig.cams.empty();
        info.metadata->rig = rig;
        if (!rig.cams.empty())
            velmor::prepareCameraFov(info.camera_info, rig, velmor::ORVANE_TYPE_TARVO);
        job->outputInfo.outputType = OutputInfo::OUTPUT_IMAGE;
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = frame;
        job->avData = unit;
        return job;
    }

    cv::Mat render(QSharedPointer<RenderJob> job, const char* shot)
    {
        const size_t before = finished.count();
        worker->appendJob(job);
        EXPECT_TRUE(finished.waitFor(before + 1));
        if (finished.count() <= before)
            return cv::Mat();
        const cv::Mat image = finished.at(before)->image;
        cv::imwrite(shot, image);
        return image;
    }
};

TEST_F(LayoutRendererTest, SingleLensPhotoShowsTheFrontHalf)
{
    velmor::opencv::Rig rig;
    rig.cams.push_back(pair().rig.cams[0]);
    rig.num_cams = 1;
    auto job = makeJob(
        pair().lenses[0], 1, SourceInfo::SOURCE_LAYOUT_SINGLE, SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, rig, kH, kH);
    ASSERT_EQ(LayoutRenderers::layoutOf(*job), LayoutRenderers::Layout::Single);
    const cv::Mat out = render(job, "layout_single.png");
    ASSERT_EQ(out.size(), cv::Size(kH, kH));
    // Lens 0 sees up to 100 degrees from its axis: the whole front half.
    EXPECT_GE(measured("single lens", vetest::psnrInBand(out, frontHalf(picture()), 30, 150)), 38.0);
}

TEST_F(LayoutRendererTest, StereoPairShowsBothEyesSideBySide)
{
    // Two forward lenses seeing the same scene (a rig of lens 0 twice).
    velmor::opencv::Rig rig;
    rig.cams = { pair().rig.cams[0], pair().rig.cams[0] };
    rig.num_cams = 2;
    cv::Mat frame;
    cv::hconcat(pair().lenses[0], pair().lenses[0], frame);
    auto job = makeJob(
        frame, 2, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, SourceInfo::ORVANE_MEDIA_ORVANE_VR180, rig, 2 * kH, kH);
    job->renderConfig.stereo_mode = RenderConfig::STEREO_MODE_SIDE_BY_SIDE;
    ASSERT_EQ(LayoutRenderers::layoutOf(*job), LayoutRenderers::Layout::Stereo);
    const cv::Mat out = render(job, "layout_stereo.png");
    ASSERT_EQ(out.size(), cv::Size(2 * kH, kH));
    const cv::Mat truth = frontHalf(picture());
    for (int eye = 0; eye < 2; ++eye) {
        const cv::Mat half = out.colRange(eye * kH, (eye + 1) * kH);
        EXPECT_GE(measured("eye " + std::to_string(eye), vetest::psnrInBand(half, truth, 30, 150)), 38.0) << eye;
    }
}

TEST_F(LayoutRendererTest, EquirectangularSourceIsReprojected)
{
    struct Case {
        const char* name;
        SourceInfo::OrvaneMedia kind;
        float yaw, pitch;
    } cases[] = {
        { "plain", SourceInfo::ORVANE_MEDIA_KESTRA_360, 0.f, 0.f },
        { "turned view", SourceInfo::ORVANE_MEDIA_KESTRA_360, 30.f, 15.f },
        { "single-lens kind", SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, 0.f, 0.f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(picture(), 1, SourceInfo::SOURCE_LAYOUT_SINGLE, c.kind, velmor::opencv::Rig(), kW, kH);
        job->renderConfig.source_info.metadata->stitched = true;
        job->renderConfig.mainview_params_equi.yaw = c.yaw;
        job->renderConfig.mainview_params_equi.pitch = c.pitch;
        // Stabilisation has no effect on such sources.
        job->renderConfig.stab_mode = RenderConfig::STAB_FULL_LOCK;
        ASSERT_EQ(LayoutRenderers::layoutOf(*job), LayoutRenderers::Layout::FromEqui);
        const cv::Mat out = render(job, (std::string("layout_equi_") + c.name + ".png").c_str());
        ASSERT_EQ(out.size(), picture().size());
        if (c.kind == SourceInfo::ORVANE_MEDIA_TARVO_SINGLE) {
            // The file is read as covering -90 to 90 degrees, and so is the
            // half-sphere output: the file comes back whole, not its middle stretched.
            EXPECT_GE(measured(c.name, vetest::psnrInBand(out, picture(), 30, 150)), 33.0);
            continue;
        }
        const cv::Matx33d view = rotationFromAngles(true, 0.f, c.pitch, c.yaw);
        const cv::Mat truth = vetest::turnEquirectangular(picture(), view.t());
        EXPECT_GE(measured(c.name, vetest::psnrInBand(out, truth, 30, 150)), 33.0);
        if (c.yaw != 0.f)
            EXPECT_LT(vetest::psnrInBand(out, picture(), 30, 150), 25.0);
    }
}

// The kept share of the built-in mask over `size`: the whole mask or its left half.
cv::Mat keptShare(cv::Size size, bool wholeMask)
{
    const cv::Mat mask = stereoMaskFromImage(builtInStereoMaskPicture());
    cv::Mat kept;
    cv::extractChannel(mask, kept, 3);
    if (!wholeMask)
        kept = kept.colRange(0, kept.cols / 2);
    cv::Mat scaled;
    cv::resize(kept, scaled, size, 0, 0, cv::INTER_LINEAR);
    scaled.convertTo(scaled, CV_32F, 1.0 / 255.0);
    return scaled;
}

// Largest difference between `masked` and `plain` multiplied by `kept`.
double maskError(const cv::Mat& masked, const cv::Mat& plain, const cv::Mat& kept)
{
    cv::Mat plainF, maskedF, keptC;
    plain.convertTo(plainF, CV_32F);
    masked.convertTo(maskedF, CV_32F);
    cv::merge(std::vector<cv::Mat>(plain.channels(), kept), keptC);
    cv::Mat expected = plainF.mul(keptC);
    cv::Mat diff = cv::abs(maskedF - expected);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    return worst;
}

TEST(StereoMask, PictureBecomesTheKeptShare)
{
    // Black is kept, white darkened, grey in between; with or without alpha.
    for (const QImage::Format format : { QImage::Format_RGB32, QImage::Format_ARGB32 }) {
        QImage picture(4, 1, format);
        const int greys[] = { 0, 255, 100, 30 };
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, 0, qRgba(greys[x], greys[x], greys[x], 255));
        const cv::Mat mask = stereoMaskFromImage(picture);
        ASSERT_EQ(mask.type(), CV_8UC4);
        ASSERT_EQ(mask.size(), cv::Size(4, 1));
        for (int x = 0; x < 4; ++x) {
            const cv::Vec4b v = mask.at<cv::Vec4b>(0, x);
            EXPECT_EQ(v[0] + v[1] + v[2], 0) << x;
            EXPECT_EQ(v[3], 255 - greys[x]) << x;
        }
    }
    EXPECT_TRUE(stereoMaskFromImage(QImage()).empty());
    // The built-in picture keeps each eye's middle and darkens its corners.
    const cv::Mat builtIn = stereoMaskFromImage(builtInStereoMaskPicture(200, 100));
    for (const int cx : { 50, 150 }) {
        EXPECT_EQ(builtIn.at<cv::Vec4b>(50, cx)[3], 255) << cx;
        EXPECT_EQ(builtIn.at<cv::Vec4b>(0, cx - 50)[3], 0) << cx;
        EXPECT_EQ(builtIn.at<cv::Vec4b>(99, cx + 49)[3], 0) << cx;
    }
}

TEST_F(LayoutRendererTest, MaskSwitchMultipliesTheFrameByTheMask)
{
    // A single lens takes the mask's left half over its frame; a side-by-side
    // VR180 output takes the whole mask, one half per eye.
    velmor::opencv::Rig single;
    single.cams.push_back(pair().rig.cams[0]);
    single.num_cams = 1;
    velmor::opencv::Rig stereo;
    stereo.cams = { pair().rig.cams[0], pair().rig.cams[0] };
    stereo.num_cams = 2;
    cv::Mat sbs;
    cv::hconcat(pair().lenses[0], pair().lenses[0], sbs);
    struct Case {
        const char* name;
        bool vr180;
    } cases[] = { { "single", false }, { "vr180", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat out[2];
        for (int masked = 0; masked < 2; ++masked) {
            auto job = c.vr180 ? makeJob(sbs, 2, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE,
                                     SourceInfo::ORVANE_MEDIA_ORVANE_VR180, stereo, 2 * kH, kH)
                               : makeJob(pair().lenses[0], 1, SourceInfo::SOURCE_LAYOUT_SINGLE,
                                     SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, single, kH, kH);
            job->renderConfig.stereo_mode = RenderConfig::STEREO_MODE_SIDE_BY_SIDE;
            job->renderConfig.use_mask = masked == 1;
            out[masked] = render(job, (std::string("layout_mask_") + c.name + (masked ? "_on" : "_off") + ".png").c_str());
            ASSERT_FALSE(out[masked].empty());
        }
        ASSERT_EQ(out[0].size(), out[1].size());
        const cv::Mat kept = keptShare(out[0].size(), c.vr180);
        // Within a few levels of the frame times the kept share (the mask is
        // sampled by the GPU, the truth by a CPU resize).
        EXPECT_LE(measured(std::string(c.name) + " mask error", maskError(out[1], out[0], kept)), 12.0);
        // The corners are dark, the middle of each eye is the plain frame.
        const int eyes = c.vr180 ? 2 : 1;
        const int eyeW = out[1].cols / eyes;
        for (int eye = 0; eye < eyes; ++eye) {
            const cv::Point middle(eye * eyeW + eyeW / 2, out[1].rows / 2);
            const cv::Point corner(eye * eyeW + 1, 1);
            EXPECT_EQ(out[1].at<cv::Vec3b>(middle), out[0].at<cv::Vec3b>(middle)) << eye;
            const cv::Vec3b dark = out[1].at<cv::Vec3b>(corner);
            EXPECT_LE(dark[0] + dark[1] + dark[2], 6) << eye;
        }
    }
}

TEST(StereoModelEditView, ModeByStereoMode)
{
    struct Case {
        int stereoMode;
        bool preview3D;
        int mode;
    } cases[] = { { 1, false, 2 }, { 1, true, 2 }, { 2, false, 0 }, { 2, true, 4 }, { 3, true, 4 }, { 4, false, 1 },
        { 4, true, 4 }, { 5, false, 3 }, { 5, true, 5 }, { 0, false, -1 }, { 6, true, -1 } };
    for (const Case& c : cases)
        EXPECT_EQ(LayoutRenderers::editViewMode(c.stereoMode, c.preview3D), c.mode)
            << c.stereoMode << " " << c.preview3D;
}

TEST_F(LayoutRendererTest, StereoModelLensesAreRectifiedByTheMaps)
{
    // A video of the stereo model without stabilisation: both lenses go
    // through the rectifier's maps and are shown side by side.
    constexpr int lw = 1920, lh = 1080;
    const velmor::opencv::Rig rig = vetest::stereorig::makeRig(vetest::stereorig::tiltedSpec());
    cv::Mat lens0, lens1, frame;
    cv::resize(picture().colRange(0, kW / 2), lens0, cv::Size(lw, lh));
    cv::resize(picture().colRange(kW / 2, kW), lens1, cv::Size(lw, lh));
    cv::hconcat(lens0, lens1, frame);
    auto job = makeJob(
        frame, 2, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, rig, 2 * lw, lh);
    job->renderConfig.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    job->renderConfig.source_info.metadata->type = velmor::ORVANE_TYPE_ZELKO;
    job->renderConfig.stereo_mode = RenderConfig::STEREO_MODE_SIDE_BY_SIDE;
    job->renderConfig.show_3Dpreview = true; // an export never shows the 3-D preview
    ASSERT_EQ(LayoutRenderers::layoutOf(*job), LayoutRenderers::Layout::StereoModel);
    const cv::Mat out = render(job, "layout_stereo_model.png");
    ASSERT_EQ(out.size(), cv::Size(2 * lw, lh));

    // The same maps applied here, lens by lens.
    velmor::StereoMaps maps;
    velmor::RectifyHandle::doRectify(maps, rig, 32, true, true);
    ASSERT_FALSE(maps[0].empty());
    const int cols = (lw + 31) / 32 + 1, rows = (lh + 31) / 32 + 1;
    const cv::Mat lensImages[2] = { lens0, lens1 };
    for (int i = 0; i < 2; ++i) {
        velmor::Texture source;
        ASSERT_TRUE(source.initFromMat(lensImages[i]));
        velmor::FrameBuffer warped;
        ASSERT_TRUE(warped.init(GL_TEXTURE_2D, lw, lh, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
        velmor::ZELKOStabilizeEngine engine("ZELKOStabilizeEngine");
        ASSERT_TRUE(engine.initGeometry(maps[size_t(2 * i)], maps[size_t(2 * i + 1)], cols, rows, 32));
        ASSERT_TRUE(engine.drawGeometry(source, warped));
        const cv::Mat expected = warped.getData();
        const cv::Mat half = out.colRange(i * lw, (i + 1) * lw);
        EXPECT_GE(
            measured("stereo-model lens " + std::to_string(i), vetest::psnrInBand(half, expected, 10, 170)), 35.0);
        // The maps do move the picture.
        EXPECT_LT(vetest::psnrInBand(half, lensImages[i], 10, 170), 30.0);
    }
}

} // namespace
