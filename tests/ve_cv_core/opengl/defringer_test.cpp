// Defringer: the weight map's geometry, the reduction factor, and the pass on
// small synthetic lens images (a purple fringe beside a highlight turns grey
// with its lightness kept, everything else passes through exactly), manual
// mode, the similarity rule, a colour matrix without an inverse, refusals;
// DefringeControl's per-frame decisions.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "engine_support.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl/defringer.h"
#include "ve_cv_core/opengl/labcolor.h"

using velmor::Defringer;

namespace {

// Bytes as the lists store them (and as the shader reads a texel with reverse_rb 0): R, G, B for the Lab functions.
const cv::Vec3b kPurple(153, 51, 178);
const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kDarkGrey(60, 60, 60);

cv::Vec3f labOf(const cv::Vec3b& c)
{
    return velmor::rgb2lab(cv::Vec3f(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f));
}

// 64 x 64: a white highlight left of column 32, dark grey right of it, a
// purple band of `band` columns from column 32, and a purple patch far from
// any highlight.
cv::Mat fringeFrame(int band)
{
    cv::Mat m(64, 64, CV_8UC3, cv::Scalar::all(60));
    m.colRange(0, 32).setTo(cv::Scalar::all(255));
    m.colRange(32, 32 + band).setTo(cv::Scalar(kPurple[0], kPurple[1], kPurple[2]));
    m(cv::Rect(52, 28, 5, 5)).setTo(cv::Scalar(kPurple[0], kPurple[1], kPurple[2]));
    return m;
}

class DefringerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    // Runs the pass on `frame`; the result as 8-bit BGR-ordered bytes like the input.
    cv::Mat run(Defringer& d, const cv::Mat& frame)
    {
        EXPECT_TRUE(d.init(frame.cols, frame.rows));
        velmor::FrameBuffer out = vetest::targetOf(frame.cols, frame.rows, CV_8UC3);
        EXPECT_TRUE(d.defringeGL(vetest::textureOf(frame), out));
        return out.getData();
    }
    vetest::GlTestContext gl;
};

// Pixels of `got` that differ from `src`, outside the columns [from, to).
int changedOutside(const cv::Mat& src, const cv::Mat& got, int from, int to)
{
    int n = 0;
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x)
            if ((x < from || x >= to) && src.at<cv::Vec3b>(y, x) != got.at<cv::Vec3b>(y, x))
                ++n;
    return n;
}

} // namespace

TEST(DefringerMap, ColoursLandOnTheirLabPosition)
{
    int radius = 0;
    const cv::Point2f p = Defringer::chromaMapPosition(cv::Vec3b(255, 0, 0), &radius);
    EXPECT_EQ(int(p.x), 180);
    EXPECT_EQ(int(p.y), 167);
    EXPECT_EQ(radius, 9);
    Defringer d;
    d.resetChromaWeightMap();
    d.updateChromaWeightMap(std::vector<cv::Vec3b>());
    EXPECT_EQ(cv::countNonZero(d.chromaWeightMap()), 0);
    d.updateChromaWeightMap(cv::Vec3b(255, 0, 0));
    const cv::Mat& map = d.chromaWeightMap();
    EXPECT_EQ(map.at<uchar>(167, 180), 255);
    EXPECT_EQ(map.at<uchar>(167, 180 + 9), 255);
    EXPECT_EQ(map.at<uchar>(167, 180 + 10), 0);
    EXPECT_EQ(map.at<uchar>(100, 100), 0);
    EXPECT_GT(cv::countNonZero(map), CV_PI * 8.5 * 8.5);
    EXPECT_LT(cv::countNonZero(map), CV_PI * 9.5 * 9.5);
    EXPECT_TRUE(d.chromaWeightMapDirty());
    // A colour at the rim of the map draws only what falls inside it.
    d.updateChromaWeightMap(cv::Vec3b(0, 0, 255));
    EXPECT_EQ(map.size(), cv::Size(200, 200));
}

TEST(DefringerMap, ReductionFactorOfFrameSizes)
{
    struct Case {
        int w, h;
        float f;
    };
    for (const Case& c : std::vector<Case> { { 1000, 1000, 1 }, { 2879, 2879, 1 }, { 2880, 2880, 2 }, { 3840, 3840, 2 },
             { 5760, 2880, 2 }, { 7680, 3840, 3 }, { 6000, 6000, 4 }, { 11520, 5760, 4 } })
        EXPECT_EQ(Defringer::downscaleFactorFor(c.w, c.h), c.f) << c.w << "x" << c.h;
}

TEST_F(DefringerTest, InitSizesAndRefusals)
{
    Defringer d;
    ASSERT_TRUE(d.init(3840, 3840));
    EXPECT_EQ(d.downscaleFactor(), 2.0f);
    EXPECT_EQ(d.reducedSize(), cv::Size(1920, 1920));
    EXPECT_EQ(d.smallSize(), cv::Size(480, 480));
    d.updateChromaWeightMap(kPurple);
    const int resets = d.mapResets();
    ASSERT_TRUE(d.init(3840, 3840)); // the same size: nothing changes
    EXPECT_EQ(d.mapResets(), resets);
    EXPECT_GT(cv::countNonZero(d.chromaWeightMap()), 0);

    LoggerCapture cap;
    for (const cv::Size& bad : { cv::Size(0, 10), cv::Size(-5, 10), cv::Size(10, Defringer::kMaxSide + 1) })
        EXPECT_FALSE(d.init(bad.width, bad.height)) << bad;
    velmor::FrameBuffer out = vetest::targetOf(16, 16, CV_8UC3);
    const cv::Mat frame(16, 16, CV_8UC3, cv::Scalar::all(9));
    EXPECT_FALSE(d.defringeGL(vetest::textureOf(frame), out)); // the last init failed
    ASSERT_TRUE(d.init(16, 16));
    EXPECT_FALSE(d.defringeGL(velmor::Texture(), out));
    EXPECT_FALSE(d.defringeGL(vetest::textureOf(frame), velmor::FrameBuffer()));
    EXPECT_FALSE(d.defringeGL(vetest::textureOf(cv::Mat(8, 16, CV_8UC3, cv::Scalar::all(9))), out));
    EXPECT_FALSE(d.setChromaWeightMap(cv::Mat(10, 10, CV_8UC1)));
    EXPECT_TRUE(d.setChromaWeightMap(cv::Mat(200, 200, CV_8UC1, cv::Scalar(255))));
    const std::string log = vetest::loggedText(cap);
    EXPECT_NE(log.find("cannot be defringed"), std::string::npos) << log;
    EXPECT_NE(log.find("nothing drawn"), std::string::npos) << log;
}

TEST_F(DefringerTest, PurpleFringeBesideAHighlightTurnsGrey)
{
    const cv::Vec3f purpleLab = labOf(kPurple);
    ASSERT_GT(std::hypot(purpleLab[1], purpleLab[2]), 40.0f); // a strongly coloured fringe
    const float purpleChroma = std::hypot(purpleLab[1], purpleLab[2]);
    struct Case {
        int band;
        bool similarity;
        float maxChroma; // at column 32, next to the highlight; 0: left alone
        bool log = false; // analysed through the log-to-HLG curve; rebuilt from the stored lightness
    };
    // A thin fringe takes the chroma of the neutral neighbours (grey); a wide
    // band also averages in its own non-edge pixels, so it only loses part of
    // its colour -- or, with the similarity rule, is left alone as a coloured
    // object rather than a fringe.
    for (const Case& c : std::vector<Case> { { 2, true, 3.0f }, { 2, false, 3.0f }, { 12, false, 0.6f * purpleChroma },
             { 12, true, 0.0f }, { 2, true, 3.0f, true } }) {
        Defringer d;
        d.use_chroma_similarity = c.similarity;
        d.is_log = c.log;
        const cv::Mat src = fringeFrame(c.band);
        const cv::Mat got = run(d, src);
        // The highlight, the grey, and the purple patch without a highlight nearby pass through exactly.
        EXPECT_EQ(changedOutside(src, got, 32, 32 + c.band), 0) << "band " << c.band;
        for (int y = 16; y < 48; ++y) {
            const cv::Vec3f lab = labOf(got.at<cv::Vec3b>(y, 32));
            if (c.maxChroma > 0) {
                EXPECT_LT(std::hypot(lab[1], lab[2]), c.maxChroma) << "band " << c.band << " row " << y;
                EXPECT_NEAR(lab[0], purpleLab[0], 1.0f) << "band " << c.band << " row " << y;
                if (c.maxChroma > 3.0f) { // the remaining colour keeps the fringe's hue
                    const float turn = std::atan2(lab[2], lab[1]) - std::atan2(purpleLab[2], purpleLab[1]);
                    EXPECT_LT(std::abs(turn), 0.1f) << "band " << c.band << " row " << y;
                }
            } else {
                EXPECT_EQ(got.at<cv::Vec3b>(y, 32), kPurple) << "band " << c.band << " row " << y;
            }
        }
    }
}

TEST_F(DefringerTest, ManualModeCorrectsOnlyPickedColours)
{
    Defringer d;
    d.use_chroma_weight_map = true;
    const cv::Mat src = fringeFrame(2);
    // An empty map: nothing is a fringe colour.
    EXPECT_EQ(cv::norm(run(d, src), src, cv::NORM_INF), 0.0);
    // Another colour picked: still nothing.
    d.updateChromaWeightMap(cv::Vec3b(40, 200, 60));
    EXPECT_EQ(cv::norm(run(d, src), src, cv::NORM_INF), 0.0);
    // The fringe's own colour picked.
    d.updateChromaWeightMap(kPurple);
    const cv::Mat got = run(d, src);
    EXPECT_EQ(changedOutside(src, got, 32, 34), 0);
    const cv::Vec3f lab = labOf(got.at<cv::Vec3b>(30, 33));
    EXPECT_LT(std::hypot(lab[1], lab[2]), 3.0f);
}

TEST_F(DefringerTest, ColourMatrixWithoutInverseLeavesPixelsAlone)
{
    Defringer d;
    // The third output repeats the second: no inverse. The prepared fringe is
    // still coloured, so without the guard its pixels would come out black.
    d.cc_matrix = cv::Matx33f(1, 0, 0, 0, 1, 0, 0, 1, 0);
    const cv::Mat src = fringeFrame(2);
    EXPECT_EQ(cv::norm(run(d, src), src, cv::NORM_INF), 0.0);
    // A well-conditioned matrix corrects as usual.
    d.cc_matrix = cv::Matx33f(1.1f, -0.05f, -0.05f, -0.05f, 1.1f, -0.05f, -0.05f, -0.05f, 1.1f);
    const cv::Mat got = run(d, src);
    EXPECT_EQ(changedOutside(src, got, 32, 34), 0);
    EXPECT_NE(got.at<cv::Vec3b>(30, 32), kPurple);
}

TEST_F(DefringerTest, ControlRebuildsTheMapWhenColoursChange)
{
    Defringer d;
    ASSERT_TRUE(d.init(32, 32));
    velmor::DefringeControl control;
    // Colours whose circles have their centre inside the map.
    const cv::Vec3b red(255, 0, 0), green(40, 200, 60), blue(60, 120, 220), yellow(230, 220, 80);
    auto marked = [&](const cv::Vec3b& c) {
        const cv::Point2f p = Defringer::chromaMapPosition(c);
        return d.chromaWeightMap().at<uchar>(int(p.y), int(p.x)) == 255;
    };
    velmor::DefringeFrame f;
    f.settings.defringe_on = true;
    f.settings.defringe_manual_mode = true;
    f.settings.defringe_manual_color_total = { red };
    f.settings.defringe_fill_color_neighbourhood = true;
    f.settings.defringe_use_chroma_similarity = false;
    EXPECT_TRUE(control.prepare(d, f));
    EXPECT_TRUE(marked(red));
    EXPECT_TRUE(d.use_chroma_weight_map);
    EXPECT_FALSE(d.use_chroma_similarity);
    EXPECT_TRUE(d.fill_color_neighbourhood);

    // Nothing changed: the map is left as it is (a mark made meanwhile stays).
    d.updateChromaWeightMap(yellow);
    control.prepare(d, f);
    EXPECT_TRUE(marked(yellow));

    // The picker: pending colours join the total; filling is off.
    f.pickerActive = true;
    f.pickerPending = { green };
    control.prepare(d, f);
    EXPECT_TRUE(marked(red) && marked(green));
    EXPECT_FALSE(marked(yellow));
    EXPECT_FALSE(d.fill_color_neighbourhood);
    // Another colour picked in place of the first: same count, different list.
    f.pickerPending = { blue };
    control.prepare(d, f);
    EXPECT_TRUE(marked(blue));
    EXPECT_FALSE(marked(green));

    // Picker off with the colour merged into the total.
    f.pickerActive = false;
    f.pickerPending.clear();
    f.settings.defringe_manual_color_total = { red, blue };
    control.prepare(d, f);
    EXPECT_TRUE(marked(red) && marked(blue));
    EXPECT_TRUE(d.fill_color_neighbourhood);
    // A total of the same length with another colour.
    f.settings.defringe_manual_color_total = { red, green };
    control.prepare(d, f);
    EXPECT_TRUE(marked(green));
    EXPECT_FALSE(marked(blue));

    // A new frame size clears the map; the colours come back.
    ASSERT_TRUE(d.init(48, 32));
    EXPECT_EQ(cv::countNonZero(d.chromaWeightMap()), 0);
    control.prepare(d, f);
    EXPECT_TRUE(marked(red) && marked(green));

    // Switched off: the pass does not run; RAW sources get the display gamma and their colour.
    f.settings.defringe_on = false;
    EXPECT_FALSE(control.prepare(d, f));
    f.settings.defringe_on = true;
    f.raw = true;
    f.rawGain = 1.7f;
    f.rawMatrix = cv::Matx33f(1.5f, -0.3f, -0.2f, -0.2f, 1.4f, -0.2f, 0, -0.4f, 1.4f);
    f.logProfile = true;
    EXPECT_TRUE(control.prepare(d, f));
    EXPECT_FLOAT_EQ(d.gamma_val, 2.381f);
    EXPECT_EQ(d.gain_val, cv::Vec3f(1.7f, 1.7f, 1.7f));
    EXPECT_EQ(d.cc_matrix, f.rawMatrix);
    EXPECT_TRUE(d.is_log);
    f.raw = false;
    control.prepare(d, f);
    EXPECT_FLOAT_EQ(d.gamma_val, 1.0f);
    EXPECT_EQ(d.cc_matrix, cv::Matx33f::eye());
}
