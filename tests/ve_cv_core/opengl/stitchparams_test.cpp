// Exercises the stitching parameter struct as plain data: its default values, the two helpers that
// decide whether lens colour and rolling-shutter lists take effect, and the sharing of GL textures
// between copies. The first three tests create no GL context, so there the struct has to work on
// the CPU alone. The last test opens a context, fills two textures and follows the share count
// while copies come and go. The define has to stand before the GL headers, since glext.h declares
// its function prototypes only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl/stitchparams.h"

using velmor::StitchParams;

TEST(StitchParams, StartsWithTheDocumentedValues)
{
    const StitchParams p;
    EXPECT_EQ(p.output.projection, 2);
    EXPECT_EQ(p.output.projection_2, 0);
    EXPECT_EQ(p.output.equi_h_fov, cv::Vec2f(-180, 180));
    EXPECT_EQ(p.output.equi_v_fov, cv::Vec2f(0, 180));
    EXPECT_EQ(p.output.fov, 100.f);
    EXPECT_EQ(p.output.ratio, 2.f);
    EXPECT_EQ(p.output.rotation, cv::Matx33d::eye());
    EXPECT_EQ(p.output.camera.fov, 180.0);
    EXPECT_EQ(p.output.smooth_param, 30.f);
    EXPECT_TRUE(p.use_dynamic_stitch_twice);
    EXPECT_TRUE(p.use_shell_optimization);
    EXPECT_FALSE(p.use_optical_flow || p.use_dynamic_stitch || p.use_rolling_shutter || p.lens_cover_on);
    EXPECT_EQ(p.lens_color_on, 1);
    EXPECT_EQ(p.interpolation_type, 0);
    EXPECT_EQ(p.feather, 100.f);
    EXPECT_EQ(p.sub_mode, 2);
    EXPECT_EQ(p.border_parallax_distance, -1.f);
    EXPECT_EQ(p.colorMatrix, cv::Matx33f::eye());
    EXPECT_TRUE(p.lens_colors.empty() && p.lens_fovs.empty() && p.rs_matrices.empty());
    // Name 0 is GL's "no texture", so a default struct holds no GL object.
    EXPECT_EQ(p.flow_u.name(), 0u);
}

TEST(StitchParams, LensDivisorsNeedExactlyTwoRecordsAndTheSwitch)
{
    velmor::LensColor a, b;
    a.expo = 1.1;
    a.rb_gain = { 0.3, 2.5 };
    b.expo = 0.8;
    b.rb_gain = { 1.7, 0.9 };
    const cv::Vec3f unit(1, 1, 1);

    struct Case {
        int on;
        std::vector<velmor::LensColor> colors;
        bool applied;
    };
    // With the switch on, lists of 0, 1 and 3 records are all ignored, and so is a pair with the
    // switch off; only the last case applies the gains.
    const Case cases[] = { { 1, {}, false }, { 1, { a }, false }, { 1, { a, b, a }, false }, { 0, { a, b }, false },
        { 1, { a, b }, true } };
    for (const Case& c : cases) {
        StitchParams p;
        p.lens_color_on = c.on;
        p.lens_colors = c.colors;
        const auto g = velmor::stitchLensDivisors(p);
        if (c.applied) {
            EXPECT_EQ(g[0], velmor::lensColorDivisors(a));
            EXPECT_EQ(g[1], velmor::lensColorDivisors(b));
        } else {
            // Dividing by one leaves the colour unchanged, so "not applied" needs no special
            // value.
            EXPECT_EQ(g[0], unit);
            EXPECT_EQ(g[1], unit);
        }
    }
    // Gains are rounded to single precision before the double products.
    const cv::Vec3f d = velmor::lensColorDivisors(a);
    // The exposure scales all three channels and the gains only the outer two: about 0.33, 1.1 and
    // 2.75 for this record. The comparison is exact, so a change in the order of rounding shows up
    // here.
    EXPECT_EQ(d[0], static_cast<float>(double(0.3f) * double(1.1f)));
    EXPECT_EQ(d[1], 1.1f);
    EXPECT_EQ(d[2], static_cast<float>(double(2.5f) * double(1.1f)));
}

TEST(StitchParams, RollingShutterNeedsTheSwitchAndAllMatrices)
{
    StitchParams p;
    // Nine floats for each of 80 matrices, 720 in all; the resize below leaves 711, one matrix
    // short.
    p.rs_matrices.assign(9 * 80, 0.5f);
    EXPECT_FALSE(velmor::rollingShutterActive(p)); // switch off: matrices ignored
    p.use_rolling_shutter = true;
    EXPECT_TRUE(velmor::rollingShutterActive(p));
    p.rs_matrices.resize(9 * 79);
    EXPECT_FALSE(velmor::rollingShutterActive(p)); // short list: off instead of reading past its end
}

TEST(StitchParams, DestroyingACopyLeavesTheTexturesUsable)
{
    // Declared before the parameters so that it is destroyed after them: their textures still need
    // a current context when the last share goes.
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    const cv::Mat flow(4, 6, CV_32FC1, cv::Scalar(0.25));
    StitchParams p;
    ASSERT_TRUE(p.flow_u.initFromMat(flow));
    ASSERT_TRUE(p.hist_textures[5].initFromMat(cv::Mat(1, 256, CV_8UC1, cv::Scalar(7))));
    p.lens_colors.resize(2);
    const GLuint flowName = p.flow_u.name();
    {
        StitchParams copy = p;
        EXPECT_EQ(copy.flow_u.name(), flowName);
        EXPECT_EQ(p.flow_u.shareCount(), 2);
        StitchParams assigned;
        assigned = copy;
        EXPECT_EQ(p.flow_u.shareCount(), 3);
        // The count goes from 3 to 2 here and to 1 when the copy dies. The destructor of the
        // released struct must not give up a share a second time, or the original would lose its
        // texture.
        assigned.flow_u.release(true); // an engine may drop its own copy's share
    }
    EXPECT_EQ(p.flow_u.shareCount(), 1);
    EXPECT_TRUE(glIsTexture(flowName));
    EXPECT_EQ(cv::norm(p.flow_u.getData(), flow, cv::NORM_INF), 0);
    EXPECT_EQ(p.hist_textures[5].getData().at<uchar>(0, 100), 7);
}
