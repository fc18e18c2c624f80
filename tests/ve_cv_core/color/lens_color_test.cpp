// Lens colour estimation against pairs of known colour difference: the
// dual-lens calibration of overlap bands, the estimator's smoothing, the ring
// calibration of a rendered dual-fisheye rig, and the solve step's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <ceres/ceres.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/color/color_calculator.h"
#include "ve_cv_core/color/lens_color_calib.h"

using namespace velmor;

namespace {

// A smooth colour band (the same on every run): channel values within
// [40, 200], gradients far below 10 levels a pixel.
// A wide band is shrunk to 256 columns before sampling: its variation is
// coarser so that it stays smooth at that size.
cv::Mat band(int w, int h, int seed = 3)
{
    const int cell = w > h ? 120 : 24;
    cv::RNG rng(seed);
    cv::Mat small(h / cell + 4, w / cell + 4, CV_32FC3);
    rng.fill(small, cv::RNG::UNIFORM, cv::Scalar::all(40), cv::Scalar::all(200));
    cv::Mat big, out;
    cv::resize(small, big, cv::Size(w + 2 * cell, h + 2 * cell), 0, 0, cv::INTER_CUBIC);
    big(cv::Rect(cell, cell, w, h)).convertTo(out, CV_8UC3);
    return out;
}

cv::Mat scaled(const cv::Mat& image, double b, double g, double r)
{
    cv::Mat out;
    cv::multiply(image, cv::Scalar(b, g, r), out);
    return out;
}

struct Flags {
    ~Flags()
    {
        FLAGS_lens_color_solver = "JACOBI";
        FLAGS_fix_expo = false;
        setFlagsShareVignetting(true);
        setFlagsFixVignetting(false);
        setFlagsSolverInfo(true);
    }
};

} // namespace

TEST(LensColorCalib, SwitchDefaults)
{
    EXPECT_EQ(FLAGS_sample_pattern, "INCREASE");
    EXPECT_TRUE(FLAGS_sample_use_bounds);
    EXPECT_TRUE(FLAGS_sample_use_weight);
    EXPECT_FALSE(FLAGS_sample_use_mean);
    EXPECT_FALSE(FLAGS_fix_vignetting);
    EXPECT_TRUE(FLAGS_share_vignetting);
    EXPECT_FALSE(FLAGS_fix_expo);
    EXPECT_EQ(FLAGS_lens_color_solver, "JACOBI");
    EXPECT_TRUE(FLAGS_solver_info);
    EXPECT_FALSE(FLAGS_expo_poly23);
    Flags restore;
    setFlagsFixVignetting(true);
    setFlagsShareVignetting(false);
    setFlagsSolverInfo(false);
    EXPECT_TRUE(FLAGS_fix_vignetting);
    EXPECT_FALSE(FLAGS_share_vignetting);
    EXPECT_FALSE(FLAGS_solver_info);
}

TEST(LensColorCalib, KnownDifferencesBetweenTheLenses)
{
    Flags restore;
    const cv::Mat tall = band(104, 1066), wide = band(1066, 400);
    struct Case {
        const char* what;
        cv::Mat image;
        cv::Vec3d gains0; // lens 0's recording of the band (b, g, r)
        std::string solver;
        double expo0, expo1, red0, red1, blue0, blue1; // negative: not checked
    } cases[] = {
        { "tall band, lens 0 10 % brighter", tall, { 1.1, 1.1, 1.1 }, "JACOBI", 1.0488, 0.9535, 1, 1, 1, 1 },
        { "wide band, lens 0 10 % brighter", wide, { 1.1, 1.1, 1.1 }, "JACOBI", 1.0488, 0.9535, 1, 1, 1, 1 },
        { "iterative Schur solver", tall, { 1.1, 1.1, 1.1 }, "SCHUR_JACOBI", 1.0488, 0.9535, 1, 1, 1, 1 },
        // The largest ratio the bounds allow: 1.05 / 0.95.
        { "red cast of 20 % in lens 0", tall, { 1, 1, 1.2 }, "JACOBI", -1, -1, 1.05, 0.95, -1, -1 },
        { "blue cast of 3 % in lens 0", wide, { 1.03, 1, 1 }, "JACOBI", 1, 1, 1, 1, 1.0149, 0.9853 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FLAGS_lens_color_solver = c.solver;
        FLAGS_fix_expo = true; // every dual-lens calibration frees the exposures
        std::vector<LensColor> colors;
        calibLensColorOrvane(scaled(c.image, c.gains0[0], c.gains0[1], c.gains0[2]), c.image, colors, 8);
        ASSERT_EQ(colors.size(), 2u);
        EXPECT_FALSE(FLAGS_fix_expo);
        auto check = [](double value, double expected) {
            if (expected >= 0) {
                EXPECT_NEAR(value, expected, 0.006);
            }
        };
        check(colors[0].expo, c.expo0);
        check(colors[1].expo, c.expo1);
        EXPECT_NEAR(colors[0].expo * colors[1].expo, 1.0, 1e-9);
        check(colors[0].rb_gain[0], c.red0);
        check(colors[1].rb_gain[0], c.red1);
        check(colors[0].rb_gain[1], c.blue0);
        check(colors[1].rb_gain[1], c.blue1);
    }
}

TEST(LensColorCalib, WhichPointsBecomeSamples)
{
    const cv::Mat tall = band(104, 1066);
    cv::Mat wide16;
    // Bluish near-neutral colours: a in [117, 143] and b in [77, 109].
    cv::Mat bluish(1066, 104, CV_8UC3);
    for (int y = 0; y < bluish.rows; ++y)
        for (int x = 0; x < bluish.cols; ++x)
            bluish.at<cv::Vec3b>(y, x) = cv::Vec3b(170 + (y / 40) % 20, 120 + (x / 20) % 8, 100);
    cv::Mat bluishWide;
    cv::transpose(bluish, bluishWide);
    // A wide band already at the working width (256 columns): not resampled.
    cv::Mat checker(120, 256, CV_8UC3);
    for (int y = 0; y < checker.rows; ++y)
        for (int x = 0; x < checker.cols; ++x)
            checker.at<cv::Vec3b>(y, x) = ((x + y) % 2) ? cv::Vec3b(60, 80, 100) : cv::Vec3b(160, 170, 180);
    struct Case {
        const char* what;
        cv::Mat a, b;
        bool some; // samples found (and logged at verbose), or the warning with none
    } cases[] = {
        { "identical images", tall, tall, false },
        { "lens 0 at 251 and above", scaled(tall, 0, 0, 0) + cv::Scalar(251, 251, 251), tall, false },
        { "lens 1 below 20", tall, scaled(tall, 0, 0, 0) + cv::Scalar(19, 120, 120), false },
        { "edges and texture", checker, scaled(checker, 1.05, 1.05, 1.05), false },
        { "bluish neutral colours, tall band", bluish, scaled(bluish, 1.04, 1.04, 1.04), false },
        { "bluish neutral colours, wide band", bluishWide, scaled(bluishWide, 1.04, 1.04, 1.04), true },
        { "a plain brighter pair", scaled(tall, 1.1, 1.1, 1.1), tall, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoggerCapture capture;
        Logger::instance()->setLevel(velmor::LogDefine::Verbose);
        std::vector<LensColor> colors(2);
        colors[0].expo = 1.3; // a starting record that an unsolved calibration keeps
        calibLensColorOrvane(c.a, c.b, colors, 8);
        bool warned = false;
        int samples = -1;
        for (const auto& r : capture.take()) {
            if (r->text.find("WARNING: not enough samples") != std::string::npos) {
                warned = true;
                EXPECT_EQ(r->level, velmor::LogDefine::Debug);
            }
            const size_t at = r->text.find("#samples = ");
            if (at != std::string::npos)
                samples = std::atoi(r->text.c_str() + at + 11);
        }
        if (c.some) {
            EXPECT_FALSE(warned);
            EXPECT_GE(samples, 50);
            EXPECT_NE(colors[0].expo, 1.3);
        } else {
            EXPECT_TRUE(warned);
            EXPECT_EQ(samples, 0);
            EXPECT_EQ(colors[0].expo, 1.3);
        }
    }
}

TEST(LensColorCalib, SixteenBitInputMatchesItsEightBitValues)
{
    const cv::Mat tall = band(104, 1066);
    const cv::Mat bright = scaled(tall, 1.1, 1.1, 1.1);
    cv::Mat a16, b16;
    bright.convertTo(a16, CV_16U, 256);
    tall.convertTo(b16, CV_16U, 256);
    std::vector<LensColor> eight, sixteen;
    calibLensColorOrvane(bright, tall, eight, 8);
    calibLensColorOrvane(a16, b16, sixteen, 8);
    // The working images are resampled before the division: the values agree
    // to rounding.
    EXPECT_NEAR(eight[0].expo, sixteen[0].expo, 1e-3);
    EXPECT_NEAR(eight[0].rb_gain[0] / eight[1].rb_gain[0], sixteen[0].rb_gain[0] / sixteen[1].rb_gain[0], 1e-3);
}

TEST(LensColorCalib, MismatchedOrEmptyImagesLeaveTheRecords)
{
    const cv::Mat tall = band(104, 1066);
    struct Case {
        const char* what;
        cv::Mat a, b;
        int step;
    } cases[] = {
        { "sizes differ", tall, tall.rowRange(0, 1000).clone(), 8 },
        { "empty", cv::Mat(), tall, 8 },
        { "step 0", scaled(tall, 1.1, 1.1, 1.1), tall, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LensColor> colors(3);
        colors[1].expo = 0.7;
        calibLensColorOrvane(c.a, c.b, colors, c.step);
        ASSERT_EQ(colors.size(), 2u); // resized to the pair
        EXPECT_EQ(colors[0].expo, 1.0);
        EXPECT_EQ(colors[1].expo, 0.7);
    }
}

TEST(LensColorCalib, UnusableSolutionsKeepTheStartingRecords)
{
    // A residual that cannot be evaluated, and one that drives an exposure
    // below zero: both are dropped with a warning.
    struct Failing {
        bool operator()(const double*, double*) const { return false; }
    };
    struct Negative {
        bool operator()(const double* e, double* r) const
        {
            r[0] = e[0] + 5.0;
            return true;
        }
    };
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        LoggerCapture capture;
        std::vector<LensColor> colors(2);
        colors[0].expo = 1.2;
        colors[1].expo = 0.8;
        ceres::Problem problem;
        if (kind == 0)
            problem.AddResidualBlock(new ceres::NumericDiffCostFunction<Failing, ceres::CENTRAL, 1, 1>(new Failing),
                nullptr, &colors[0].expo);
        else
            problem.AddResidualBlock(new ceres::NumericDiffCostFunction<Negative, ceres::CENTRAL, 1, 1>(new Negative),
                nullptr, &colors[0].expo);
        EXPECT_FALSE(solveLensColorProblem(problem, colors, 2));
        EXPECT_EQ(colors[0].expo, 1.2);
        EXPECT_EQ(colors[1].expo, 0.8);
        int warned = 0;
        for (const auto& r : capture.take())
            if (r->level == velmor::LogDefine::Warning && r->text.find("no usable solution") != std::string::npos)
                ++warned;
        EXPECT_EQ(warned, 1);
    }
}

TEST(ColorCalculator, UpdateStoresSmoothsAndResets)
{
    const cv::Mat tall = band(104, 1066);
    cv::Mat same = tall.clone(), bright = scaled(tall, 1.1, 1.1, 1.1), brighter = scaled(tall, 1.44, 1.44, 1.44);
    ColorCalculator calc;
    // The first update stores the result unchanged, whatever smooth says.
    const std::vector<LensColor> first = calc.updateColor(bright, same, true, 8);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NEAR(first[0].expo, 1.0488, 0.006);
    // An empty image: the default pair, nothing stored.
    cv::Mat empty;
    const std::vector<LensColor> none = calc.updateColor(bright, empty, true, 8);
    EXPECT_EQ(none[0].expo, 1.0);
    EXPECT_EQ(calc.lastColor()[0].expo, first[0].expo);
    // A second smoothed update moves 30 % of the way: towards expo 1.2.
    ColorCalculator fresh;
    const std::vector<LensColor> target = fresh.updateColor(brighter, same, false, 8);
    EXPECT_NEAR(target[0].expo, 1.2, 0.01);
    const std::vector<LensColor> blended = calc.updateColor(brighter, same, true, 8);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(blended[i].expo, 0.699999988079071 * first[i].expo + 0.300000011920929 * target[i].expo, 1e-9);
        EXPECT_NEAR(blended[i].rb_gain[0],
            0.699999988079071 * first[i].rb_gain[0] + 0.300000011920929 * target[i].rb_gain[0], 1e-9);
    }
    // Too few samples while smoothing: 30 % towards the neutral pair.
    const std::vector<LensColor> neutral = calc.updateColor(same, same, true, 8);
    EXPECT_NEAR(neutral[0].expo, 0.699999988079071 * blended[0].expo + 0.300000011920929, 1e-9);
    // Not smoothed: replaced entirely.
    const std::vector<LensColor> replaced = calc.updateColor(bright, same, false, 8);
    EXPECT_EQ(replaced[0].expo, first[0].expo);
    EXPECT_EQ(replaced[1].rb_gain[1], first[1].rb_gain[1]);
    // Reset keeps the count and neutralises the values.
    calc.resetLastColor();
    ASSERT_EQ(calc.lastColor().size(), 2u);
    EXPECT_EQ(calc.lastColor()[0].expo, 1.0);
    EXPECT_EQ(calc.lastColor()[0].rb_gain[0], 1.0);
    // updateColor180 samples with step 3 and gives the same estimate.
    ColorCalculator c180;
    EXPECT_NEAR(c180.updateColor180(bright, same, false)[0].expo, 1.0488, 0.006);
}

TEST(ColorCalculator, SmoothColorWeightsFallWithTheChange)
{
    std::vector<LensColor> last(2), current(2);
    last[0].expo = 1.0;
    current[0].expo = 1.2; // dE = 0.04
    current[1].rb_gain[0] = 1.1; // dG = 0.01
    std::vector<LensColor> same = last;
    ColorCalculator::smoothColor(same, same, 0.01, 0.01);
    EXPECT_EQ(same[0].expo, 1.0);
    std::vector<LensColor> l = last;
    ColorCalculator::smoothColor(current, l, 0.02, 0.005);
    const double wE = std::exp(-0.04 / 0.04), wG = std::exp(-0.01 / 0.01);
    EXPECT_NEAR(l[0].expo, wE * 1.0 + (1 - wE) * 1.2, 1e-12);
    EXPECT_NEAR(l[1].rb_gain[0], wG * 1.0 + (1 - wG) * 1.1, 1e-12);
    std::vector<LensColor> lin = last;
    ColorCalculator::smoothColorLinear(current, lin, 0.25f);
    EXPECT_NEAR(lin[0].expo, 0.25 * 1.0 + 0.75 * 1.2, 1e-12);
    // Different sizes: a copy.
    std::vector<LensColor> three(3), small(1);
    three[2].expo = 2;
    ColorCalculator::smoothColor(three, small, 1, 1);
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(small[2].expo, 2.0);
    std::vector<LensColor> small2(1);
    ColorCalculator::smoothColorLinear(three, small2, 0.5f);
    ASSERT_EQ(small2.size(), 3u);
}

namespace {

// A ring of four fisheye cameras a quarter turn apart about the y axis (the
// lens of the fixture kit's rig), camera 0 recording 10 % brighter.
struct Ring {
    velmor::opencv::Rig rig;
    std::vector<cv::Mat> images;
};

const Ring& ring()
{
    static const Ring r = [] {
        Ring out;
        const velmor::opencv::Rig pair = vetest::fisheyeRig(400);
        for (int k = 0; k < 4; ++k) {
            velmor::opencv::Camera c = pair.cams[0];
            const double a = k * M_PI / 2;
            const cv::Matx33d turn(std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a));
            c.set_RT(turn, cv::Vec3d(0, 0, 0));
            out.rig.cams.push_back(c);
        }
        out.rig.num_cams = 4;
        cv::Mat picture = vetest::syntheticPanorama(1024, 512);
        picture.convertTo(picture, -1, 0.75);
        out.images = vetest::renderRigLenses(picture, out.rig, { cv::Vec3f(1.1f, 1.1f, 1.1f) });
        return out;
    }();
    return r;
}

// The fitted response ratio of cameras i and j (exposure with its polynomial,
// times vignetting, green channel) over the pair's matched points.
double fittedRatio(const std::vector<LensColor>& c, int i, int j)
{
    const Ring& r = ring();
    std::vector<cv::Point> pa, pb;
    sampleOnCamera(r.images[i], r.images[j], false, r.rig.cams[i], r.rig.cams[j], pa, pb, "UNIFORM", false);
    auto response = [&](int k, cv::Point p) {
        const velmor::opencv::Camera& cam = r.rig.cams[k];
        const double R = CameraFactory::getRadiusForFOV(cam, static_cast<float>(cam.fov / 2));
        const double x = (p.x - static_cast<int>(cam.cx)) / R, y = (p.y - static_cast<int>(cam.cy)) / R;
        const LensColor& l = c[k];
        const double s = std::min(x * x + y * y, 1.0);
        const double E = l.expo + l.expo_poly[0] * x * x + l.expo_poly[1] * y * y + l.expo_poly[2] * x * y;
        const LensColor& v = c[FLAGS_share_vignetting ? 0 : k];
        return E * (1 + v.vignetting[2] * s + v.vignetting[1] * s * s + v.vignetting[0] * s * s * s);
    };
    double sum = 0;
    for (size_t k = 0; k < pa.size(); ++k)
        sum += response(i, pa[k]) / response(j, pb[k]);
    return pa.empty() ? 0 : sum / pa.size();
}

} // namespace

TEST(LensColorRing, SamplesAreTheSameOnEveryRun)
{
    const Ring& r = ring();
    for (const char* pattern : { "INCREASE", "UNIFORM", "BOUNDARY" }) {
        SCOPED_TRACE(pattern);
        std::vector<cv::Point> a1, b1, a2, b2;
        sampleOnCamera(r.images[1], r.images[2], false, r.rig.cams[1], r.rig.cams[2], a1, b1, pattern, true);
        sampleOnCamera(r.images[1], r.images[2], false, r.rig.cams[1], r.rig.cams[2], a2, b2, pattern, true);
        ASSERT_EQ(a1.size(), b1.size());
        EXPECT_EQ(a1, a2);
        EXPECT_EQ(b1, b2);
        EXPECT_GT(a1.size(), 49u);
        // Matched points see the same scene point: their colours agree.
        double diff = 0;
        for (size_t k = 0; k < a1.size(); ++k)
            diff += cv::norm(cv::Vec3d(r.images[1].at<cv::Vec3b>(a1[k])) - cv::Vec3d(r.images[2].at<cv::Vec3b>(b1[k])));
        EXPECT_LT(diff / a1.size(), 6.0);
    }
}

TEST(LensColorRing, ColourAndGreyRingsFindTheBrighterCamera)
{
    Flags restore;
    const Ring& r = ring();
    struct Case {
        const char* what;
        std::function<bool(std::vector<LensColor>&)> calibrate;
        int type;
    } cases[] = {
        { "colour ring", [&](std::vector<LensColor>& c) { return calibLensColorBGR(r.rig, r.images, c); }, 0 },
        { "neighbour lists",
            [&](std::vector<LensColor>& c) {
                return calibLensColorBGR({ { 1, 3 }, { 2, 0 }, { 3, 1 }, { 0, 2 } }, r.rig, r.images, c);
            },
            0 },
        { "grey ring", [&](std::vector<LensColor>& c) { return calibLensColorGrayScale(r.rig, r.images, c); }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LensColor> colors;
        ASSERT_TRUE(c.calibrate(colors));
        ASSERT_EQ(colors.size(), 4u);
        EXPECT_EQ(colors[2].type, c.type);
        EXPECT_NEAR(fittedRatio(colors, 0, 1), 1.1, 0.02);
        EXPECT_NEAR(fittedRatio(colors, 0, 3), 1.1, 0.02);
        EXPECT_NEAR(fittedRatio(colors, 1, 2), 1.0, 0.02);
        EXPECT_NEAR(colors[0].rb_gain[0] / colors[1].rb_gain[0], 1.0, 0.02);
        for (int k = 1; k < 4; ++k)
            EXPECT_EQ(colors[k].vignetting, colors[0].vignetting); // shared
    }
    // The marker of the exposure polynomial.
    FLAGS_expo_poly23 = true;
    std::vector<LensColor> marked;
    EXPECT_TRUE(calibLensColorBGR(r.rig, r.images, marked));
    FLAGS_expo_poly23 = false;
    EXPECT_EQ(marked[3].expo_model, 2);

    // Refusals: a count that differs from the rig's, and pairs without usable samples.
    std::vector<LensColor> out;
    EXPECT_FALSE(calibLensColorBGR(r.rig, { r.images[0] }, out));
    const std::vector<cv::Mat> dark(4, cv::Mat(400, 400, CV_8UC3, cv::Scalar::all(2)));
    EXPECT_FALSE(calibLensColorBGR(r.rig, dark, out));
}

TEST(LensColorRing, BackToBackLensesOverlapTooLittleForARing)
{
    // The overlap of two back-to-back lenses is a thin ring at the rim: the
    // seeded candidates give fewer than 50 samples, and the ring stops.
    const vetest::FisheyePair pair = vetest::renderFisheyePair(vetest::syntheticPanorama(512, 256), [] {
        vetest::FisheyePairOptions o;
        o.lensSize = 320;
        return o;
    }());
    ceres::Problem problem;
    std::vector<LensColor> colors(2);
    const std::vector<cv::Mat> images = { pair.lenses[0], pair.lenses[1] };
    EXPECT_FALSE(sampleMatchesBGR(problem, pair.rig, images, colors, 0, 1));
    EXPECT_FALSE(calibLensColorBGR(pair.rig, images, colors));
}
