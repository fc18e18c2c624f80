// The general reprojection engine, the live VR view and the stereo
// stabilisation mesh against ground truth: a known panorama reprojected on the
// GPU and on the CPU by the landed projectors and Warper, a fisheye rendered
// from the picture and warped back, and closed-form crystal-ball, circle and
// rotation values.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fisheyepair/fisheye_pair.h"
#include "reprojection_support.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl/shaderlibrary.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/opengl/vrdisplayliveengine.h"
#include "ve_cv_core/opengl/warperengine.h"
#include "ve_cv_core/opengl/zelkostabilizeengine.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/warper.h"

using namespace velmor;
using namespace retest;

namespace {

// The sizes divide evenly by the 4, 8, 16 and 32 used below. A full turn over 1024 columns is
// about 2.84 pixels per degree, which the half-width panoramas of 512 columns for 180 degrees
// keep.
constexpr int kWarpPanoW = 1024, kWarpPanoH = 512;

// Describes a panorama to the CPU side, in the form cpuWarp hands to the Warper. The default
// rotation is the identity, so a source panorama needs only its size.
ObservationParameter panoObservation(int w, int h, const cv::Matx33d& R = cv::Matx33d::eye())
{
    ObservationParameter o;
    o.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    auto* p = o.mutable_equirectangular_parameter();
    p->set_width(static_cast<float>(w));
    p->set_height(static_cast<float>(h));
    // cv::Matx stores its values row by row, so the nine appended numbers run R(0,0), R(0,1),
    // R(0,2), R(1,0) and so on.
    for (int i = 0; i < 9; ++i)
        p->add_rotation(static_cast<float>(R.val[i]));
    return o;
}

// A template, because the rectilinear, planar and cylindrical messages are separate types that
// share these setter names. The half angles are in degrees, and the lower bound is appended before
// the upper. Since the fields are appended to, call it once on a fresh message.
template <typename Msg> void window(Msg* m, int w, int h, double hHalf, double vHalf)
{
    m->set_width(static_cast<float>(w));
    m->set_height(static_cast<float>(h));
    m->add_h_fov(static_cast<float>(-hHalf));
    m->add_h_fov(static_cast<float>(hHalf));
    m->add_v_fov(static_cast<float>(-vHalf));
    m->add_v_fov(static_cast<float>(vHalf));
}

// The picture warped on the CPU into `dst` (bilinear), with the Warper's mask.
cv::Mat cpuWarp(const ObservationParameter& dst, cv::Mat* mask)
{
    Warper w;
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT can only be used in a function
    // returning void. A failed setup is therefore reported and the function carries on.
    EXPECT_TRUE(w.initFromObservations(panoObservation(kWarpPanoW, kWarpPanoH), dst));
    w.buildWarpingTable(Options());
    cv::Mat out;
    w.warpImage(picture(kWarpPanoW, kWarpPanoH), out, cv::BORDER_REPLICATE, cv::INTER_LINEAR);
    *mask = w.mask.readonly_mat().clone();
    return out;
}

// Keeps the mask only `margin` pixels away from the image border and from its own edge.
cv::Mat inner(const cv::Mat& mask, int margin)
{
    // Copying a cv::Mat shares its pixels, so without the clone the erosion and the cleared
    // borders would change the caller's mask.
    cv::Mat m = mask.clone();
    // A margin of 3 gives a 7 x 7 square, so a pixel survives only if its neighbours up to 3 away
    // are set as well.
    cv::erode(m, m, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * margin + 1, 2 * margin + 1)));
    // By default cv::erode does not count what lies beyond the image as empty, so a mask that
    // touches the border would keep its border pixels. The four strips are therefore cleared by
    // hand.
    m.rowRange(0, margin) = 0;
    m.rowRange(m.rows - margin, m.rows) = 0;
    m.colRange(0, margin) = 0;
    m.colRange(m.cols - margin, m.cols) = 0;
    return m;
}

// Fills in the source side of an equirectangular panorama. Several tests also start their
// destination from it, and then have to set dst_width and dst_height themselves.
ProjectionParams equiSource(int w = kWarpPanoW, int h = kWarpPanoH)
{
    ProjectionParams p;
    p.projection = 2;
    p.src_width = w;
    p.src_height = h;
    return p;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own GL context. The
// textures and frame buffers are locals of the test body and go away before the fixture does,
// while the context still exists.
class WarperEngineTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no GL call is made without
    // a valid context.
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }

    // Draws with a fresh engine (quad unless a grid is asked for) and reads the frame back.
    cv::Mat warp(Texture src, const ProjectionParams& s, const ProjectionParams& d, int w, int h, int gridColumns = 0,
        bool floating = false, cv::Scalar clear = cv::Scalar(0, 0, 0, 0), float opacity = 100, bool disableBlend = true,
        bool circle = false, bool yFlip = false)
    {
        WarperEngine engine("warper");
        // Zero columns selects the quad; a positive count selects a grid with the aspect ratio of
        // the target, so a 400 x 200 target passes 2.0.
        EXPECT_TRUE(engine.initGeometry(gridColumns == 0, static_cast<float>(w) / h, gridColumns));
        // The target is cleared to a colour the test chooses, so a pixel the draw left alone can
        // be told from one it wrote as transparent black.
        FrameBuffer fb = target(w, h, floating, clear);
        EXPECT_TRUE(engine.drawGeometry(src, fb, s, d, 0, opacity, disableBlend, circle, yFlip));
        return fb.getData();
    }

    vetest::GlTestContext gl;
};

} // namespace

TEST_F(WarperEngineTest, EveryProgramBuildsAndUnsupportedOnesAreRefused)
{
    WarperEngine engine("warper");
    std::string report;
    EXPECT_TRUE(glsl::selfTest(&report)) << report;
    for (bool quad : { true, false }) {
        // The geometry is set before the shaders are requested, and the same engine is switched
        // from quad to grid, so the shader requests are tried with both kinds of geometry.
        ASSERT_TRUE(engine.initGeometry(quad, 2.f, 64));
        // The area filter links on the quad too: its level fetch reads level 0.
        for (int i = 0; i <= 2; ++i)
            EXPECT_TRUE(engine.initShader(i, 0)) << quad << " " << i;
        // This is the program left by the last accepted request, i = 2. The two refused requests
        // after it must not replace or drop it.
        const unsigned built = engine.program().programId();
        EXPECT_FALSE(engine.initShader(3, 0));
        EXPECT_FALSE(engine.initShader(0, 2));
        EXPECT_EQ(engine.program().programId(), built);
    }
}

TEST_F(WarperEngineTest, RefusesWhatItCannotDraw)
{
    // The capture has to exist before the refused draws, because loggedError looks for their
    // messages in it afterwards.
    LoggerCapture log;
    Texture src = upload(picture(64, 32));
    ProjectionParams s = equiSource(64, 32), d;
    FrameBuffer fb = target(32, 16);
    {
        // This engine has had no initGeometry call, so it must refuse even though the texture and
        // the frame buffer are good.
        WarperEngine notBuilt("early");
        EXPECT_FALSE(notBuilt.drawGeometry(src, fb, s, d, 0, 100, true, false, false));
    }
    WarperEngine engine("warper");
    ASSERT_TRUE(engine.initGeometry(true, 2.f, 0));
    // A rectangle texture is a proper GL object with a different target from the ordinary 2D kind,
    // so this refusal is about the kind of texture and not about a missing one.
    Texture rect;
    ASSERT_TRUE(
        rect.init(GL_TEXTURE_RECTANGLE, 8, 8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_FALSE(engine.drawGeometry(rect, fb, s, d, 0, 100, true, false, false));
    EXPECT_TRUE(loggedError(log, "cannot be sampled here"));
    EXPECT_FALSE(engine.drawGeometry(Texture(), fb, s, d, 0, 100, true, false, false));
    EXPECT_FALSE(engine.drawGeometry(src, FrameBuffer(), s, d, 0, 100, true, false, false));
    EXPECT_FALSE(engine.drawGeometry(src, fb, s, d, 7, 100, true, false, false));
    EXPECT_TRUE(loggedError(log, "no GL object"));
    // A refused draw leaves the program it had; the next good draw works.
    EXPECT_TRUE(engine.drawGeometry(src, fb, s, d, 0, 100, true, false, false));
}

TEST_F(WarperEngineTest, EquirectangularSourceIntoViewsMatchesTheCpuProjectors)
{
    Texture src = upload(picture(kWarpPanoW, kWarpPanoH), GL_REPEAT);
    // The planar view is 2:1 and spans 50 degrees to each side. The image plane scales with the
    // tangent, so the vertical half angle is atan(1.1918 / 2), about 30.8 degrees, and not 25.
    const double hHalf = 50, vHalf = std::atan(std::tan(50 * kDeg) / 2) / kDeg;
    // The cylindrical view has a different vertical range for the same 50 degrees to each side:
    // 1.7453 * 1.7321 / 3.1416 / 2 is 0.481, whose arctangent is about 25.7 degrees.
    const double cylV = std::atan(100 * kDeg * std::sqrt(3.0) / M_PI / 2) / kDeg;
    // One matrix serves both sides: it becomes the engine's destination rotation and the rotation
    // of the CPU observation, so the two must agree on its direction and order.
    const cv::Matx33d turn = rotY(30) * rotX(20);
    struct Case {
        const char* name;
        // The kind is passed on as the engine's projection number: 1 is planar, 2 equirectangular
        // and 3 cylindrical. Number 0, a camera, is used in the fisheye tests.
        int kind;
        float posOffset;
        bool rotated;
        double floor;
    } cases[] = {
        { "planar view", 1, 0.f, false, 50 },
        { "little planet", 1, -1.f, false, 50 },
        { "cylindrical view", 3, 0.f, false, 50 },
        { "rotated equirectangular", 2, 0.f, true, 45 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.kind == 2 ? kWarpPanoW : 800, h = c.kind == 2 ? kWarpPanoH : 400;
        ProjectionParams d;
        d.projection = c.kind;
        d.dst_width = w;
        d.dst_height = h;
        d.pos_offset = c.posOffset;
        if (c.rotated)
            d.rotation = turn;
        ObservationParameter o;
        // The engine draws both planar cases with projection 1 and tells them apart by pos_offset.
        // The CPU side has two observation types instead, and only the planar one takes a centre
        // position.
        if (c.kind == 1 && c.posOffset == 0.f) {
            o.set_observation_type(ObservationParameter::RECTILINEAR);
            window(o.mutable_rectilinear_parameter(), w, h, hHalf, vHalf);
        } else if (c.kind == 1) {
            o.set_observation_type(ObservationParameter::PLANAR);
            window(o.mutable_planar_parameter(), w, h, hHalf, vHalf);
            o.mutable_planar_parameter()->set_center_pos(c.posOffset);
        } else if (c.kind == 3) {
            o.set_observation_type(ObservationParameter::CYLINDRICAL);
            window(o.mutable_cylindrical_parameter(), w, h, hHalf, cylV);
        } else {
            o = panoObservation(w, h, turn);
        }
        cv::Mat mask;
        const cv::Mat cpu = cpuWarp(o, &mask);
        // The mask and the PSNR compare pixel by pixel, so a CPU picture of another size ends the
        // test here.
        ASSERT_EQ(cpu.size(), cv::Size(w, h));
        const cv::Mat gpu = warp(src, equiSource(), d, w, h);
        // Away from the image border and the poles, where one pixel of the
        // picture spreads over many of the view.
        cv::Mat m = inner(mask, 3);
        // For the 512-row panorama this drops 42 rows at the top and the bottom, about 15 degrees
        // around each pole.
        if (c.kind == 2) {
            m.rowRange(0, h / 12) = 0;
            m.rowRange(h - h / 12, h) = 0;
        }
        // Guards against a mask that has shrunk to little: a high PSNR over a few pixels would
        // prove nothing.
        EXPECT_GT(cv::countNonZero(m), w * h / 2);
        EXPECT_GT(measured(std::string(c.name) + " PSNR against the CPU Warper", psnr(gpu, cpu, m)), c.floor);
    }
}

TEST_F(WarperEngineTest, FisheyeRenderedFromThePictureWarpsBack)
{
    // Lens 0 of the fisheye pair as a camera source with an 80-degree limit:
    // beyond it nothing is drawn, inside the picture comes back.
    const vetest::FisheyePair pair = vetest::renderFisheyePair(picture(kWarpPanoW, kWarpPanoH));
    ProjectionParams s;
    s.projection = 0;
    s.camera = pair.rig.cams[0];
    // Changes the copy in the source parameters only, so the lens picture was rendered with the
    // field of view of the rig while the engine is told to stop at 80 degrees.
    s.camera.fov = 80;
    ProjectionParams d = equiSource();
    d.dst_width = kWarpPanoW;
    d.dst_height = kWarpPanoH;
    const cv::Mat out = warp(upload(pair.lenses[0]), s, d, kWarpPanoW, kWarpPanoH);
    cv::Mat near(kWarpPanoH, kWarpPanoW, CV_8U, cv::Scalar(0));
    int wrongInside = 0, drawnOutside = 0, outside = 0;
    for (int y = 0; y < kWarpPanoH; ++y)
        for (int x = 0; x < kWarpPanoW; ++x) {
            // The pixel centre becomes a direction with x to the right, y down and z forward.
            // Pixel (512, 256) has a longitude of 0.18 and a polar angle of 90.18 degrees, which
            // gives a ray of about (0.003, 0.003, 1).
            const double lon = ((x + 0.5) / kWarpPanoW * 2 - 1) * M_PI, polar = (y + 0.5) / kWarpPanoH * M_PI;
            const cv::Vec3d ray(std::sin(polar) * std::sin(lon), -std::cos(polar), std::sin(polar) * std::cos(lon));
            const cv::Vec3d q = s.camera.R * ray;
            // The camera matrix has turned the ray into lens axes, so this is its angle from the
            // lens axis z. Using atan2 keeps it right beyond 90 degrees, where q[2] is negative.
            const double theta = std::atan2(std::hypot(q[0], q[1]), q[2]) / kDeg;
            const uchar alpha = out.at<cv::Vec4b>(y, x)[3];
            // The limit is at 80 degrees. Pixels between 78 and 82 are not judged, because
            // filtering and rounding decide them.
            if (theta < 78) {
                near.at<uchar>(y, x) = 1;
                wrongInside += alpha != 255;
            } else if (theta > 82) {
                ++outside;
                drawnOutside += alpha != 0;
            }
        }
    EXPECT_EQ(wrongInside, 0);
    // Makes sure that more than a quarter of the panorama lies beyond the limit, so that the zero
    // count of drawn pixels means something.
    EXPECT_GT(outside, kWarpPanoW * kWarpPanoH / 4);
    EXPECT_EQ(drawnOutside, 0);
    EXPECT_GT(measured("fisheye warped back, PSNR", psnr(out, picture(kWarpPanoW, kWarpPanoH), inner(near, 2))), 36);
}

TEST_F(WarperEngineTest, BlendOfTwoKindsIsTheSphericalMidpoint)
{
    // A planar view blended halfway toward the cylindrical one, read through a
    // coordinate panorama: each pixel samples where the spherical midpoint of
    // the CPU projectors' two directions lies in the panorama.
    const int w = 400, h = 200;
    ProjectionParams d;
    d.projection = 1;
    d.projection_2 = 3;
    d.projection_weight = 0.5f;
    d.dst_width = w;
    d.dst_height = h;
    // The panorama holds its own coordinates as colours, so the output tells where each pixel was
    // sampled. The target must be floating point: one step of an 8-bit channel is 1/255 of the
    // width, about 4 panorama pixels, far coarser than the 0.1 allowed below.
    const cv::Mat out = warp(coordinateTexture(kWarpPanoW, kWarpPanoH, 0), equiSource(), d, w, h, 0, true);
    const double hHalf = 50, vHalf = std::atan(std::tan(50 * kDeg) / 2) / kDeg;
    const double cylV = std::atan(100 * kDeg * std::sqrt(3.0) / M_PI / 2) / kDeg;
    ObservationParameter rect, cyl;
    rect.set_observation_type(ObservationParameter::RECTILINEAR);
    window(rect.mutable_rectilinear_parameter(), w, h, hHalf, vHalf);
    cyl.set_observation_type(ObservationParameter::CYLINDRICAL);
    window(cyl.mutable_cylindrical_parameter(), w, h, hHalf, cylV);
    const auto pr = ProjectorFactory::makeProjector(rect), pc = ProjectorFactory::makeProjector(cyl);
    int checked = 0;
    double worst = 0;
    // Samples every ninth pixel, 22 rows by 45 columns or 990 points, well above the 500 demanded
    // after the loop.
    for (int y = 2; y < h; y += 9)
        for (int x = 2; x < w; x += 9) {
            cv::Vec3f a, b;
            // The projectors count from the corner of their region of interest, so its origin is
            // added to the output pixel before asking for a direction.
            ASSERT_TRUE(pr->backward2Point(
                static_cast<float>(x + pr->roi[0]), static_cast<float>(y + pr->roi[1]), a[0], a[1], a[2]));
            ASSERT_TRUE(pc->backward2Point(
                static_cast<float>(x + pc->roi[0]), static_cast<float>(y + pc->roi[1]), b[0], b[1], b[2]));
            const cv::Vec3d d0(a), d1(b);
            // Rounding can push the dot product of two nearly equal unit vectors slightly above 1,
            // where acos gives NaN; the min prevents that.
            const double angle = std::acos(std::min(1.0, d0.dot(d1)));
            // The sum of two unit vectors at an angle has length 2 cos(angle / 2), so the division
            // gives a unit vector again: at 60 degrees the sum is 1.732 long. This short form
            // holds only for a weight of one half.
            const cv::Vec3d m = angle < 1e-9 ? d0 : (d0 + d1) / (2 * std::cos(angle / 2));
            // Straight ahead, (0, 0, 1), gives u = 0.5 and v = 0.5, the centre of the panorama. A
            // ray pointing up has a negative y and gives a v near 0, the top row.
            const double u = (std::atan2(m[0], m[2]) + M_PI) / (2 * M_PI), v = std::acos(-m[1] / cv::norm(m)) / M_PI;
            const cv::Vec4f p = out.at<cv::Vec4f>(y, x);
            // The read-back is in blue, green, red order, so u stands in the third channel and v
            // in the second. Both errors are scaled to panorama pixels before the worst is kept.
            worst = std::max({ worst, std::fabs(p[2] - u) * kWarpPanoW, std::fabs(p[1] - v) * kWarpPanoH });
            ++checked;
        }
    EXPECT_GT(checked, 500);
    EXPECT_LT(measured("blend, worst distance from the midpoint in panorama pixels", worst), 0.1);
}

TEST_F(WarperEngineTest, PanoramaRenderedIntoTheLensesGivesTheFisheyePair)
{
    // A camera destination: each lens of the fisheye pair rendered from the
    // picture by the engine matches the CPU rendering (lens 1 is flipped both ways).
    const vetest::FisheyePair& pair = vetest::renderFisheyePair(picture(kWarpPanoW, kWarpPanoH));
    Texture src = upload(picture(kWarpPanoW, kWarpPanoH), GL_REPEAT);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const opencv::Camera& cam = pair.rig.cams[k];
        ProjectionParams d;
        d.projection = 0;
        // Only the camera describes this destination; dst_width and dst_height stay at their
        // defaults, and the target is made in the size of the camera.
        d.camera = cam;
        const cv::Mat out = warp(src, equiSource(), d, cam.width, cam.height);
        cv::Mat circle(cam.height, cam.width, CV_8U, cv::Scalar(0));
        // Compares a disk with a radius of 0.42 of the width, which leaves out the outer rim of
        // the lens image.
        cv::circle(circle, cv::Point(cam.width / 2, cam.height / 2), static_cast<int>(0.42 * cam.width), cv::Scalar(1),
            cv::FILLED);
        EXPECT_GT(measured("lens rendered from the panorama, PSNR", psnr(out, pair.lenses[k], circle)), 42);
    }
}

TEST_F(WarperEngineTest, NarrowSourceRangeAndOutputFlip)
{
    // A panorama of longitudes -90..90 only: directions behind it are
    // transparent black, the rest is the picture.
    ProjectionParams s = equiSource(kWarpPanoW / 2, kWarpPanoH);
    s.equi_h_fov = cv::Vec2f(-90, 90);
    ProjectionParams d = equiSource();
    d.dst_width = kWarpPanoW;
    d.dst_height = kWarpPanoH;
    // The middle half of the columns, 256 to 767, covers longitudes -90 to 90. The clone gives it
    // continuous storage of its own instead of a view into the full picture.
    const cv::Mat halfPicture = picture(kWarpPanoW, kWarpPanoH).colRange(kWarpPanoW / 4, 3 * kWarpPanoW / 4).clone();
    // The clear colour is 9 in each channel, so zeros outside the range show that the engine wrote
    // transparent black there and did not just skip the pixels.
    const cv::Mat out = warp(upload(halfPicture), s, d, kWarpPanoW, kWarpPanoH, 0, false, cv::Scalar(9, 9, 9, 9));
    // Two columns on either side of the border are left out, since filtering may mix picture and
    // nothing there. cv::countNonZero takes a single channel, hence the reshape.
    EXPECT_EQ(cv::countNonZero(out.colRange(0, kWarpPanoW / 4 - 2).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(out.colRange(3 * kWarpPanoW / 4 + 2, kWarpPanoW).reshape(1)), 0);
    EXPECT_GT(
        psnr(out.colRange(kWarpPanoW / 4 + 2, 3 * kWarpPanoW / 4 - 2), halfPicture.colRange(2, kWarpPanoW / 2 - 2)),
        50);
    // y_flip mirrors the output top to bottom.
    const cv::Mat flipped = warp(
        upload(halfPicture), s, d, kWarpPanoW, kWarpPanoH, 0, false, cv::Scalar(9, 9, 9, 9), 100, true, false, true);
    cv::Mat expected;
    cv::flip(out, expected, 0);
    // The largest difference must be exactly zero: the flip may change only where a row lands, not
    // how it is sampled.
    EXPECT_EQ(cv::norm(flipped, expected, cv::NORM_INF), 0);
}

TEST_F(WarperEngineTest, MinifiedPanoramaReadsItsMipLevels)
{
    // A quarter-size view of the panorama: with mip levels the engine reads
    // about level 1.5 and comes close to an area-reduced picture; without them
    // the fine stripes alias.
    const int w = kWarpPanoW / 4, h = kWarpPanoH / 4;
    ProjectionParams d = equiSource();
    d.dst_width = w;
    d.dst_height = h;
    cv::Mat reduced;
    cv::resize(picture(kWarpPanoW, kWarpPanoH), reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::Mat band(h, w, CV_8U, cv::Scalar(0));
    // Leaves out 16 of the 128 rows at each end, 22.5 degrees around each pole, where a panorama
    // is stretched most.
    band.rowRange(h / 8, h - h / 8) = 1;
    const double mip = measured("mipmapped source against area reduction, PSNR",
        psnr(warp(upload(picture(kWarpPanoW, kWarpPanoH), GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR), equiSource(), d, w, h),
            reduced, band));
    const double plain = measured("plain source against area reduction, PSNR",
        psnr(warp(upload(picture(kWarpPanoW, kWarpPanoH), GL_REPEAT), equiSource(), d, w, h), reduced, band));
    EXPECT_GT(mip, 40);
    // The comparison with the plain source is needed as well: it fails if the mip levels are
    // present but not read, whatever the absolute quality.
    EXPECT_GT(mip, plain + 5);
}

TEST_F(WarperEngineTest, CrystalBallFadesWhereTheRayMissesTheSphere)
{
    const int w = 200, h = 100;
    // Above 1, the eye lies outside the unit sphere, so rays far enough from the centre miss it.
    const float c = 1.6f;
    ProjectionParams d;
    d.projection = 1;
    d.pos_offset = c;
    d.dst_width = w;
    d.dst_height = h;
    const cv::Mat out = warp(upload(picture(kWarpPanoW, kWarpPanoH)), equiSource(), d, w, h);
    // The weight of a pixel in closed form: the view ray from (0, 0, c) through
    // the image plane point, and the discriminant of its sphere intersection.
    const double th = std::tan(50 * kDeg), tv = th / 2;
    int faded = 0, checked = 0;
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 3) {
            const double zx = 2 * (x + 0.5) / w - 1, zy = 2 * (y + 0.5) / h - 1;
            // The viewing direction has length 1 - c = -0.6 along z, so the eye at z = 1.6 looks
            // back toward the sphere. The same factor on x and y mirrors them too.
            cv::Vec3d v(zx * th * (1 - c), zy * tv * (1 - c), 1 - c);
            v /= cv::norm(v);
            const double b = -c * v[2];
            // At the centre v is about (0, 0, -1), so b is 1.6 and delta is 4 * (2.56 - 2.56 + 1)
            // = 4, a clear hit. Toward the corner delta falls to about -2.5, a clear miss.
            const double delta = 4 * (b * b - c * c + 1);
            // Hits have full weight. A miss fades quickly: delta = -0.01 leaves 0.55, and the
            // weight reaches zero at -1/45, about -0.022.
            const double weight = delta < 0 ? std::max(1 + 45 * delta, 0.0) : 1.0;
            const int alpha = out.at<cv::Vec4b>(y, x)[3];
            EXPECT_NEAR(alpha, 255 * weight, 4) << x << "," << y;
            faded += weight > 0.05 && weight < 0.95;
            ++checked;
        }
    // The fading band is narrow, so this checks that the samples, three pixels apart, really
    // landed in it.
    EXPECT_GT(faded, 0);
    EXPECT_EQ(out.at<cv::Vec4b>(h / 2, w / 2)[3], 255);
    EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
}

TEST_F(WarperEngineTest, CircleLimitsPlanarSourcesOnly)
{
    const int w = 400, h = 200;
    cv::Mat white(h, w, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    // The same parameters serve as source and destination, so each pixel maps to itself and the
    // limit can be checked in plain pixel distances.
    ProjectionParams view;
    view.projection = 1;
    view.src_width = w;
    view.src_height = h;
    view.dst_width = w;
    view.dst_height = h;
    // A planar source drawn into the same planar view: only its centred disk
    // of diameter 200 passes.
    const cv::Mat limited = warp(upload(white), view, view, w, h, 0, false, cv::Scalar(0, 0, 0, 0), 100, true, true);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0);
            // Pixels within 1.5 of the edge are skipped, because rounding decides on which side
            // they fall.
            if (std::fabs(r - 100) < 1.5)
                continue;
            // Counts errors both ways: a pixel drawn outside the disk and a pixel missing inside
            // it.
            wrong += (limited.at<cv::Vec4b>(y, x)[3] == 255) != (r < 100);
        }
    EXPECT_EQ(wrong, 0);
    // Without the limit the whole view is drawn; an equirectangular source is never limited.
    const cv::Mat free = warp(upload(white), view, view, w, h);
    EXPECT_EQ(cv::countNonZero(free.reshape(1) == 255), w * h * 4);
    const cv::Mat pano = warp(upload(cv::Mat(64, 128, CV_8UC4, cv::Scalar(255, 255, 255, 255))), equiSource(128, 64),
        view, w, h, 0, false, cv::Scalar(0, 0, 0, 0), 100, true, true);
    EXPECT_EQ(cv::countNonZero(pano.reshape(1) == 255), w * h * 4);
}

TEST_F(WarperEngineTest, OpacityBlendsOverTheFrame)
{
    const int w = 64, h = 32;
    cv::Mat red(32, 64, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    ProjectionParams d = equiSource(w, h);
    d.dst_width = w;
    d.dst_height = h;
    // Over blue: half red, half blue; without blending the alpha is halved.
    const cv::Mat blended
        = warp(upload(red), equiSource(64, 32), d, w, h, 0, false, cv::Scalar(255, 0, 0, 255), 50, false);
    const cv::Vec4b p = blended.at<cv::Vec4b>(h / 2, w / 2);
    EXPECT_NEAR(p[0], 128, 2);
    EXPECT_NEAR(p[2], 128, 2);
    // Here blending stays disabled, so the blue is overwritten. The red keeps its full value and
    // only the alpha carries the opacity, 127.5 stored as 128.
    const cv::Mat plain = warp(upload(red), equiSource(64, 32), d, w, h, 0, false, cv::Scalar(255, 0, 0, 255), 50);
    EXPECT_EQ(plain.at<cv::Vec4b>(h / 2, w / 2), cv::Vec4b(0, 0, 255, 128));
    // Blending is left off after a draw.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(WarperEngineTest, QuadAndGridAgreeWithoutAGapAtTheSeam)
{
    // A half turn about the vertical axis puts the picture's longitude border
    // in the middle of the output.
    Texture src = upload(picture(kWarpPanoW, kWarpPanoH));
    ProjectionParams d = equiSource();
    d.dst_width = kWarpPanoW;
    d.dst_height = kWarpPanoH;
    d.rotation = rotY(180) * rotX(4);
    const cv::Mat quad = warp(src, equiSource(), d, kWarpPanoW, kWarpPanoH);
    // 256 columns put a vertex about every 4 pixels. A cell with corners on both sides of the
    // longitude border would, if interpolated plainly, squeeze the whole picture backward into a
    // strip 4 pixels wide.
    const cv::Mat grid = warp(src, equiSource(), d, kWarpPanoW, kWarpPanoH, kWarpPanoW / 4);
    cv::Mat band(kWarpPanoH, kWarpPanoW, CV_8U, cv::Scalar(0));
    band.rowRange(kWarpPanoH / 8, kWarpPanoH - kWarpPanoH / 8) = 1;
    EXPECT_GT(measured("grid against quad PSNR", psnr(grid, quad, band)), 50);
    // Column by column through the seam region: no streak.
    double worst = 0;
    // Checks the 32 columns around the centre one at a time, because a thin streak would hardly
    // lower the PSNR of the whole picture.
    for (int x = kWarpPanoW / 2 - 16; x < kWarpPanoW / 2 + 16; ++x) {
        cv::Mat diff;
        cv::absdiff(grid.col(x).rowRange(kWarpPanoH / 8, kWarpPanoH - kWarpPanoH / 8),
            quad.col(x).rowRange(kWarpPanoH / 8, kWarpPanoH - kWarpPanoH / 8), diff);
        worst = std::max(worst, cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2]);
    }
    EXPECT_LT(measured("worst column difference at the seam", worst), 3);
}

TEST_F(WarperEngineTest, GridSizesAndEmptyGrids)
{
    struct Case {
        float ratio;
        int columns, rows;
    } cases[] = { { 2.f, 480, 240 }, { 1.7777f, 480, 270 }, { 2.f, 3, 1 }, { 2.f, 1, 0 }, { 0.f, 64, 0 } };
    for (const Case& c : cases) {
        const VertexMesh m = WarperEngine::makeGrid(c.ratio, c.columns);
        SCOPED_TRACE(c.columns);
        if (c.rows < 2) {
            EXPECT_TRUE(m.indices.empty());
            continue;
        }
        EXPECT_EQ(m.vertices.size(), static_cast<size_t>(c.columns) * c.rows * 3);
        // Each cell between four neighbouring vertices is two triangles, or six indices; 480 x 240
        // vertices make 479 x 239 cells.
        EXPECT_EQ(m.indices.size(), static_cast<size_t>(c.columns - 1) * (c.rows - 1) * 6);
    }
    // A grid too small to hold a cell draws nothing.
    const cv::Mat out = warp(
        upload(picture(64, 32)), equiSource(64, 32), equiSource(64, 32), 64, 32, 1, false, cv::Scalar(1, 2, 3, 4));
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != cv::Mat(out.reshape(1).size(), CV_8U, cv::Scalar(0))) > 0, true);
    EXPECT_EQ(out.at<cv::Vec4b>(10, 10), cv::Vec4b(1, 2, 3, 4));
}

// ---------------------------------------------------------------------------

TEST(VRDisplayLive, GridSizes)
{
    struct Case {
        int width, height, grid, cols, rows;
    } cases[] = { { 3840, 1920, 120, 120, 60 }, { 1000, 333, 10, 10, 3 }, { 1920, 1080, 60, 60, 33 },
        { 1000, 10, 100, 0, 0 }, { 0, 100, 10, 0, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const VertexMesh m = VRDisplayLiveEngine::makeGrid(c.width, c.height, c.grid);
        // Three floats of position and two of texture coordinate make the five floats per vertex
        // counted below. The layout is set for an empty mesh too.
        EXPECT_EQ(m.attributeSizes, (std::vector<int> { 3, 2 }));
        EXPECT_EQ(m.vertices.size(), static_cast<size_t>(c.cols) * c.rows * 5);
        EXPECT_EQ(m.indices.size(), c.cols < 2 ? 0u : static_cast<size_t>(c.cols - 1) * (c.rows - 1) * 6);
        if (c.cols < 2)
            continue;
        // Row 0 on the bottom edge, the last vertex at the top right.
        EXPECT_EQ(m.vertices[0], -1.f);
        EXPECT_EQ(m.vertices[1], -1.f);
        // The second float from the end is the first texture coordinate of the last vertex, which
        // must reach the right edge of the texture.
        EXPECT_EQ(m.vertices[m.vertices.size() - 2], 1.f);
        // The index rule counts vertices from 1. With 120 columns n is 121, so the first cell is
        // 0, 1, 120 and 1, 121, 120, where vertex 120 lies directly above vertex 0.
        const uint32_t n = static_cast<uint32_t>(c.cols + 1), a = 1;
        EXPECT_EQ(std::vector<uint32_t>(m.indices.begin(), m.indices.begin() + 6),
            (std::vector<uint32_t> { a - 1, a, n - 1, a, n, n - 1 }));
    }
}

TEST(VRDisplayLive, EulerToRotationMatrix)
{
    struct Case {
        float a, b, c;
        double R[9];
    } cases[] = {
        { 0.3f, 0, 0, { 0.955336, -0.295520, 0, 0.295520, 0.955336, 0, 0, 0, 1 } },
        { 0, 0.3f, 0, { 1, 0, 0, 0, 0.955336, -0.295520, 0, 0.295520, 0.955336 } },
        { 0, 0, 0.3f, { 0.955336, 0, 0.295520, 0, 1, 0, -0.295520, 0, 0.955336 } },
        { 0.3f, 0.5f, 0.7f,
            { 0.639409, -0.259343, 0.723807, 0.521086, 0.838387, -0.159928, -0.565354, 0.479426, 0.671212 } },
    };
    for (const Case& c : cases) {
        cv::Matx33d R;
        VRDisplayLiveEngine::eulerToRotationMatrix(c.a, c.b, c.c, R);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(R.val[i], c.R[i], 1e-6) << c.a << " " << c.b << " " << c.c << " element " << i;
        // A determinant of 1 confirms a pure rotation, without a reflection or a change of scale.
        EXPECT_NEAR(cv::determinant(R), 1.0, 1e-6);
    }
}

TEST(VRDisplayLive, PanoramaViews)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    VRDisplayLiveEngine engine("VRDisplayLiveEngine");
    ASSERT_TRUE(engine.initGeometry(kWarpPanoW, kWarpPanoH, kWarpPanoW / 32));
    Texture pano = upload(picture(kWarpPanoW, kWarpPanoH), GL_REPEAT);
    StitchParams p;
    cv::Mat band(kWarpPanoH, kWarpPanoW, CV_8U, cv::Scalar(0));
    band.rowRange(kWarpPanoH / 8, kWarpPanoH - kWarpPanoH / 8) = 1;
    // Identity: the panorama itself.
    FrameBuffer fb = target(kWarpPanoW, kWarpPanoH);
    ASSERT_TRUE(engine.drawGeometry(pano, fb, p));
    EXPECT_GT(measured("VR view, identity PSNR", psnr(fb.getData(), picture(kWarpPanoW, kWarpPanoH), band)), 50);
    // Turned about the vertical axis and tilted: the panorama wraps around
    // without a streak where the grid crosses its longitude border.
    for (const cv::Matx33d& turn : { rotY(90), rotY(-37) * rotX(5) }) {
        p.output.rotation = turn;
        FrameBuffer turned = target(kWarpPanoW, kWarpPanoH);
        ASSERT_TRUE(engine.drawGeometry(pano, turned, p));
        const cv::Mat out = turned.getData(),
                      truth = vetest::turnEquirectangular(picture(kWarpPanoW, kWarpPanoH), turn);
        EXPECT_GT(measured("VR view, turned PSNR", psnr(out, truth, band)), 28);
        double worst = 0;
        // Looks at every column, since the longitude border of the turned panorama can fall
        // anywhere, and a streak there would be lost in the overall PSNR.
        for (int x = 0; x < kWarpPanoW; ++x) {
            cv::Mat diff;
            cv::absdiff(out.col(x).rowRange(kWarpPanoH / 8, kWarpPanoH - kWarpPanoH / 8),
                truth.col(x).rowRange(kWarpPanoH / 8, kWarpPanoH - kWarpPanoH / 8), diff);
            worst = std::max(worst, cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2]);
        }
        EXPECT_LT(measured("VR view, worst column", worst), 20);
    }
    // A crystal ball: the corners, whose rays miss the sphere, fade to
    // transparent black; the centre keeps full weight.
    p.output.rotation = cv::Matx33d::eye();
    p.output.projection = 1;
    p.output.pos_offset = 1.6f;
    FrameBuffer ball = target(400, 200, false, cv::Scalar(9, 9, 9, 9));
    // The mesh depends on the output size, so it is built again before drawing into the 400 x 200
    // target.
    ASSERT_TRUE(engine.initGeometry(400, 200, 400 / 4));
    ASSERT_TRUE(engine.drawGeometry(pano, ball, p));
    const cv::Mat b = ball.getData();
    EXPECT_EQ(b.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(b.at<cv::Vec4b>(100, 200)[3], 255);
    // Panorama ranges narrower than the sphere: outside them transparent black.
    p.output.projection = 2;
    p.output.pos_offset = 0;
    p.output.equi_h_fov = cv::Vec2f(-90, 90);
    FrameBuffer half = target(kWarpPanoW / 2, kWarpPanoH, false, cv::Scalar(9, 9, 9, 9));
    p.output.rotation = rotY(120);
    ASSERT_TRUE(engine.initGeometry(kWarpPanoW / 2, kWarpPanoH, kWarpPanoW / 16));
    ASSERT_TRUE(engine.drawGeometry(upload(picture(kWarpPanoW / 2, kWarpPanoH)), half, p));
    const cv::Mat h = half.getData();
    // Longitude l of the view shows l + 120 of the panorama: inside its range
    // only for l below -30.
    EXPECT_EQ(h.at<cv::Vec4b>(kWarpPanoH / 2, 20)[3], 255);
    EXPECT_EQ(h.at<cv::Vec4b>(kWarpPanoH / 2, 160)[3], 255);
    EXPECT_EQ(h.at<cv::Vec4b>(kWarpPanoH / 2, 180), cv::Vec4b(0, 0, 0, 0));
    // Near the right edge the longitude is about 88, which shows 208, the same as -152, and is
    // also outside the range.
    EXPECT_EQ(h.at<cv::Vec4b>(kWarpPanoH / 2, kWarpPanoW / 2 - 5), cv::Vec4b(0, 0, 0, 0));
}

TEST(VRDisplayLive, RefusesWhatItCannotDraw)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    VRDisplayLiveEngine engine("VRDisplayLiveEngine");
    Texture pano = upload(picture(64, 32));
    FrameBuffer fb = target(64, 32);
    // Without initGeometry there is no mesh yet, so even good input must be refused.
    EXPECT_FALSE(engine.drawGeometry(pano, fb, StitchParams()));
    ASSERT_TRUE(engine.initGeometry(64, 32, 16));
    EXPECT_FALSE(engine.drawGeometry(Texture(), fb, StitchParams()));
    EXPECT_FALSE(engine.drawGeometry(pano, FrameBuffer(), StitchParams()));
    EXPECT_TRUE(engine.drawGeometry(pano, fb, StitchParams()));
}

// ---------------------------------------------------------------------------

namespace {

// Builds maps in which each node points at its own pixel, row by row: column 2 of row 1 with a
// step of 32 holds (64, 32). The vectors are cleared first, so a caller can refill them for a grid
// of another size.
void identityMaps(int cols, int rows, int step, std::vector<float>& x, std::vector<float>& y)
{
    x.clear();
    y.clear();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            x.push_back(static_cast<float>(c * step));
            y.push_back(static_cast<float>(r * step));
        }
}

} // namespace

TEST(ZELKOStabilize, IdentityMapsReproduceTheSource)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    // 61 columns span 60 x 32 = 1920 pixels, exactly the width. The height of 1080 is no multiple
    // of 32, so 35 rows reach 8 pixels past it.
    const int W = 1920, H = 1080, step = 32, cols = 61, rows = 35;
    std::vector<float> mx, my;
    identityMaps(cols, rows, step, mx, my);
    const VertexMesh m = ZELKOStabilizeEngine::makeWarpMesh(mx, my, cols, rows, step);
    // 61 x 35 nodes are 2135, with five floats each; the 60 x 34 cells between them give 2040 x 6
    // = 12240 indices.
    ASSERT_EQ(m.vertices.size(), 2135u * 5);
    EXPECT_EQ(m.indices.size(), 12240u);
    // The vertical span is the grid's 34 x 32 = 1088 pixels.
    EXPECT_FLOAT_EQ(m.vertices[(34 * cols + 60) * 5 + 4], 1.f);
    // Offset 3 is the horizontal texture coordinate. Node 30 of row 17 points at pixel 960, which
    // is half the width.
    EXPECT_FLOAT_EQ(m.vertices[(17 * cols + 30) * 5 + 3], 960.f / 1920.f);
    ZELKOStabilizeEngine engine("ZELKOStabilizeEngine");
    ASSERT_TRUE(engine.initGeometry(mx, my, cols, rows, step));
    const cv::Mat source = picture(W, H);
    Texture src = upload(source);
    FrameBuffer fb = target(W, H);
    ASSERT_TRUE(engine.drawGeometry(src, fb));
    cv::Mat diff;
    cv::absdiff(fb.getData(), source, diff);
    double maxDiff = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 2);
    // Through a vertically flipped texture matrix every lookup is flipped.
    src.textureMatrix = Texture().textureMatrix;
    src.textureMatrix(1, 1) = -1;
    src.textureMatrix(1, 3) = 1;
    FrameBuffer flipped = target(W, H);
    ASSERT_TRUE(engine.drawGeometry(src, flipped));
    cv::Mat expected;
    cv::flip(source, expected, 0);
    EXPECT_GT(psnr(flipped.getData(), expected), 45);
}

TEST(ZELKOStabilize, ShiftedMapsMoveThePicture)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    const int W = 640, H = 320, step = 32, cols = 21, rows = 11;
    std::vector<float> mx, my;
    identityMaps(cols, rows, step, mx, my);
    for (float& v : mx)
        v += 16; // every node shows the source 16 pixels to its right
    ZELKOStabilizeEngine engine("ZELKOStabilizeEngine");
    ASSERT_TRUE(engine.initGeometry(mx, my, cols, rows, step));
    const cv::Mat source = picture(W, H);
    FrameBuffer fb = target(W, H);
    ASSERT_TRUE(engine.drawGeometry(upload(source), fb));
    const cv::Mat out = fb.getData();
    // Output column x shows source column x + 16, so columns 0 to 619 are compared with 16 to 635.
    // From column 624 on the lookup would leave the source, so the right edge is left out.
    EXPECT_GT(psnr(out.colRange(0, W - 20), source.colRange(16, W - 4)), 45);
}

TEST(ZELKOStabilize, RefusedMapsKeepThePreviousMesh)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    LoggerCapture log;
    ZELKOStabilizeEngine engine("ZELKOStabilizeEngine");
    EXPECT_FALSE(engine.drawGeometry(upload(picture(64, 32)), target(64, 32)));
    std::vector<float> mx, my;
    identityMaps(5, 3, 16, mx, my);
    ASSERT_TRUE(engine.initGeometry(mx, my, 5, 3, 16));
    const unsigned program = engine.program().programId();
    // A copy and not a reference, otherwise the comparisons below would compare the engine's mesh
    // with itself.
    const VertexMesh before = engine.mesh();
    struct Case {
        size_t xs, ys;
        int cols, rows, step;
    } cases[] = { { 14, 15, 5, 3, 16 }, { 15, 14, 5, 3, 16 }, { 15, 15, 1, 15, 16 }, { 15, 15, 15, 1, 16 },
        { 15, 15, 5, 3, 0 }, { 0, 0, 0, 0, 16 } };
    for (const Case& c : cases) {
        std::vector<float> x(mx.begin(), mx.begin() + static_cast<long>(c.xs)),
            y(my.begin(), my.begin() + static_cast<long>(c.ys));
        EXPECT_FALSE(engine.initGeometry(x, y, c.cols, c.rows, c.step)) << c.xs << " " << c.cols << " " << c.step;
        EXPECT_EQ(engine.mesh().vertices, before.vertices);
        EXPECT_EQ(engine.mesh().indices, before.indices);
    }
    EXPECT_TRUE(loggedError(log, "the previous mesh stays"));
    // The program is built once, not at every call.
    identityMaps(9, 5, 8, mx, my);
    // A grid of another shape, so the 8 x 4 cells counted below show that the mesh was replaced
    // while the program stayed the same.
    ASSERT_TRUE(engine.initGeometry(mx, my, 9, 5, 8));
    EXPECT_EQ(engine.program().programId(), program);
    EXPECT_EQ(engine.mesh().indices.size(), 8u * 4 * 6);
}
