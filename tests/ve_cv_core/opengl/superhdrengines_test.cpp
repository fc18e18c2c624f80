// The exposure-fusion passes on Mesa, each against the arithmetic it stands
// for: OpenCV's pyramid steps, the Mertens weights written out per pixel, the
// lens layout of the pre-process, crop, resize and the tone curve; in-place
// draws with a texture barrier and with the scratch copy.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/shaderlibrary.h"
#include "ve_cv_core/opengl/superhdrengines.h"

using velmor::FrameBuffer;
using velmor::SuperHDREngines;
using velmor::Texture;
using Mode = velmor::SuperHDREngines::InPlaceMode;

namespace {

// Nearest filtering and clamping to the edge are part of what the tests rely on: texels come back
// unblended, and reads past the border repeat the outermost texel. The content is undefined until
// a test clears, uploads or draws. Failure is reported with EXPECT because ASSERT cannot be used
// in a function that returns a value.
FrameBuffer makeBuffer(int width, int height, int matType)
{
    unsigned in = 0, format = 0, type = 0;
    velmor::getGLParamsFromMatType(matType, in, format, type, false);
    FrameBuffer fb;
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, width, height, in, format, type, GL_CLAMP_TO_EDGE, GL_NEAREST));
    return fb;
}

FrameBuffer upload(const cv::Mat& m)
{
    FrameBuffer fb = makeBuffer(m.cols, m.rows, m.type());
    EXPECT_TRUE(fb.setData(m));
    return fb;
}

// The generator is seeded by the caller, so a failing image can be reproduced; the upper bound is
// exclusive for float types.
cv::Mat randomImage(int rows, int cols, int type, double lo, double hi, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// The Mertens weight of pixel (x, y), neighbours clamped to the edge.
double mertensWeight(const cv::Mat& img, int x, int y, double wc, double ws, double we)
{
    auto at = [&](int xx, int yy) {
        return img.at<cv::Vec3f>(std::min(std::max(yy, 0), img.rows - 1), std::min(std::max(xx, 0), img.cols - 1));
    };
    // Channel 0 takes the red factor, so images count as RGB here and not in OpenCV's usual BGR
    // order.
    auto grey = [](const cv::Vec3f& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    const cv::Vec3f c = at(x, y);
    // Absolute value of the four-neighbour Laplacian of the grey image. It is 0 on a flat area; a
    // lone pixel of 1 on black gives 4.
    const double contrast
        = std::fabs(grey(at(x, y + 1)) + grey(at(x, y - 1)) + grey(at(x - 1, y)) + grey(at(x + 1, y)) - 4 * grey(c));
    const double m = (c[0] + c[1] + c[2]) / 3.0;
    // Root of the summed squares, without the division by three that a standard deviation would
    // have. Pure red (1, 0, 0) gives about 0.816.
    const double sat = std::sqrt((c[0] - m) * (c[0] - m) + (c[1] - m) * (c[1] - m) + (c[2] - m) * (c[2] - m));
    // A product over the channels, so one badly exposed channel pulls the whole pixel down: a
    // channel at 0.5 contributes 1, a channel at 0 only exp(-3.125), about 0.044.
    double well = 1;
    for (int k = 0; k < 3; ++k)
        well *= std::exp(-(c[k] - 0.5) * (c[k] - 0.5) / 0.08);
    // A measure with exponent 0 must drop out even where it is 0 itself, hence 1 for that pair and
    // 0 for any other exponent. GLSL leaves pow(0, 0) undefined, so the case is spelled out.
    auto p = [](double f, double w) { return f == 0 ? (w == 0 ? 1.0 : 0.0) : std::pow(f, w); };
    // The small constant keeps the weight above zero, so a pixel that scores 0 in all exposures
    // can still be normalised.
    return p(contrast, wc) * p(sat, ws) * p(well, we) + 1e-12;
}

// Each test gets its own context. As a fixture member it outlives the locals of the test body, so
// engines and buffers are destroyed while it still exists; a failed SetUp keeps the body from
// running.
class SuperHdrPassTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

} // namespace

TEST_F(SuperHdrPassTest, EveryPassBuildsAndIsInTheLibrarySelfTest)
{
    int found = 0;
    // rfind with start position 0 matches only at the beginning, which makes it a prefix test. The
    // total has to agree with the number of init calls listed below, so a new pass changes both.
    for (const auto& p : velmor::glsl::libraryPrograms())
        found += p.name.rfind("SuperHDREngines ", 0) == 0;
    EXPECT_EQ(found, 12);
    std::string report;
    EXPECT_TRUE(velmor::glsl::selfTest(&report)) << report;
    SuperHDREngines e("SuperHDREngines_object");
    EXPECT_FALSE(e.isInitialised());
    // All twelve inits run on the same object, so each one after the first also has to cope with
    // the program left by the one before.
    const std::function<bool()> inits[] = { [&] { return e.initPreProcessForFishEye(); },
        [&] { return e.initPreProcessForOneFishEye(); }, [&] { return e.initGammaCorrection(2.4f); },
        [&] { return e.initResizeImage(); }, [&] { return e.initCropImage(3); }, [&] { return e.initGuassianPyr(); },
        [&] { return e.initLaplacianPyr(); }, [&] { return e.initResidualPyr(); },
        [&] { return e.initResidualPyrUp(); }, [&] { return e.initWeightSum(1, 0, 1); },
        [&] { return e.initWeightNorm(1, 0, 1); }, [&] { return e.initToneMappingProcess(2.4f); } };
    for (const auto& init : inits)
        EXPECT_TRUE(init());
    EXPECT_TRUE(e.isInitialised());
}

TEST_F(SuperHdrPassTest, GaussianReductionIsOpenCvPyrDownWithReplicatedBorders)
{
    SuperHDREngines e("SuperHDREngines_object");
    ASSERT_TRUE(e.initGuassianPyr());
    // Odd, even and degenerate sizes. Halving rounds up, so 13 x 9 becomes 7 x 5, and both 2 x 1
    // and 1 x 1 become a single pixel, where nearly all filter taps fall outside the image.
    const cv::Size sizes[] = { { 13, 9 }, { 16, 10 }, { 5, 5 }, { 2, 1 }, { 1, 1 } };
    for (const cv::Size& s : sizes) {
        const cv::Mat img = randomImage(s.height, s.width, CV_32FC3, 0, 1, s.area());
        FrameBuffer in = upload(img);
        FrameBuffer out = makeBuffer((s.width + 1) / 2, (s.height + 1) / 2, CV_32FC3);
        e.drawGuassianPyr(in.texture(), out);
        cv::Mat expected;
        // Replicated borders are the counterpart of the clamped texture; OpenCV's default
        // reflection would differ near the edges.
        cv::pyrDown(img, expected, cv::Size((s.width + 1) / 2, (s.height + 1) / 2), cv::BORDER_REPLICATE);
        EXPECT_LT(cv::norm(out.getData(), expected, cv::NORM_INF), 1e-5) << s;
    }
}

TEST_F(SuperHdrPassTest, LaplacianAndCollapseInPlaceInBothModes)
{
    SuperHDREngines lap("SuperHDREngines_object"), collapse("SuperHDREngines_object");
    ASSERT_TRUE(lap.initLaplacianPyr());
    ASSERT_TRUE(collapse.initResidualPyrUp());
    // Copy mode is tested everywhere, the barrier only where the driver offers it.
    std::vector<Mode> modes { Mode::Copy };
    if (SuperHDREngines::hasTextureBarrier())
        modes.push_back(Mode::Barrier);
    const cv::Mat level = randomImage(11, 17, CV_32FC3, 0, 1, 3);
    // Half of 17 x 11 rounded up, the size that the next pyramid level has.
    const cv::Mat next = randomImage(6, 9, CV_32FC3, 0, 1, 4);
    cv::Mat up;
    cv::pyrUp(next, up, level.size());
    const cv::Mat expected = level - up;
    const cv::Rect inner(2, 2, level.cols - 4, level.rows - 4); // OpenCV reflects at the edge, the pass clamps
    for (Mode mode : modes) {
        lap.setInPlaceMode(mode);
        collapse.setInPlaceMode(mode);
        FrameBuffer levelFb = upload(level);
        FrameBuffer nextFb = upload(next);
        // The level is source and target at once; this is the in-place case that the two modes
        // have to get right.
        lap.drawLaplacianPyr(nextFb.texture(), levelFb.texture(), levelFb);
        const cv::Mat laplacian = levelFb.getData();
        EXPECT_LT(cv::norm(laplacian(inner), expected(inner), cv::NORM_INF), 1e-5) << int(mode);
        // Adds back the same upsampled image that was subtracted, so the original level returns.
        // The border treatment cancels out as well, which is why the whole image is compared here
        // and only the inner part above.
        collapse.drawResidualPyrUp(nextFb.texture(), levelFb.texture(), levelFb);
        EXPECT_LT(cv::norm(levelFb.getData(), level, cv::NORM_INF), 1e-5) << int(mode);
    }
}

TEST_F(SuperHdrPassTest, WeightsFollowTheMertensMeasures)
{
    struct Case {
        const char* what;
        cv::Mat image;
        cv::Vec3f weights;
    };
    // The flat images probe the zero handling: with contrast weighed the result collapses to the
    // tiny constant, with exponent 0 the contrast factor becomes 1 and the other measures decide.
    const Case cases[] = {
        { "random", randomImage(6, 8, CV_32FC3, 0, 1, 7), { 1, 0, 1 } },
        { "random, all measures", randomImage(6, 8, CV_32FC3, 0, 1, 8), { 1, 1, 1 } },
        { "flat: contrast factor 0", cv::Mat(6, 8, CV_32FC3, cv::Scalar(0.2, 0.5, 0.7)), { 1, 1, 1 } },
        { "flat, contrast not weighed", cv::Mat(6, 8, CV_32FC3, cv::Scalar(0.2, 0.5, 0.7)), { 0, 1, 1 } },
        { "grey at 0.5: saturation 0, well exposed", cv::Mat(6, 8, CV_32FC3, cv::Scalar::all(0.5)), { 0, 0, 1 } },
    };
    for (const Case& c : cases) {
        SuperHDREngines sum("SuperHDREngines_object");
        ASSERT_TRUE(sum.initWeightSum(c.weights[0], c.weights[1], c.weights[2]));
        FrameBuffer image = upload(c.image);
        FrameBuffer acc = makeBuffer(c.image.cols, c.image.rows, CV_32FC1);
        // Starting from 0.25 instead of 0 shows that the pass adds to the accumulator and does not
        // overwrite it.
        acc.clearColor(0.25f, 0, 0, 1);
        sum.drawWeightSum(image.texture(), acc.texture(), acc);
        const cv::Mat got = acc.getData();
        for (int y = 0; y < c.image.rows; ++y)
            for (int x = 0; x < c.image.cols; ++x) {
                const double w = mertensWeight(c.image, x, y, c.weights[0], c.weights[1], c.weights[2]);
                // The tolerance has a fixed part for weights near 0 and a relative part for larger
                // ones: 7e-5 at a weight of 0.5.
                EXPECT_NEAR(got.at<float>(y, x), 0.25 + w, 2e-5 + 1e-4 * w) << c.what << " at " << x << "," << y;
            }
    }
}

TEST_F(SuperHdrPassTest, NormalisedWeightsOfABracketSumToOne)
{
    for (Mode mode : { Mode::Copy, Mode::Auto }) {
        SuperHDREngines sum("SuperHDREngines_object"), norm("SuperHDREngines_object");
        sum.setInPlaceMode(mode);
        ASSERT_TRUE(sum.initWeightSum(1, 0, 1));
        ASSERT_TRUE(norm.initWeightNorm(1, 0, 1));
        std::vector<cv::Mat> bracket;
        // The ranges rise with the index, [0, 0.6), [0.1, 0.8) and [0.2, 1.0), like a darker, a
        // middle and a brighter exposure.
        for (int i = 0; i < 3; ++i)
            bracket.push_back(randomImage(9, 7, CV_32FC3, 0.1 * i, 0.6 + 0.2 * i, 20 + i));
        bracket[2](cv::Rect(0, 0, 7, 4)).setTo(cv::Scalar::all(1.0)); // flat and clipped in one exposure
        FrameBuffer acc = makeBuffer(7, 9, CV_32FC1);
        acc.clearColor(0, 0, 0, 1);
        // The sum over all exposures has to be complete before any weight is normalised, so the
        // bracket is walked twice. Only the summing pass draws into a texture it also reads.
        for (const cv::Mat& m : bracket) {
            FrameBuffer fb = upload(m);
            sum.drawWeightSum(fb.texture(), acc.texture(), acc);
        }
        cv::Mat total = cv::Mat::zeros(9, 7, CV_32F);
        for (const cv::Mat& m : bracket) {
            FrameBuffer fb = upload(m);
            FrameBuffer w = makeBuffer(7, 9, CV_32FC1);
            // The accumulator is only read here and the result goes to a separate buffer. Each
            // output is one exposure's share of the sum, so the three shares add up to 1 in each
            // pixel, including those that are flat in one exposure.
            norm.drawWeightNorm(fb.texture(), acc.texture(), w);
            total += w.getData();
        }
        EXPECT_LT(cv::norm(total, cv::Mat::ones(9, 7, CV_32F), cv::NORM_INF), 1e-4) << int(mode);
    }
}

TEST_F(SuperHdrPassTest, AccumulationAndGammaInPlace)
{
    SuperHDREngines acc("SuperHDREngines_object"), gamma("SuperHDREngines_object");
    ASSERT_TRUE(acc.initResidualPyr());
    ASSERT_TRUE(gamma.initGammaCorrection(2.4f));
    // Laplacian values are signed; the float format carries the negative half through upload and
    // draw.
    const cv::Mat lap = randomImage(5, 6, CV_32FC3, -0.5, 0.5, 31);
    const cv::Mat weight = randomImage(5, 6, CV_32FC1, 0, 1, 32);
    const cv::Mat blend = randomImage(5, 6, CV_32FC3, 0, 1, 33);
    for (Mode mode : { Mode::Copy, Mode::Auto }) {
        acc.setInPlaceMode(mode);
        gamma.setInPlaceMode(mode);
        FrameBuffer l = upload(lap), w = upload(weight), b = upload(blend);
        // The blend texture is input and target: the pass adds the weighted Laplacian to what is
        // already there.
        acc.drawResidualPyr(l.texture(), w.texture(), b.texture(), b);
        std::vector<cv::Mat> ch;
        cv::split(lap, ch);
        // Mat::mul needs equal channel counts, so the one-channel weight is applied to each colour
        // plane separately.
        for (cv::Mat& c : ch)
            c = c.mul(weight);
        cv::Mat weighted;
        cv::merge(ch, weighted);
        EXPECT_LT(cv::norm(b.getData(), blend + weighted, cv::NORM_INF), 1e-6) << int(mode);
        FrameBuffer g = upload(blend);
        gamma.drawGammaCorrection(g.texture(), g);
        cv::Mat expected;
        // The engine is given 2.4 and applies its reciprocal as the exponent: 0.5 becomes about
        // 0.749.
        cv::pow(blend, 1 / 2.4, expected);
        EXPECT_LT(cv::norm(g.getData(), expected, cv::NORM_INF), 1e-5) << int(mode);
    }
}

TEST_F(SuperHdrPassTest, PreProcessPlacesLensesInTheirBorderedLayout)
{
    const int T = 12, B = 2;
    cv::Mat lens0(T, T, CV_8UC3), lens1(T, T, CV_8UC3);
    for (int y = 0; y < T; ++y)
        for (int x = 0; x < T; ++x) {
            // Channel 0 encodes the column and channel 1 the row, so a shifted or mirrored lens is
            // noticed; the constant in channel 2 tells the two lenses apart.
            lens0.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(10 * x), uchar(10 * y), 7);
            lens1.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(10 * x), uchar(10 * y), 200);
        }
    Texture t0, t1;
    ASSERT_TRUE(t0.initFromMat(lens0));
    ASSERT_TRUE(t1.initFromMat(lens1));
    SuperHDREngines two("SuperHDREngines_object"), one("SuperHDREngines_object");
    ASSERT_TRUE(two.initPreProcessForFishEye());
    ASSERT_TRUE(one.initPreProcessForOneFishEye());
    const float fill = 0.25f;
    // Circle of radius 5 px about the lens centre (6, 6), as fractions.
    const float cx = 6.0f / T, cy = 6.0f / T, r = 5.0f / T;
    // Compares one lens tile whose corner lies at (ox, oy) in the output: lens pixels inside the
    // circle, the fill outside it.
    auto expectLens = [&](const cv::Mat& out, int ox, int oy, const cv::Mat& lens, const char* what) {
        for (int y = 0; y < T; ++y)
            for (int x = 0; x < T; ++x) {
                const cv::Vec3f got = out.at<cv::Vec3f>(oy + y, ox + x);
                // Measured from pixel centres, hence the 0.5: pixel (6, 6) is 0.71 from the
                // centre, pixel (0, 6) is 5.52 away and gets the fill. A rim 0.1 wide is left
                // unjudged, since rounding may put it on either side.
                const double d = std::hypot(x + 0.5 - 6.0, y + 0.5 - 6.0);
                if (d > 5.05) {
                    EXPECT_NEAR(got[0], fill, 1e-6) << what << " " << x << "," << y;
                } else if (d < 4.95) {
                    const cv::Vec3b want = lens.at<cv::Vec3b>(y, x);
                    // 8-bit textures are sampled as value / 255, while the output buffer is float.
                    EXPECT_NEAR(got[0], want[0] / 255.0, 1e-4) << what << " " << x << "," << y;
                    EXPECT_NEAR(got[2], want[2] / 255.0, 1e-4) << what << " " << x << "," << y;
                }
            }
    };
    for (bool vConcat : { false, true }) {
        // The border surrounds the pair as a whole and does not separate the lenses: 28 x 16 side
        // by side, 16 x 28 stacked.
        const int w = vConcat ? T + 2 * B : 2 * T + 2 * B, h = vConcat ? 2 * T + 2 * B : T + 2 * B;
        FrameBuffer out = makeBuffer(w, h, CV_32FC3);
        two.drawPreProcessForFishEye(t0, t1, cx, cy, r, cx, cy, r, vConcat, B, fill, out);
        const cv::Mat img = out.getData();
        expectLens(img, B, B, lens0, vConcat ? "stacked lens 0" : "side lens 0");
        // The second lens follows directly on the first, at (14, 2) side by side and at (2, 14)
        // stacked.
        expectLens(img, vConcat ? B : B + T, vConcat ? B + T : B, lens1, vConcat ? "stacked lens 1" : "side lens 1");
        // The outer border band holds the fill all round.
        cv::Mat band = cv::Mat::ones(h, w, CV_8U);
        // Clearing the interior leaves a mask of the two-pixel frame. If minimum and maximum under
        // the mask both equal the fill, every pixel of the frame does.
        band(cv::Rect(B, B, w - 2 * B, h - 2 * B)).setTo(0);
        std::vector<cv::Mat> ch;
        // minMaxLoc accepts a mask only for single-channel images, so the planes are separated
        // first.
        cv::split(img, ch);
        double lo = 0, hi = 0;
        cv::minMaxLoc(ch[1], &lo, &hi, nullptr, nullptr, band);
        EXPECT_NEAR(lo, fill, 1e-6);
        EXPECT_NEAR(hi, fill, 1e-6);
    }
    FrameBuffer single = makeBuffer(T + 2 * B, T + 2 * B, CV_32FC3);
    // The same lens 1 texture drawn alone, with the border on all four sides of its single tile.
    one.drawPreProcessForOneFishEye(t1, cx, cy, r, B, fill, single);
    expectLens(single.getData(), B, B, lens1, "one lens");
    // A radius of 0 leaves only the fill.
    one.drawPreProcessForOneFishEye(t1, cx, cy, 0.0f, B, fill, single);
    double lo = 0, hi = 0;
    cv::minMaxLoc(single.getData().reshape(1), &lo, &hi);
    EXPECT_NEAR(lo, fill, 1e-6);
}

TEST_F(SuperHdrPassTest, CropAndQuarterResize)
{
    SuperHDREngines crop0("SuperHDREngines_object"), crop3("SuperHDREngines_object"), resize("SuperHDREngines_object");
    ASSERT_TRUE(crop0.initCropImage(0));
    ASSERT_TRUE(crop3.initCropImage(3));
    ASSERT_TRUE(resize.initResizeImage());
    // 30 x 22, so that a crop of 3 on each side leaves 24 x 16.
    const cv::Mat img = randomImage(22, 30, CV_32FC3, 0, 1, 41);
    FrameBuffer in = upload(img);
    FrameBuffer out = makeBuffer(30, 22, CV_32FC3);
    out.clearColor(0, 0, 0, 1);
    crop0.drawCropImage(in.texture(), 30, 22, out);
    // Exact equality is possible because a crop only moves texels and nearest filtering does not
    // blend them.
    EXPECT_EQ(cv::norm(out.getData(), img, cv::NORM_INF), 0.0);
    out.clearColor(0, 0, 0, 1);
    crop3.drawCropImage(in.texture(), 24, 16, out);
    // The crop lands at the lower-left origin of the larger target, so only that 24 x 16 part is
    // read back.
    EXPECT_EQ(cv::norm(out.getData(24, 16), img(cv::Rect(3, 3, 24, 16)), cv::NORM_INF), 0.0);

    // The lower-left 24 x 16 of the crop, decimated by four.
    FrameBuffer small = makeBuffer(8, 6, CV_32FC3);
    small.clearColor(0, 0, 0, 1);
    resize.drawResizeImage(out.texture(), 24, 16, small);
    const cv::Mat got = small.getData(6, 4);
    // Each sample point falls on the corner of texels 4j + 1 and 4j + 2 of
    // the region; nearest filtering takes either.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            bool found = false;
            // Output (1, 0) may come from column 5 or 6 and row 1 or 2 of the region, which are
            // image columns 8 or 9 and rows 4 or 5. An exact match with one of the four rules out
            // averaging.
            for (int dy = 1; dy <= 2; ++dy)
                for (int dx = 1; dx <= 2; ++dx)
                    found = found || got.at<cv::Vec3f>(y, x) == img.at<cv::Vec3f>(3 + 4 * y + dy, 3 + 4 * x + dx);
            EXPECT_TRUE(found) << x << "," << y;
        }
    // A region under four pixels is refused instead of drawing into the old viewport.
    LoggerCapture cap;
    // The grey clear is a marker: if it is still there after the call, nothing was drawn.
    small.clearColor(0.5f, 0.5f, 0.5f, 1);
    // 3 / 4 is 0 in integers, so this width would leave no output columns.
    resize.drawResizeImage(out.texture(), 3, 16, small);
    EXPECT_EQ(cv::norm(small.getData(), cv::Mat(6, 8, CV_32FC3, cv::Scalar::all(0.5)), cv::NORM_INF), 0.0);
    bool refused = false;
    for (const auto& r : cap.take())
        refused = refused || r->text.find("under 4 pixels") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST_F(SuperHdrPassTest, ToneMappingClipsAndAppliesTheCurve)
{
    SuperHDREngines tone("SuperHDREngines_object");
    ASSERT_TRUE(tone.initToneMappingProcess(2.4f));
    const int B = 2;
    // The values go beyond both clip limits used below, so clipping at either end is covered.
    const cv::Mat img = randomImage(16 + 2 * B, 24 + 2 * B, CV_32FC3, -0.3, 1.6, 51);
    FrameBuffer in = upload(img);
    const float lo = -0.1f, hi = 1.2f, a = 3.0f, ref = 0.6f, maxValue = 0.8f;
    // Clips, shifts the lower limit to 0, then applies 1 - exp(-x^3 / ref) and a cube root; the
    // cubes match a = 3. For v = 0.9, x is 1.0 and the result about 0.933; anything below -0.1
    // gives 0.
    auto curve = [&](float v) {
        const double x = std::min(std::max(v, lo), hi) - lo;
        return std::cbrt(1.0 - std::exp(-x * x * x / ref));
    };
    for (bool linear : { false, true }) {
        FrameBuffer out = makeBuffer(24, 16, CV_32FC3);
        tone.drawToneMappingProcess(in.texture(), lo, hi, a, ref, out, B, maxValue, false, linear);
        const cv::Mat got = out.getData();
        double worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                for (int k = 0; k < 3; ++k) {
                    // Output pixel (x, y) is compared with input pixel (x, y), without a shift by
                    // B. Dividing by 0.8 can lift results above 1, which the float target keeps.
                    double want = curve(img.at<cv::Vec3f>(y, x)[k]) / maxValue;
                    // The linear variant undoes the display gamma, using the 2.4 passed at init.
                    if (linear)
                        want = std::pow(want, 2.4);
                    // One maximum over all 1152 values keeps a failure to a single message.
                    worst = std::max(worst, std::fabs(got.at<cv::Vec3f>(y, x)[k] - want));
                }
        // Single-precision 1 - exp(-x) loses the smallest levels (about 2e-3 here).
        EXPECT_LT(worst, 4e-3) << "linear " << linear;
    }
    // Quarter size: a (24/4) x (16/4) decimation into the lower left.
    FrameBuffer q = makeBuffer(24, 16, CV_32FC3);
    q.clearColor(0, 0, 0, 1);
    tone.drawToneMappingProcess(in.texture(), lo, hi, a, ref, q, B, 1.0f, true, false);
    const cv::Mat got = q.getData();
    // Output (2, 1) samples input column 10 and row 6, four times the index plus two. The scale is
    // 1 here, so the curve value is expected as it is.
    EXPECT_NEAR(got.at<cv::Vec3f>(1, 2)[0], curve(img.at<cv::Vec3f>(4 * 1 + 2, 4 * 2 + 2)[0]), 4e-3);
    EXPECT_EQ(got.at<cv::Vec3f>(5, 7)[0], 0.0f); // outside the quarter region
    // A reference level of 0 and a scale of 0 would give NaN: the pass stays finite.
    FrameBuffer z = makeBuffer(24, 16, CV_32FC3);
    // With both limits at 0 every pixel clips to x = 0, so the exponent would be 0 / 0, followed
    // by a division by a zero scale.
    tone.drawToneMappingProcess(in.texture(), 0, 0, a, 0, z, B, 0, false, false);
    // checkRange fails on any NaN or infinite element.
    EXPECT_TRUE(cv::checkRange(z.getData()));
}
