// Exports of bracketed stills through the render worker on Mesa: three
// exposures of a known radiance map are fused on the GPU in place of the
// upload, as the fusion itself makes them from the same bracket; two
// exposures give the first one unmerged; a job without images fails its frame.
#include <gtest/gtest.h>

#include "app/processor/renderworker.h"
#include "app/project/data/renderjob.h"
#include "hdrbracket/hdr_bracket.h"
#include "media_io/ffmpeg/avdata.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/hdr/hdrhandle.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "worker_harness.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

constexpr int kLens = 128;

class BracketExport : public vetest::RenderWorkerFixture {
protected:
    // The lenses side by side, or one above the other.
    static const vetest::HdrBracket& bracket(bool stacked = false)
    {
        static const vetest::HdrBracket wide = vetest::makeHdrBracket();
        static const vetest::HdrBracket tall = [] {
            vetest::HdrBracketOptions o;
            o.stacked = true;
            return vetest::makeHdrBracket(o);
        }();
        return stacked ? tall : wide;
    }

    // An export of the bracket's first `count` exposures; the item's rig has
    // the cameras of one lens image each.
    QSharedPointer<RenderJob> makeJob(size_t count, bool stacked = false)
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = RenderJob::JOB_EXPORT;
        job->outputInfo.outputType = OutputInfo::OUTPUT_IMAGE;
        job->outputInfo.imageFormat = OutputInfo::IMAGE_PNG;
        RenderConfig& config = job->renderConfig;
        config.dst_width = kLens;
        config.dst_height = kLens;
        config.lsc_mode = 0;
        config.lens_cover_mode = 0;
        SourceInfo& info = config.source_info;
        info.source_index = 6;
        info.media_type = SourceInfo::MEDIA_TYPE_IMAGE_BRACKET;
        info.frame_width = stacked ? kLens : 2 * kLens;
        info.frame_height = stacked ? 2 * kLens : kLens;
        info.lens_width = kLens;
        info.lens_height = kLens;
        info.lens_count = 2;
        info.source_layout = stacked ? SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM : SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
        info.metadata->type = velmor::ORVANE_TYPE_DREMI;
        velmor::opencv::Rig rig = bracket(stacked).rig;
        for (velmor::opencv::Camera& c : rig.cams) {
            c.width = kLens;
            c.height = kLens;
        }
        velmor::opencv::Camera& second = rig.cams[1];
        second.set_Intrinsics(
            second.fx, second.fy, second.cx - (stacked ? 0 : kLens), second.cy - (stacked ? kLens : 0));
        info.metadata->rig = rig;
        for (size_t k = 0; k < count; ++k) {
            auto unit = std::make_shared<velmor::ffmpeg::AVData>();
            unit->image = bracket(stacked).frames[k].clone();
            job->avDatas.push_back(unit);
        }
        return job;
    }

    // Renders the job (lens 0 drawn as the frame) and returns it when done.
    QSharedPointer<RenderJob> render(QSharedPointer<RenderJob> job)
    {
        worker->setLayoutRenderer(nullptr);
        return renderJob(job);
    }

    // The fusion run directly on the test's context, as the worker should run it.
    cv::Mat directFusion(bool stacked = false)
    {
        velmor::HdrHandle h;
        EXPECT_TRUE(h.init_GL(kLens, kLens, false, stacked, CV_8UC3));
        std::vector<std::vector<cv::Mat>> lenses;
        EXPECT_EQ(h.splitImages(bracket(stacked).frames, bracket(stacked).rig, lenses), 0);
        std::vector<std::vector<velmor::Texture>> textures(lenses.size());
        for (size_t l = 0; l < lenses.size(); ++l)
            for (const cv::Mat& m : lenses[l]) {
                velmor::Texture t;
                EXPECT_TRUE(t.initFromMat(m.clone()));
                textures[l].push_back(t);
            }
        velmor::FrameBuffer out;
        EXPECT_EQ(h.process_GL(textures, out, velmor::HdrHandle::EM_INPUT_GAMMA, false), 0);
        cv::Mat image = out.getData();
        h.release_GL();
        out.release(true);
        for (auto& l : textures)
            for (auto& t : l)
                t.release();
        return image;
    }

    static double meanDifference(const cv::Mat& a, const cv::Mat& b)
    {
        cv::Mat d;
        cv::absdiff(a, b, d);
        const cv::Scalar m = cv::mean(d);
        return (m[0] + m[1] + m[2]) / 3;
    }
};

TEST_F(BracketExport, ThreeExposuresAreFusedTwoGiveTheFirst)
{
    const cv::Mat fused = directFusion();
    ASSERT_EQ(fused.size(), cv::Size(2 * kLens, kLens));
    const cv::Mat expected = fused(cv::Rect(0, 0, kLens, kLens));

    auto three = render(makeJob(3));
    ASSERT_TRUE(three);
    ASSERT_EQ(three->image.size(), cv::Size(kLens, kLens));
    cv::imwrite("bracket_export_fused.png", three->image);
    const double toFusion = meanDifference(three->image, expected);
    std::printf("bracket of 3 through the worker: mean difference %.2f to the fusion\n", toFusion);
    EXPECT_LT(toFusion, 2.0);
    // Not any single exposure.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_GT(meanDifference(three->image, bracket().frames[k](cv::Rect(0, 0, kLens, kLens))), 4 * toFusion + 2)
            << k;

    auto two = render(makeJob(2));
    ASSERT_TRUE(two);
    EXPECT_LT(meanDifference(two->image, bracket().frames[0](cv::Rect(0, 0, kLens, kLens))), 1.0);
}

// Lens shading on each exposure before the fusion: a flat gain map of 1
// leaves the fusion as it was; a map that darkens the lens towards one side
// changes it there.
TEST_F(BracketExport, ExposuresAreShadedWhenAsked)
{
    const cv::Mat plain = directFusion()(cv::Rect(0, 0, kLens, kLens)).clone();
    auto shaded = [&](const cv::Mat& map) {
        auto job = makeJob(3);
        job->renderConfig.lsc_mode = 1;
        job->renderConfig.source_info.metadata->gainMaps = { map, map };
        auto done = render(job);
        return done ? done->image : cv::Mat();
    };
    const cv::Mat flat = shaded(cv::Mat(9, 9, CV_32FC3, cv::Scalar::all(1.0)));
    ASSERT_EQ(flat.size(), plain.size());
    EXPECT_LT(meanDifference(flat, plain), 1.5);
    cv::Mat ramp(9, 9, CV_32FC3);
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c)
            ramp.at<cv::Vec3f>(r, c) = cv::Vec3f::all(c < 4 ? 1.0f : 0.4f);
    const cv::Mat dark = shaded(ramp);
    ASSERT_EQ(dark.size(), plain.size());
    const double changed = meanDifference(dark, plain);
    std::printf("bracket with a one-sided gain map: mean difference %.2f\n", changed);
    EXPECT_GT(changed, 3.0);
}

// Lenses one above the other: the frame's rig is stacked the same way.
TEST_F(BracketExport, StackedLensesAreFusedToo)
{
    const cv::Mat fused = directFusion(true);
    ASSERT_EQ(fused.size(), cv::Size(kLens, 2 * kLens));
    auto done = render(makeJob(3, true));
    ASSERT_TRUE(done);
    ASSERT_EQ(done->image.size(), cv::Size(kLens, kLens));
    const double diff = meanDifference(done->image, fused(cv::Rect(0, 0, kLens, kLens)));
    std::printf("stacked bracket through the worker: mean difference %.2f to the fusion\n", diff);
    EXPECT_LT(diff, 2.0);
    EXPECT_GT(meanDifference(done->image, bracket(true).frames[1](cv::Rect(0, 0, kLens, kLens))), 4 * diff + 2);
}

TEST_F(BracketExport, NoImageFailsTheFrame)
{
    auto job = makeJob(0);
    job->avDatas.push_back(std::make_shared<velmor::ffmpeg::AVData>());
    auto done = render(job);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->image.empty());
    // The next bracket renders again.
    auto next = render(makeJob(3));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->image.empty());
}

} // namespace
