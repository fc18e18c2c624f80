// The seam flow calculator on images of known motion: DIS flow in both
// directions, the temporal blend by weight map, resets, refusals and the
// strip motion weight.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "seamflow/seamflow_fixtures.h"
#include "support/log_capture.h"
#include "ve_cv_core/opengl/flowcalculator.h"

using namespace velmor;

namespace {

constexpr int kW = 104, kH = 1066;

cv::Mat texture(int w = kW, int h = kH, int seed = 7)
{
    return vetest::flowTexture(w, h, seed);
}

cv::Mat moved(const cv::Mat& image, double dx, double dy)
{
    return vetest::movedBy(image, dx, dy);
}

using vetest::interiorMedian;

FlowCalculator ready()
{
    FlowCalculator f;
    f.setInputParams(kW, kH, false, FlowCalculator::PRESET_MEDIUM);
    return f;
}

int warnings(LoggerCapture& capture, const std::string& part)
{
    int n = 0;
    for (const auto& r : capture.take())
        if (r->level == velmor::LogDefine::Warning && r->text.find(part) != std::string::npos)
            ++n;
    return n;
}

} // namespace

TEST(FlowCalculator, DefaultsAndParameters)
{
    FlowCalculator f;
    EXPECT_EQ(f.width(), 200);
    EXPECT_EQ(f.height(), 1000);
    EXPECT_TRUE(f.blurGradients());
    EXPECT_EQ(f.preset(), FlowCalculator::PRESET_MEDIUM);
    EXPECT_FALSE(f.initialised());
    f.setInputParams(kW, kH, false, FlowCalculator::PRESET_FAST);
    EXPECT_TRUE(f.initialised());
    EXPECT_EQ(f.width(), kW);
    EXPECT_EQ(f.preset(), FlowCalculator::PRESET_FAST);
}

TEST(FlowCalculator, BeforeSetInputParamsWarnsAndGivesZeroFields)
{
    LoggerCapture capture;
    FlowCalculator f;
    const cv::Mat a = texture(), b = moved(a, 3, 0);
    std::array<cv::Mat, 4> flows;
    f.updateFlow(a, b, flows, false, cv::Mat());
    for (const cv::Mat& m : flows) {
        ASSERT_EQ(m.size(), a.size());
        EXPECT_EQ(m.type(), CV_32FC1);
        EXPECT_EQ(cv::countNonZero(m), 0);
    }
    // Filled fields are zeroed too, on the self-preprocessing form as well.
    for (cv::Mat& m : flows)
        m.setTo(5);
    cv::Mat colour;
    cv::cvtColor(a, colour, cv::COLOR_GRAY2BGR);
    f.updateFlow(colour, colour, flows, false, true);
    for (const cv::Mat& m : flows)
        EXPECT_EQ(cv::countNonZero(m), 0);
    EXPECT_EQ(warnings(capture, "FlowCalculator inputParams are not initialized, updateFlow abort"), 2);
}

TEST(FlowCalculator, RecoversAKnownShiftInBothDirections)
{
    struct Case {
        double dx, dy;
        FlowCalculator::FlowPreset preset;
        bool colour;
    } cases[] = {
        { 3, 0, FlowCalculator::PRESET_MEDIUM, false }, { -5, 2, FlowCalculator::PRESET_MEDIUM, false },
        { 2.5, -1.5, FlowCalculator::PRESET_FAST, false },
        { 4, 1, FlowCalculator::PRESET_MEDIUM, true }, // three channels are turned grey
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        FlowCalculator f;
        f.setInputParams(kW, kH, false, c.preset);
        cv::Mat a = texture(), b = moved(a, c.dx, c.dy);
        if (c.colour) {
            cv::cvtColor(a, a, cv::COLOR_GRAY2BGR);
            cv::cvtColor(b, b, cv::COLOR_GRAY2BGR);
        }
        std::array<cv::Mat, 4> flows;
        f.updateFlow(a, b, flows, false, cv::Mat());
        EXPECT_NEAR(interiorMedian(flows[0]), c.dx, 0.25);
        EXPECT_NEAR(interiorMedian(flows[1]), c.dy, 0.25);
        EXPECT_NEAR(interiorMedian(flows[2]), -c.dx, 0.25);
        EXPECT_NEAR(interiorMedian(flows[3]), -c.dy, 0.25);
    }
}

// Each solve starts from the fields of the previous one (two float channels
// of the inputs' size). The fields are compared bit for bit with solves by a
// new solver per call handed the kept fields, over a moving sequence on both
// solver slots and across a preset change; and the kept fields must matter
// (a solve without them gives other fields at some step), or the comparison
// proves nothing.
TEST(FlowCalculator, EachSolveStartsFromThePreviousFields)
{
    const cv::Mat base = texture(kW, kH, 11);
    struct Step {
        double dx, dy;
        bool second;
        FlowCalculator::FlowPreset preset;
    } steps[] = {
        { 3, 0, false, FlowCalculator::PRESET_FAST },
        { 3.5, 0.5, false, FlowCalculator::PRESET_FAST },
        { -2, 1, true, FlowCalculator::PRESET_FAST },
        { 4.25, -0.75, false, FlowCalculator::PRESET_FAST },
        { -2.5, 1.5, true, FlowCalculator::PRESET_FAST },
        { 5, 0, false, FlowCalculator::PRESET_MEDIUM },
        { 4.5, 0.25, false, FlowCalculator::PRESET_MEDIUM },
        { -3, 0.5, true, FlowCalculator::PRESET_MEDIUM },
    };
    FlowCalculator f;
    // The reference keeps one pair of fields, as the calculator does for both slots.
    cv::Mat forward, backward;
    bool keptFieldsMatter = false;
    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        f.setInputParams(kW, kH, false, s.preset);
        const cv::Mat left = moved(base, 0.3 * step, 0.1 * step);
        const cv::Mat right = moved(left, s.dx, s.dy);
        cv::Mat u, v, invU, invV;
        f.calcOptFlow(left, right, u, v, invU, invV, s.second);

        cv::Mat freshForward, freshBackward;
        cv::Ptr<cv::DISOpticalFlow> fresh = cv::DISOpticalFlow::create(static_cast<int>(s.preset));
        fresh->calc(left, right, freshForward);
        fresh->calc(right, left, freshBackward);
        cv::Ptr<cv::DISOpticalFlow> solver = cv::DISOpticalFlow::create(static_cast<int>(s.preset));
        const bool hadFields = !forward.empty();
        solver->calc(left, right, forward);
        solver->calc(right, left, backward);
        std::vector<cv::Mat> fw, bw;
        cv::split(forward, fw);
        cv::split(backward, bw);
        const cv::Mat* got[4] = { &u, &v, &invU, &invV };
        const cv::Mat* want[4] = { &fw[0], &fw[1], &bw[0], &bw[1] };
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(got[i]->size(), want[i]->size());
            EXPECT_EQ(cv::norm(*got[i], *want[i], cv::NORM_INF), 0.0) << "field " << i;
        }
        if (hadFields && cv::norm(forward, freshForward, cv::NORM_INF) > 0.01)
            keptFieldsMatter = true;
    }
    EXPECT_TRUE(keptFieldsMatter);
}

TEST(FlowCalculator, WeightMapBlendsWithThePreviousField)
{
    const cv::Mat a = texture();
    const cv::Mat b3 = moved(a, 3, 0), b6 = moved(a, 6, 0);
    const cv::Mat ones = cv::Mat::ones(kH, kW, CV_32F);
    struct Case {
        const char* what;
        cv::Mat weight;
        double expected; // x flow of the second call after a first one of 3
    } cases[] = {
        { "weight 0 keeps the previous field", cv::Mat::zeros(kH, kW, CV_32F), 3 },
        { "weight 1 takes the new field", ones, 6 },
        { "weight 0.25", ones * 0.25, 3.75 },
        { "an empty map resets: the raw new field", cv::Mat(), 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowCalculator f = ready();
        std::array<cv::Mat, 4> first, second;
        // The first call has no previous field: the raw flow passes.
        f.updateFlow(a, b3, first, false, ones * 0.5);
        EXPECT_NEAR(interiorMedian(first[0]), 3, 0.25);
        f.updateFlow(a, b6, second, false, c.weight);
        EXPECT_NEAR(interiorMedian(second[0]), c.expected, 0.3);
        EXPECT_NEAR(interiorMedian(second[2]), -c.expected, 0.3);
    }
    // A weight of 0 holds the field exactly, pixel for pixel.
    FlowCalculator f = ready();
    std::array<cv::Mat, 4> first, second;
    f.updateFlow(a, b3, first, true, ones);
    f.updateFlow(a, b6, second, true, cv::Mat::zeros(kH, kW, CV_32F));
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(
            cv::norm(first[i], second[i], cv::NORM_INF), 1e-3); // the blend divides by the weights plus a tiny term
    // resetLastFlow drops only the reference: the next field passes unblended.
    f.resetLastFlow();
    f.updateFlow(a, b6, second, true, cv::Mat::zeros(kH, kW, CV_32F));
    EXPECT_NEAR(interiorMedian(second[0]), 6, 0.25);
}

TEST(FlowCalculator, MismatchedInputsAreRefusedWithoutChangingState)
{
    const cv::Mat a = texture(), b = moved(a, 3, 0);
    const cv::Mat ones = cv::Mat::ones(kH, kW, CV_32F);
    cv::Mat wide16;
    a.convertTo(wide16, CV_16U, 256);
    struct Case {
        const char* what;
        cv::Mat left, right, weight;
    } cases[] = {
        { "inputs of different sizes", a, b(cv::Rect(0, 0, kW, kH - 2)).clone(), ones },
        { "a weight map of another size", a, b, cv::Mat::ones(kH / 2, kW, CV_32F) },
        { "16-bit inputs", wide16, wide16, ones },
        { "an empty input", cv::Mat(), b, ones },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoggerCapture capture;
        FlowCalculator f = ready();
        std::array<cv::Mat, 4> reference, flows;
        f.updateFlow(a, b, reference, false, ones);
        for (cv::Mat& m : flows)
            m = cv::Mat(a.size(), CV_32F, cv::Scalar(9));
        f.updateFlow(c.left, c.right, flows, false, c.weight);
        for (const cv::Mat& m : flows)
            EXPECT_EQ(cv::countNonZero(m), 0);
        EXPECT_EQ(warnings(capture, "updateFlow abort"), 1);
        // The previous field is still the reference: weight 0 gives it back.
        std::array<cv::Mat, 4> after;
        f.updateFlow(a, moved(a, 6, 0), after, false, cv::Mat::zeros(kH, kW, CV_32F));
        EXPECT_LT(cv::norm(after[0], reference[0], cv::NORM_INF), 1e-3);
    }
}

TEST(FlowCalculator, SliceMotionDetectAveragesSixtyStrips)
{
    // 1,066 rows: strips of 17; strip 59 covers rows 1,003 to 1,019 and its
    // value runs on to row 1,065.
    cv::Mat previous(kH, kW, CV_8U, cv::Scalar(100)), current = previous.clone();
    for (int k = 0; k < 60; ++k)
        current.rowRange(k * 17, k * 17 + 17).setTo(100 + (k % 12));
    current.rowRange(1020, kH).setTo(200); // not part of any strip's mean
    const cv::Mat w = FlowCalculator::sliceMotionDetect(previous, current);
    ASSERT_EQ(w.size(), previous.size());
    ASSERT_EQ(w.type(), CV_32FC1);
    for (int k = 0; k < 60; ++k) {
        const double d = k % 12;
        const double expected = std::min(0.8, (0.1 * d) * (0.1 * d));
        EXPECT_NEAR(w.at<float>(k * 17, 5), expected, 1e-5) << k;
        EXPECT_NEAR(w.at<float>(k * 17 + 16, 90), expected, 1e-5) << k;
    }
    const float last = w.at<float>(1003, 0);
    EXPECT_NEAR(last, std::min(0.8, 0.11 * 0.11 * 100), 1e-5); // strip 59: 11 levels, capped
    for (int y = 1003; y < kH; ++y)
        EXPECT_EQ(w.at<float>(y, 50), last) << y;

    struct Case {
        const char* what;
        int type;
        double scale, change, expected;
    } cases[] = {
        { "5 levels", CV_8UC1, 1, 5, 0.25 },
        { "9 levels saturate", CV_8UC1, 1, 9, 0.8 },
        { "colour, 5 levels of grey", CV_8UC3, 1, 5, 0.25 },
        { "16-bit, 5 levels after scaling", CV_16UC1, 256, 5, 0.25 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat p(120, 30, c.type, cv::Scalar::all(100 * c.scale)),
            q(120, 30, c.type, cv::Scalar::all((100 + c.change) * c.scale));
        const cv::Mat m = FlowCalculator::sliceMotionDetect(p, q);
        double lo, hi;
        cv::minMaxLoc(m, &lo, &hi);
        EXPECT_NEAR(lo, c.expected, 1e-4);
        EXPECT_NEAR(hi, c.expected, 1e-4);
    }
}

TEST(FlowCalculator, SelfPreprocessingFormFollowsTheMotionOfTheSlices)
{
    // Colour slices four times the flow size; the flow comes out at flow size
    // in flow pixels.
    const cv::Mat base = texture(4 * kW, 4 * kH, 11);
    cv::Mat left, right;
    cv::cvtColor(base, left, cv::COLOR_GRAY2BGR);
    cv::cvtColor(moved(base, 12, 0), right, cv::COLOR_GRAY2BGR);
    FlowCalculator f;
    f.setInputParams(kW, kH, true, FlowCalculator::PRESET_MEDIUM);
    std::array<cv::Mat, 4> flows;
    f.updateFlow(left, right, flows, false, true);
    ASSERT_EQ(flows[0].size(), cv::Size(kW, kH));
    EXPECT_NEAR(interiorMedian(flows[0]), 3, 0.4);
    EXPECT_NEAR(interiorMedian(flows[2]), -3, 0.4);
    // The same slices again: no motion, the weight is 0 and the smoothed field stays.
    std::array<cv::Mat, 4> again;
    f.updateFlow(left, right, again, false, false);
    EXPECT_EQ(cv::countNonZero(f.weight()), 0);
    EXPECT_LT(cv::norm(again[0], flows[0], cv::NORM_INF), 1e-3);
    // 16-bit slices give the same flow as their 8-bit halves.
    cv::Mat left16, right16;
    left.convertTo(left16, CV_16U, 256);
    right.convertTo(right16, CV_16U, 256);
    FlowCalculator g;
    g.setInputParams(kW, kH, true, FlowCalculator::PRESET_MEDIUM);
    std::array<cv::Mat, 4> wide;
    g.updateFlow(left16, right16, wide, false, true);
    EXPECT_EQ(cv::norm(wide[0], flows[0], cv::NORM_INF), 0.0);
}

TEST(FlowCalculator, EachSolveFollowsItsOwnPairWhateverCameBefore)
{
    // The fields of a solve are handed to the next one. A pair solved after a
    // pair of other motion gives that pair's own motion, and after a reset (an
    // empty weight map) exactly what a fresh calculator gives.
    const cv::Mat a = texture(), near = moved(a, 3, 1), far = moved(a, -6, 2);
    auto solve = [](FlowCalculator& f, const cv::Mat& left, const cv::Mat& right) {
        cv::Mat u, v, iu, iv;
        f.calcOptFlow(left, right, u, v, iu, iv, false);
        return std::array<cv::Mat, 4> { u.clone(), v.clone(), iu.clone(), iv.clone() };
    };
    auto same = [](const std::array<cv::Mat, 4>& x, const std::array<cv::Mat, 4>& y) {
        for (size_t i = 0; i < 4; ++i)
            if (x[i].size() != y[i].size() || cv::norm(x[i], y[i], cv::NORM_INF) != 0)
                return false;
        return true;
    };
    FlowCalculator fresh = ready();
    const std::array<cv::Mat, 4> alone = solve(fresh, a, near);
    FlowCalculator again = ready();
    EXPECT_TRUE(same(solve(again, a, near), alone)); // the solver is deterministic

    FlowCalculator seeded = ready();
    solve(seeded, a, far);
    const std::array<cv::Mat, 4> after = solve(seeded, a, near);
    EXPECT_NEAR(interiorMedian(after[0]), 3, 0.25);
    EXPECT_NEAR(interiorMedian(after[1]), 1, 0.25);
    EXPECT_NEAR(interiorMedian(after[2]), -3, 0.25);
    EXPECT_NEAR(interiorMedian(after[3]), -1, 0.25);

    std::array<cv::Mat, 4> flows;
    seeded.updateFlow(a, far, flows, false, cv::Mat()); // reset, then a solve from nothing
    FlowCalculator freshFar = ready();
    EXPECT_TRUE(same({ flows[0], flows[1], flows[2], flows[3] }, solve(freshFar, a, far)));
}
