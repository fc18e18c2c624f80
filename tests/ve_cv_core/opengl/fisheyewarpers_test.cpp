// The single and stereo fisheye warpers and the stereo edit view against
// ground truth: lenses rendered from a known picture and warped back, texture
// coordinates read back through coordinate textures, the rolling-shutter band
// blend and the border-parallax table in closed form.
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
#include "ve_cv_core/opengl/singlefisheyewarper.h"
#include "ve_cv_core/opengl/stereofisheyewarper.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/opengl/studiozelkoeditengine.h"

using namespace velmor;
using namespace retest;

namespace {

constexpr int kPanoW = 1024, kPanoH = 512;

const vetest::FisheyePair& pair()
{
    static const vetest::FisheyePair p = vetest::renderFisheyePair(picture(kPanoW, kPanoH));
    return p;
}

// The angle in degrees between a 360 x 180 equirectangular pixel's ray and the
// lens axis of camera R.
double offAxis(const cv::Matx33d& R, int x, int y, int w, int h)
{
    const double lon = ((x + 0.5) / w * 2 - 1) * M_PI, polar = (y + 0.5) / h * M_PI;
    const cv::Vec3d q
        = R * cv::Vec3d(std::sin(polar) * std::sin(lon), -std::cos(polar), std::sin(polar) * std::cos(lon));
    return std::atan2(std::hypot(q[0], q[1]), q[2]) / kDeg;
}

StitchParams equiRecord(const opencv::Rig& rig, int w, int h)
{
    StitchParams p;
    p.rig = rig;
    p.output.projection = 2;
    p.output.dst_width = w;
    p.output.dst_height = h;
    return p;
}

// An ideal 200-degree f-theta lens looking along +z: no distortion, centred.
opencv::Camera idealLens(int size)
{
    opencv::Camera c;
    c.width = size;
    c.height = size;
    c.fov = 200;
    const double f = 0.47 * size / (100 * kDeg);
    c.set_KD(cv::Matx33d(f, 0, size / 2.0, 0, f, size / 2.0, 0, 0, 1), cv::Vec4d::all(0), cv::Vec4d::all(0));
    c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    return c;
}

} // namespace

// ---------------------------------------------------------------------------

TEST(SingleFisheyeWarper, LensWarpsBackToThePictureAndIsBlackBeyondItsField)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    SingleFisheyeWarper warper("single");
    ASSERT_TRUE(warper.initGeometry(kPanoW, kPanoH, 960, 0));
    for (int lens : { 0, 1 }) {
        SCOPED_TRACE(lens);
        FrameBuffer fb = target(kPanoW, kPanoH);
        ASSERT_TRUE(warper.drawGeometry(upload(pair().lenses[lens]), fb, equiRecord(pair().rig, kPanoW, kPanoH), lens));
        const cv::Mat out = fb.getData();
        cv::Mat near(kPanoH, kPanoW, CV_8U, cv::Scalar(0));
        int notBlack = 0, outside = 0;
        for (int y = 0; y < kPanoH; ++y)
            for (int x = 0; x < kPanoW; ++x) {
                const double a = offAxis(pair().rig.cams[lens].R, x, y, kPanoW, kPanoH);
                // Well inside the lens circle, where the lens image keeps the
                // picture's fine stripes without aliasing.
                if (a < 80)
                    near.at<uchar>(y, x) = 1;
                if (a > 100.5) {
                    ++outside;
                    notBlack += out.at<cv::Vec4b>(y, x) != cv::Vec4b(0, 0, 0, 255);
                }
            }
        EXPECT_GT(outside, 1000);
        EXPECT_EQ(notBlack, 0);
        EXPECT_GT(measured("single lens warped back, PSNR", psnr(out, picture(kPanoW, kPanoH), near)), 36);
    }
}

TEST(SingleFisheyeWarper, RollingShutterRowsTurnEachSensorRowBackToTheFrameCentre)
{
    // Each lens of a camera turning while it is read out (top row of the
    // stored image first), warped with the rows the rolling-shutter solve
    // gives, R(c)^T R(b) per band: every row is turned back to where the
    // readout's middle looked. The rows turned the other way, or none, leave
    // the shutter's wobble in.
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    vetest::FisheyePairOptions o;
    o.readoutTurn = vetest::readoutSweepTurn();
    const vetest::FisheyePair shuttered = vetest::renderFisheyePair(picture(kPanoW, kPanoH), o);
    const cv::Mat truth = vetest::turnEquirectangular(picture(kPanoW, kPanoH), vetest::readoutSweep(39.5));
    SingleFisheyeWarper warper("single");
    ASSERT_TRUE(warper.initGeometry(kPanoW, kPanoH, 960, 0));
    const auto cases = vetest::readoutSweepCases(36.0);
    for (int lens : { 0, 1 }) {
        cv::Mat near(kPanoH, kPanoW, CV_8U, cv::Scalar(0));
        for (int y = 0; y < kPanoH; ++y)
            for (int x = 0; x < kPanoW; ++x)
                near.at<uchar>(y, x) = offAxis(shuttered.rig.cams[lens].R, x, y, kPanoW, kPanoH) < 75 ? 1 : 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", lens " + std::to_string(lens));
            StitchParams p = equiRecord(shuttered.rig, kPanoW, kPanoH);
            p.use_rolling_shutter = c.correct;
            p.rs_matrices = rollingShutterTable(vetest::readoutSweepRows(c.inverse));
            FrameBuffer fb = target(kPanoW, kPanoH);
            ASSERT_TRUE(warper.drawGeometry(upload(shuttered.lenses[lens]), fb, p, lens));
            const double quality = measured(c.name, psnr(fb.getData(), truth, near));
            EXPECT_GE(quality, c.atLeast);
            EXPECT_LT(quality, c.below);
        }
    }
}

TEST(SingleFisheyeWarper, RollingShutterBlendsTheTwoBandsOfARow)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    // An ideal lens read through a coordinate texture: the output holds the
    // lens position each pixel sampled. All bands are the identity but band
    // 13, a turn about the lens axis, so a row at band b between 12 and 13
    // samples through (1 - f) I + f Rz, f = b - 12.
    const int size = 400, w = 400, h = 200;
    opencv::Camera lens = idealLens(size);
    opencv::Rig rig;
    rig.cams.push_back(lens);
    rig.num_cams = 1;
    StitchParams p = equiRecord(rig, w, h);
    p.output.equi_h_fov = cv::Vec2f(-90, 90);
    SingleFisheyeWarper warper("single");
    ASSERT_TRUE(warper.initGeometry(w, h, 960, 0));
    Texture coords = coordinateTexture(size, size, 0);
    FrameBuffer plain = target(w, h, true);
    ASSERT_TRUE(warper.drawGeometry(coords, plain, p, 0));
    const cv::Matx33d Rz = rotZ(6);
    p.use_rolling_shutter = true;
    p.rs_matrices.clear();
    for (int b = 0; b < StitchParams::kRollingShutterBands; ++b) {
        const cv::Matx33d M = b == 13 ? Rz : cv::Matx33d::eye();
        for (int i = 0; i < 9; ++i)
            p.rs_matrices.push_back(static_cast<float>(M.val[i]));
    }
    FrameBuffer rolled = target(w, h, true);
    ASSERT_TRUE(warper.drawGeometry(coords, rolled, p, 0));
    const cv::Mat a = plain.getData(), b = rolled.getData();
    const double f = lens.fx;
    int checked = 0, moved = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec4f before = a.at<cv::Vec4f>(y, x), after = b.at<cv::Vec4f>(y, x);
            const double px = before[2] * size - size / 2.0, py = before[1] * size - size / 2.0;
            const double band = (py + size / 2.0) * 80 / size;
            if (band < 11.5 || band > 14.5)
                continue;
            // The ray of the first projection, turned by the blended band matrix.
            const double rho = std::hypot(px, py), theta = rho / f;
            const cv::Vec3d q(std::sin(theta) * px / rho, std::sin(theta) * py / rho, std::cos(theta));
            const double fr = band - std::floor(band);
            const cv::Matx33d lo = std::floor(band) == 13 ? Rz : cv::Matx33d::eye();
            const cv::Matx33d hi = std::ceil(band) == 13 ? Rz : cv::Matx33d::eye();
            const cv::Vec3d t = ((1 - fr) * lo + fr * hi) * q;
            const double th = std::atan2(std::hypot(t[0], t[1]), t[2]), r = f * th / std::hypot(t[0], t[1]);
            const double ex = size / 2.0 + r * t[0], ey = size / 2.0 + r * t[1];
            EXPECT_NEAR(after[2] * size, ex, 0.05) << x << "," << y << " band " << band;
            EXPECT_NEAR(after[1] * size, ey, 0.05) << x << "," << y << " band " << band;
            moved += std::hypot(after[2] * size - before[2] * size, after[1] * size - before[1] * size) > 1;
            ++checked;
        }
    EXPECT_GT(checked, 100);
    EXPECT_GT(moved, checked / 3);
    // Switched off, the table changes nothing.
    p.use_rolling_shutter = false;
    FrameBuffer off = target(w, h, true);
    ASSERT_TRUE(warper.drawGeometry(coords, off, p, 0));
    EXPECT_EQ(cv::norm(off.getData(), a, cv::NORM_INF), 0);
}

TEST(SingleFisheyeWarper, FlipsMipLevelsAndRefusals)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    LoggerCapture log;
    SingleFisheyeWarper warper("single");
    StitchParams p = equiRecord(pair().rig, 256, 128);
    Texture lens = upload(pair().lenses[0]);
    EXPECT_FALSE(warper.drawGeometry(lens, target(256, 128), p, 0));
    EXPECT_FALSE(warper.initGeometry(256, 128, 960, 2));
    EXPECT_TRUE(loggedError(log, "external images"));
    ASSERT_TRUE(warper.initGeometry(256, 128, 960, 0));
    EXPECT_FALSE(warper.drawGeometry(lens, target(256, 128), p, 2));
    StitchParams noLens = p; // a rig that came empty
    noLens.rig.cams.clear();
    EXPECT_FALSE(warper.drawGeometry(lens, target(256, 128), noLens, 0));
    EXPECT_FALSE(warper.drawGeometry(lens, FrameBuffer(), p, 0));
    Texture rect;
    ASSERT_TRUE(
        rect.init(GL_TEXTURE_RECTANGLE, 8, 8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_FALSE(warper.drawGeometry(rect, target(256, 128), p, 0));
    // input y flip mirrors the output top to bottom.
    FrameBuffer straight = target(256, 128), mirrored = target(256, 128);
    ASSERT_TRUE(warper.drawGeometry(lens, straight, p, 0));
    p.y_flip = true;
    ASSERT_TRUE(warper.drawGeometry(lens, mirrored, p, 0));
    cv::Mat flipped;
    cv::flip(straight.getData(), flipped, 0);
    EXPECT_GT(psnr(mirrored.getData(), flipped), 45);
    // A trilinear lens texture is read at level 0 and keeps levels 0..4 after.
    Texture mip = upload(pair().lenses[0], GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR);
    p.y_flip = false;
    FrameBuffer fromMip = target(256, 128);
    ASSERT_TRUE(warper.drawGeometry(mip, fromMip, p, 0));
    EXPECT_GT(psnr(fromMip.getData(), straight.getData()), 45);
    mip.bind();
    GLint maxLevel = -1, baseLevel = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
    EXPECT_EQ(maxLevel, 4);
    EXPECT_EQ(baseLevel, 0);
    // The draw reloads the lens from the record, whatever was prepared.
    warper.prepareParameters(pair().rig.cams[1]);
    FrameBuffer again = target(256, 128);
    ASSERT_TRUE(warper.drawGeometry(lens, again, p, 0));
    EXPECT_EQ(cv::norm(again.getData(), straight.getData(), cv::NORM_INF), 0);
    EXPECT_EQ(warper.src_width_, pair().rig.cams[0].width);
}

// ---------------------------------------------------------------------------

TEST(StereoFisheyeWarper, BorderParallaxTable)
{
    const auto t = StereoFisheyeWarper::borderParallaxTable(1.f, 3.0, -3.0);
    EXPECT_EQ(t[0], 0.f);
    EXPECT_NEAR(t[45], 1.005, 0.001);
    EXPECT_NEAR(t[90], 2 * std::atan(0.03) / kDeg, 0.001);
    EXPECT_NEAR(t[90], 3.437, 0.001);
    for (int i = 1; i <= 90; ++i)
        EXPECT_GT(t[i], t[i - 1]) << i;
    // A longer distance gives a smaller correction.
    EXPECT_LT(StereoFisheyeWarper::borderParallaxTable(2.f, 3.0, -3.0)[90], t[90]);
}

TEST(StereoFisheyeWarper, BorderMasks)
{
    const cv::Mat left = StereoFisheyeWarper::borderMask(true), right = StereoFisheyeWarper::borderMask(false);
    ASSERT_EQ(left.size(), cv::Size(960, 960));
    ASSERT_EQ(left.type(), CV_8UC1);
    // Half an ellipse 65 pixels deep at the inner edge, rising by 10 a step.
    EXPECT_EQ(left.at<uchar>(480, 959), 255);
    EXPECT_EQ(left.at<uchar>(480, 880), 0);
    EXPECT_EQ(left.at<uchar>(100, 959), 0);
    EXPECT_EQ(right.at<uchar>(480, 0), 255);
    EXPECT_EQ(right.at<uchar>(480, 80), 0);
    for (int x = 896; x < 910; ++x)
        EXPECT_EQ(left.at<uchar>(480, x + 1) - left.at<uchar>(480, x), 10) << x;
    cv::Mat mirrored;
    cv::flip(right, mirrored, 1);
    EXPECT_LE(cv::norm(mirrored, left, cv::NORM_L1) / (960.0 * 960.0), 0.5);
}

namespace {

// A stereo rig of two lenses both looking along +z, 6 units apart: lens 0 is
// lens 0 of the fisheye pair, lens 1 the same lens at half the image size.
// Lens 1's image is the picture with red and blue swapped, so every output
// pixel tells which lens it came from.
struct StereoRig {
    opencv::Rig rig;
    cv::Mat lens0, lens1;
    cv::Mat truth0, truth1; // what each lens shows of the -90..90 half of the picture
};

const StereoRig& stereoRig()
{
    static const StereoRig s = [] {
        StereoRig r;
        opencv::Camera c0 = pair().rig.cams[0];
        c0.set_RT(c0.R, cv::Vec3d(3, 0, 0));
        opencv::Camera c1 = c0;
        c1.width /= 2;
        c1.height /= 2;
        c1.set_KD(cv::Matx33d(c0.fx / 2, 0, c0.cx / 2, 0, c0.fy / 2, c0.cy / 2, 0, 0, 1), c0.D, c0.Dinv);
        c1.set_RT(c0.R, cv::Vec3d(-3, 0, 0));
        r.rig.cams = { c0, c1 };
        r.rig.num_cams = 2;
        r.lens0 = pair().lenses[0];
        cv::Mat swapped;
        cv::cvtColor(pair().lenses[0], swapped, cv::COLOR_BGRA2RGBA);
        cv::resize(swapped, r.lens1, cv::Size(c1.width, c1.height), 0, 0, cv::INTER_AREA);
        r.truth0 = picture(kPanoW, kPanoH).colRange(kPanoW / 4, 3 * kPanoW / 4).clone();
        cv::cvtColor(r.truth0, r.truth1, cv::COLOR_BGRA2RGBA);
        return r;
    }();
    return s;
}

StitchParams stereoRecord(int subMode)
{
    StitchParams p = equiRecord(stereoRig().rig, kPanoW, kPanoH);
    p.output.equi_h_fov = cv::Vec2f(-90, 90);
    p.sub_mode = subMode;
    return p;
}

cv::Mat drawStereo(const StitchParams& p, int w = kPanoW, int h = kPanoH)
{
    StereoFisheyeWarper warper("StereoFisheyeWarper");
    EXPECT_TRUE(warper.initGeometry(w, h, 1025));
    FrameBuffer fb = target(w, h);
    EXPECT_TRUE(warper.drawGeometry(upload(stereoRig().lens0), upload(stereoRig().lens1), fb, p));
    return fb.getData();
}

cv::Mat band(int w, int h)
{
    cv::Mat b(h, w, CV_8U, cv::Scalar(0));
    b(cv::Rect(4, h / 10, w - 8, h - h / 5)) = 1;
    return b;
}

} // namespace

TEST(StereoFisheyeWarper, LayoutsAgainstThePicture)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    const StereoRig& s = stereoRig();
    // Each view of the side-by-side frame: 512 x 512 pixels for 180 x 180
    // degrees, the picture's own scale.
    const int half = kPanoW / 2;
    const cv::Mat& t0 = s.truth0;
    const cv::Mat& t1 = s.truth1;
    // Side by side: the left lens in the left half, the right lens (its own,
    // smaller image) in the right half.
    const cv::Mat sbs = drawStereo(stereoRecord(2));
    EXPECT_GT(measured("stereo left half PSNR", psnr(sbs.colRange(0, half), t0, band(half, kPanoH))), 34);
    EXPECT_GT(measured("stereo right half PSNR", psnr(sbs.colRange(half, 2 * half), t1, band(half, kPanoH))), 28);
    // One lens over the whole frame.
    cv::Mat w0, w1;
    cv::resize(t0, w0, cv::Size(2 * half, kPanoH), 0, 0, cv::INTER_LINEAR);
    cv::resize(t1, w1, cv::Size(2 * half, kPanoH), 0, 0, cv::INTER_LINEAR);
    EXPECT_GT(
        measured("stereo left lens alone PSNR", psnr(drawStereo(stereoRecord(0)), w0, band(2 * half, kPanoH))), 28);
    EXPECT_GT(
        measured("stereo right lens alone PSNR", psnr(drawStereo(stereoRecord(1)), w1, band(2 * half, kPanoH))), 26);
    // Blended: half and half in both halves.
    cv::Mat avg;
    cv::addWeighted(t0, 0.5, t1, 0.5, 0, avg);
    const cv::Mat blended = drawStereo(stereoRecord(3));
    EXPECT_GT(psnr(blended.colRange(0, half), avg, band(half, kPanoH)), 28);
    EXPECT_GT(psnr(blended.colRange(half, 2 * half), avg, band(half, kPanoH)), 28);
    // Upside down: the whole frame turned by 180 degrees, the right lens on the left.
    StitchParams turned = stereoRecord(2);
    turned.upside_down = true;
    cv::Mat expected;
    cv::flip(sbs, expected, -1);
    EXPECT_GT(psnr(drawStereo(turned), expected), 45);
}

TEST(StereoFisheyeWarper, RollingShutterRowsTurnEachSensorRowBackToTheFrameCentre)
{
    // Both eyes of a stereo camera turning while they are read out, top row
    // of each stored image first; the right eye's image is stored upside
    // down, so its readout starts at the bottom of its view. Warped side by
    // side with the rows the rolling-shutter solve gives, R(c)^T R(b) per
    // band, each eye is turned back row by row to where the readout's middle
    // looked. The rows turned the other way, or none, leave the shutter's
    // wobble in.
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    opencv::Rig rig = vetest::vr180Rig(640);
    rig.cams[1].lens_flip = opencv::Camera::AROUND_X;
    const cv::Mat& pano = picture(kPanoW, kPanoH);
    const auto readOut = [&](int eye) {
        return upload(vetest::samplePicture(
            pano, vetest::turnRowsByReadout(vetest::lensRays(rig.cams[eye]), vetest::readoutSweepTurn())));
    };
    const Texture lenses[2] = { readOut(0), readOut(1) };
    // Each half of the frame shows longitudes -90 .. 90 of the picture as
    // the middle of the readout saw it; compared well inside each eye's field.
    const int half = kPanoW / 2;
    const cv::Mat truth
        = vetest::turnEquirectangular(pano, vetest::readoutSweep(39.5)).colRange(kPanoW / 4, 3 * kPanoW / 4);
    cv::Mat near[2];
    for (int eye : { 0, 1 }) {
        near[eye] = cv::Mat(kPanoH, half, CV_8U, cv::Scalar(0));
        for (int y = 0; y < kPanoH; ++y)
            for (int x = 0; x < half; ++x)
                near[eye].at<uchar>(y, x) = offAxis(rig.cams[eye].R, x + kPanoW / 4, y, kPanoW, kPanoH) < 75 ? 1 : 0;
    }
    StereoFisheyeWarper warper("StereoFisheyeWarper");
    ASSERT_TRUE(warper.initGeometry(kPanoW, kPanoH, 1025));
    const auto cases = vetest::readoutSweepCases(36.0);
    for (const auto& c : cases) {
        StitchParams p = equiRecord(rig, kPanoW, kPanoH);
        p.output.equi_h_fov = cv::Vec2f(-90, 90);
        p.sub_mode = 2;
        p.use_rolling_shutter = c.correct;
        p.rs_matrices = rollingShutterTable(vetest::readoutSweepRows(c.inverse));
        FrameBuffer fb = target(kPanoW, kPanoH);
        ASSERT_TRUE(warper.drawGeometry(lenses[0], lenses[1], fb, p));
        const cv::Mat out = fb.getData();
        for (int eye : { 0, 1 }) {
            SCOPED_TRACE(std::string(c.name) + ", eye " + std::to_string(eye));
            const double quality = measured(std::string(c.name) + ", eye " + std::to_string(eye),
                psnr(out.colRange(eye * half, (eye + 1) * half), truth, near[eye]));
            EXPECT_GE(quality, c.atLeast);
            EXPECT_LT(quality, c.below);
        }
    }
}

TEST(StereoFisheyeWarper, MasksGainsParallaxAndTheOutsideTest)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    const int half = kPanoW / 2;
    const StereoRig& s = stereoRig();
    const cv::Mat plain = drawStereo(stereoRecord(2));
    // Masks on: the left view takes lens 1 at its right edge, the right view
    // lens 0 at its left edge (the lenses differ in red and blue); away from
    // the masks nothing changes.
    StitchParams masked = stereoRecord(2);
    masked.use_border_mask = true;
    const cv::Mat m = drawStereo(masked);
    const int y = kPanoH / 2;
    const cv::Rect leftEdge(half - 6, y - 20, 5, 40), rightEdge(half + 1, y - 20, 5, 40);
    const cv::Rect leftTruth(half - 6, y - 20, 5, 40), rightTruth(1, y - 20, 5, 40);
    EXPECT_GT(psnr(m(leftEdge), s.truth1(leftTruth)), 26);
    EXPECT_GT(psnr(m(leftEdge), s.truth1(leftTruth)), psnr(m(leftEdge), s.truth0(leftTruth)) + 3);
    EXPECT_GT(psnr(m(rightEdge), s.truth0(rightTruth)), 26);
    EXPECT_GT(psnr(m(rightEdge), s.truth0(rightTruth)), psnr(m(rightEdge), s.truth1(rightTruth)) + 3);
    EXPECT_GT(psnr(plain(leftEdge), s.truth0(leftTruth)), psnr(plain(leftEdge), s.truth1(leftTruth)) + 3);
    EXPECT_EQ(cv::norm(m.colRange(20, half - 80), plain.colRange(20, half - 80), cv::NORM_INF), 0);
    EXPECT_EQ(
        cv::norm(m.colRange(half + 80, 2 * half - 20), plain.colRange(half + 80, 2 * half - 20), cv::NORM_INF), 0);
    // In planar output the masks are ignored.
    StitchParams planar = stereoRecord(2);
    planar.output.projection = 1;
    planar.output.ratio = 1.f;
    StitchParams planarMasked = planar;
    planarMasked.use_border_mask = true;
    EXPECT_EQ(cv::norm(drawStereo(planar), drawStereo(planarMasked), cv::NORM_INF), 0);
    // Lens colour: exposure 2, red gain 0.5 and blue gain 1.5 divide lens 0 by (1, 2, 3).
    StitchParams gained = stereoRecord(0);
    LensColor c0;
    c0.expo = 2;
    c0.rb_gain = { { 0.5, 1.5 } };
    gained.lens_colors = { c0, LensColor() };
    const cv::Mat g = drawStereo(gained), u = drawStereo(stereoRecord(0));
    const cv::Vec4b gp = g.at<cv::Vec4b>(y, half), up = u.at<cv::Vec4b>(y, half);
    EXPECT_NEAR(gp[2], up[2], 1);
    EXPECT_NEAR(gp[1], up[1] / 2.0, 1);
    EXPECT_NEAR(gp[0], up[0] / 3.0, 1);
    gained.lens_color_on = 0;
    EXPECT_EQ(cv::norm(drawStereo(gained), u, cv::NORM_INF), 0);
    // Parallax: 1 unit shifts the halves by 5 degrees in opposite directions
    // (10 pixels at 2 pixels a degree).
    StitchParams shifted = stereoRecord(2);
    shifted.parallax_param = 1;
    const int sw = 720, sh = 360, sHalf = 360, px = 10;
    const cv::Mat small = drawStereo(stereoRecord(2), sw, sh), moved = drawStereo(shifted, sw, sh);
    EXPECT_GT(
        psnr(moved.colRange(px + 8, sHalf - 8), small.colRange(8, sHalf - 8 - px), band(sHalf - 16 - px, sh)), 40);
    EXPECT_GT(psnr(moved.colRange(sHalf + 8, 2 * sHalf - 8 - px), small.colRange(sHalf + 8 + px, 2 * sHalf - 8),
                  band(sHalf - 16 - px, sh)),
        40);
    // Beyond half of lens 0's field from the output's axis: opaque black.
    StitchParams wide = stereoRecord(0);
    wide.output.equi_h_fov = cv::Vec2f(-180, 180);
    const cv::Mat all = drawStereo(wide, kPanoW, kPanoH);
    EXPECT_EQ(all.at<cv::Vec4b>(kPanoH / 2, 5), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(all.at<cv::Vec4b>(kPanoH / 2, kPanoW - 5), cv::Vec4b(0, 0, 0, 255));
    EXPECT_NE(all.at<cv::Vec4b>(kPanoH / 2, kPanoW / 2), cv::Vec4b(0, 0, 0, 255));
}

TEST(StereoFisheyeWarper, TableIsRebuiltOnlyWhenTheDistanceMoves)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    StereoFisheyeWarper warper("StereoFisheyeWarper");
    ASSERT_TRUE(warper.initGeometry(64, 32, 1025));
    Texture l0 = upload(stereoRig().lens0), l1 = upload(stereoRig().lens1);
    FrameBuffer fb = target(64, 32);
    struct Step {
        float distance, kept;
    } steps[] = { { -1.f, -1.f }, { 2.f, 2.f }, { 2.005f, 2.f }, { 2.02f, 2.02f }, { 1.f, 1.f } };
    for (const Step& s : steps) {
        StitchParams p = stereoRecord(2);
        p.border_parallax_distance = s.distance;
        ASSERT_TRUE(warper.drawGeometry(l0, l1, fb, p));
        EXPECT_FLOAT_EQ(warper.tableDistance(), s.kept) << s.distance;
    }
    const auto expected
        = StereoFisheyeWarper::borderParallaxTable(1.f, stereoRig().rig.cams[0].C[0], stereoRig().rig.cams[1].C[0]);
    EXPECT_EQ(warper.table(), expected);
    // With a distance the border columns are drawn from turned lenses.
    StitchParams off = stereoRecord(2), on = stereoRecord(2);
    on.border_parallax_distance = 0.5f;
    EXPECT_GT(cv::norm(drawStereo(off), drawStereo(on), cv::NORM_INF), 0);
    // Rolling shutter: identity bands change nothing, turned bands move both
    // lenses, and a table short of 80 matrices leaves the correction off.
    const auto bands = [](const cv::Matx33d& M, int count) {
        std::vector<float> v;
        for (int b = 0; b < count; ++b)
            for (int i = 0; i < 9; ++i)
                v.push_back(static_cast<float>(M.val[i]));
        return v;
    };
    const struct {
        cv::Matx33d M;
        int count;
        bool changes;
    } shutters[] = { { cv::Matx33d::eye(), 80, false }, { rotZ(3), 80, true }, { rotZ(3), 79, false } };
    const cv::Mat unrolled = drawStereo(off);
    for (const auto& rs : shutters) {
        StitchParams p = stereoRecord(2);
        p.use_rolling_shutter = true;
        p.rs_matrices = bands(rs.M, rs.count);
        EXPECT_EQ(cv::norm(drawStereo(p), unrolled, cv::NORM_INF) > 0, rs.changes) << rs.count;
    }
    // Refusals.
    StitchParams oneLens = stereoRecord(2);
    oneLens.rig.cams.resize(1);
    EXPECT_FALSE(warper.drawGeometry(l0, l1, fb, oneLens));
    oneLens.rig.cams.clear();
    EXPECT_FALSE(warper.drawGeometry(l0, l1, fb, oneLens));
    EXPECT_FALSE(warper.drawGeometry(l0, l1, FrameBuffer(), stereoRecord(2)));
    StereoFisheyeWarper early("early");
    EXPECT_FALSE(early.drawGeometry(l0, l1, fb, stereoRecord(2)));
}

// ---------------------------------------------------------------------------

namespace {

struct EditCase {
    int mode;
    float P, L, E;
    // Output x from xa to xb shows eye `eye` from ea to eb of its width, and
    // output y from ya to yb its rows from fa to fb.
    float xa, xb;
    int eye;
    float ea, eb;
    float ya, yb, fa, fb;
};

} // namespace

TEST(StudioZELKOEditEngine, ModesFrameTheEyes)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    StudioZELKOEditEngine engine("edit");
    ASSERT_TRUE(engine.initGeometry());
    const int w = 400, h = 200;
    Texture first = coordinateTexture(200, 100, 0.f), second = coordinateTexture(200, 100, 1.f);
    const EditCase cases[] = {
        { 0, 0.f, 0.f, 0.5f, 0.f, 0.5f, 0, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f },
        { 0, 0.f, 0.f, 0.5f, 0.5f, 1.f, 1, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f },
        { 0, 0.2f, 0.f, 0.5f, 0.f, 0.5f, 0, 0.2f, 1.f, 0.f, 1.f, 0.1f, 0.9f },
        { 0, 0.2f, 0.f, 0.5f, 0.5f, 1.f, 1, 0.f, 0.8f, 0.f, 1.f, 0.1f, 0.9f },
        { 0, -0.2f, 0.f, 0.5f, 0.f, 0.5f, 0, 0.f, 0.8f, 0.f, 1.f, 0.1f, 0.9f },
        { 0, -0.2f, 0.f, 0.5f, 0.5f, 1.f, 1, 0.2f, 1.f, 0.f, 1.f, 0.1f, 0.9f },
        { 1, 0.f, 0.f, 0.5f, 0.f, 1.f, 0, 0.f, 1.f, 0.f, 0.5f, 0.f, 1.f },
        { 1, 0.f, 0.f, 0.5f, 0.f, 1.f, 1, 0.f, 1.f, 0.5f, 1.f, 0.f, 1.f },
        { 2, 0.3f, 0.4f, 0.5f, 0.f, 1.f, 1, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f },
        { 9, 0.3f, 0.4f, 0.5f, 0.f, 1.f, 1, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f },
        { 3, 0.f, 0.f, 2.f / 3, 0.f, 0.5f, 0, 1.f / 6, 5.f / 6, 0.f, 1.f, 0.f, 1.f },
        { 3, 0.f, 0.f, 2.f / 3, 0.5f, 1.f, 1, 1.f / 6, 5.f / 6, 0.f, 1.f, 0.f, 1.f },
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " P " << c.P << " eye " << c.eye);
        FrameBuffer fb = target(w, h, true);
        ASSERT_TRUE(engine.drawGeometry(first, second, fb, c.mode, c.P, c.L, c.E, false, {}));
        const cv::Mat out = fb.getData();
        int checked = 0;
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 7) {
                const float ox = (x + 0.5f) / w, oy = (y + 0.5f) / h;
                if (ox < c.xa || ox >= c.xb || oy < c.ya || oy >= c.yb)
                    continue;
                const float ex = c.ea + (ox - c.xa) / (c.xb - c.xa) * (c.eb - c.ea);
                const float ey = c.fa + (oy - c.ya) / (c.yb - c.ya) * (c.fb - c.fa);
                if (ex < 0.01f || ex > 0.99f || ey < 0.01f || ey > 0.99f)
                    continue;
                const cv::Vec4f p = out.at<cv::Vec4f>(y, x);
                EXPECT_FLOAT_EQ(p[0], static_cast<float>(c.eye)) << x << "," << y;
                EXPECT_NEAR(p[2], ex, 2e-3) << x << "," << y;
                EXPECT_NEAR(p[1], ey, 2e-3) << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, 100);
    }
    // Mode 5, L 0.5, P 0, E 0.5: both windows are moved right by 0.125 of the
    // eye's width and laid over each other.
    FrameBuffer fb = target(w, h, true);
    ASSERT_TRUE(engine.drawGeometry(first, second, fb, 5, 0.f, 0.5f, 0.5f, false, {}));
    const cv::Mat o = fb.getData();
    for (int x : { 10, 200, 390 }) {
        const cv::Vec4f p = o.at<cv::Vec4f>(h / 2, x);
        EXPECT_FLOAT_EQ(p[0], 0.5f);
        EXPECT_NEAR(p[2], 0.375 + 0.5 * (x + 0.5) / w, 2e-3) << x;
    }
}

TEST(StudioZELKOEditEngine, LensGainsDivideEachEye)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    StudioZELKOEditEngine engine("edit");
    EXPECT_FALSE(engine.drawGeometry(Texture(), Texture(), FrameBuffer(), 0, 0, 0, 0.5f, false, {}));
    ASSERT_TRUE(engine.initGeometry());
    // Eye colours in BGRA: first (b .4, g .6, r .8), second (b .8, g .4, r .2).
    const cv::Mat a(16, 16, CV_8UC4, cv::Scalar(102, 153, 204, 255)), b(16, 16, CV_8UC4, cv::Scalar(204, 102, 51, 255));
    LensColor redTwice, blueTwice;
    redTwice.rb_gain = { { 2.0, 1.0 } };
    blueTwice.rb_gain = { { 1.0, 2.0 } };
    struct Case {
        int mode;
        bool use;
        size_t records;
        cv::Vec4d expected;
    } cases[] = {
        // Overlay: the average of the first eye with red halved and the second with blue halved.
        { 4, true, 2, cv::Vec4d((102 + 102) / 2.0, (153 + 102) / 2.0, (102 + 51) / 2.0, 255) },
        { 5, true, 2, cv::Vec4d((102 + 102) / 2.0, (153 + 102) / 2.0, (102 + 51) / 2.0, 255) },
        { 4, false, 2, cv::Vec4d((102 + 204) / 2.0, (153 + 102) / 2.0, (204 + 51) / 2.0, 255) },
        { 4, true, 1, cv::Vec4d((102 + 204) / 2.0, (153 + 102) / 2.0, (204 + 51) / 2.0, 255) },
        // The second eye alone, with its own gains.
        { 2, true, 2, cv::Vec4d(102, 102, 51, 255) },
    };
    for (const Case& c : cases) {
        std::vector<LensColor> colours = { redTwice, blueTwice };
        colours.resize(c.records);
        FrameBuffer fb = target(32, 16);
        ASSERT_TRUE(engine.drawGeometry(upload(a), upload(b), fb, c.mode, 0, 0, 0.5f, c.use, colours));
        const cv::Vec4b p = fb.getData().at<cv::Vec4b>(8, 16);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(p[k], c.expected[k], 1.5) << "mode " << c.mode << " channel " << k;
    }
}
