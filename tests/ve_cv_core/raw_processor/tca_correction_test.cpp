// Lateral chromatic-aberration correction of a two-lens mosaic: identity
// coefficients give the mosaic back, the tables follow the radial model
// computed independently, only the two resampled colour planes change, the
// caller's parameters stay untouched, and other mosaics are refused.

#include "ve_cv_core/raw_processor/raw_processor.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <string>

using velmor::RawProcessor;

namespace {

constexpr int kRows = RawProcessor::kTcaMosaicRows;
constexpr int kCols = RawProcessor::kTcaMosaicCols;

// A smooth mosaic: a different gentle ramp per cell site, so a resampled
// sample lands near its neighbours' values.
cv::Mat rampMosaic()
{
    cv::Mat m(kRows, kCols, CV_16UC1);
    for (int r = 0; r < kRows; ++r) {
        uint16_t* row = m.ptr<uint16_t>(r);
        for (int c = 0; c < kCols; ++c) {
            const int site = (r & 1) * 2 + (c & 1);
            row[c] = uint16_t(4000 + site * 9000 + (c / 2) * 3 + ((r % 3840) / 2) * 2);
        }
    }
    return m;
}

const float kIdentity[4] = { 0.f, 0.f, 0.f, 1.f };

} // namespace

TEST(TcaCorrection, IdentityGivesTheMosaicBackAndKeepsTheCallersArrays)
{
    RawProcessor processor;
    EXPECT_TRUE(processor.xMapPlane0().empty()); // nothing before the first call
    float cx[2] = { 1920.f, 1900.f }, cy[2] = { 1920.f, 1950.f }, f[2] = { 1000.f, 1100.f };
    const cv::Mat original = rampMosaic();
    cv::Mat mosaic = original.clone();
    testing::internal::CaptureStdout();
    processor.applyTCAcorrection(mosaic, kIdentity, kIdentity, cx, cy, f);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("xy maps generated ! \n"), std::string::npos);
    EXPECT_EQ(cv::norm(mosaic, original, cv::NORM_INF), 0.0);
    // The parameters are the caller's: not halved.
    EXPECT_EQ(cx[0], 1920.f);
    EXPECT_EQ(cy[1], 1950.f);
    EXPECT_EQ(f[1], 1100.f);
    // Identity tables, each lens reading its own band of rows.
    const struct {
        int y, x;
    } probes[] = { { 0, 0 }, { 17, 1900 }, { 960, 960 }, { 1919, 5 }, { 1920, 0 }, { 2500, 1234 }, { 3839, 1919 } };
    for (const auto& p : probes) {
        EXPECT_NEAR(processor.xMapPlane0().at<float>(p.y, p.x), p.x, 2e-3) << p.y << "," << p.x;
        EXPECT_NEAR(processor.yMapPlane0().at<float>(p.y, p.x), p.y, 2e-3) << p.y << "," << p.x;
        EXPECT_NEAR(processor.xMapPlane1().at<float>(p.y, p.x), p.x, 2e-3) << p.y << "," << p.x;
        EXPECT_NEAR(processor.yMapPlane1().at<float>(p.y, p.x), p.y, 2e-3) << p.y << "," << p.x;
    }
    // A second call with the same arrays builds the same tables.
    const cv::Mat firstX = processor.xMapPlane0().clone();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(processor.createXYmaps(kIdentity, kIdentity, cx, cy, f));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cv::norm(processor.xMapPlane0(), firstX, cv::NORM_INF), 0.0);
}

TEST(TcaCorrection, TablesFollowTheRadialModelAndOnlyTwoPlanesChange)
{
    RawProcessor processor;
    const float k0[4] = { 0.f, 0.f, 0.002f, 1.004f }; // plane 0 magnified
    const float k1[4] = { 0.f, 0.f, 0.f, 0.996f }; // plane 1 shrunk
    float cx[2] = { 1920.f, 1920.f }, cy[2] = { 1920.f, 1900.f }, f[2] = { 1200.f, 1200.f };
    const cv::Mat original = rampMosaic();
    cv::Mat mosaic = original.clone();
    {
        LoggerCapture capture;
        testing::internal::CaptureStdout();
        processor.applyTCAcorrection(mosaic, k0, k1, cx, cy, f);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(countLogLines(capture.take(), "", "warping red and blue channel..."), 1u);
    }

    // Table entries against the model computed here in double precision:
    // theta = atan(r / f), r' = f tan(poly(theta)), on the half-size plane.
    auto expected = [&](const float* k, int lens, int y, int x, bool wantY) {
        const double ccx = cx[lens] / 2.0, ccy = cy[lens] / 2.0, ff = f[lens] / 2.0;
        const double dx = x - ccx, dy = y - ccy, r = std::sqrt(dx * dx + dy * dy);
        const double t = std::atan(r / ff);
        const double t2 = t * t;
        const double rr = ff * std::tan(k[0] * t2 * t2 * t2 * t + k[1] * t2 * t2 * t + k[2] * t2 * t + k[3] * t);
        return wantY ? ccy + dy / r * rr + 1920.0 * lens : ccx + dx / r * rr;
    };
    for (int lens = 0; lens < 2; ++lens) {
        for (const cv::Point p : { cv::Point(100, 200), cv::Point(1800, 1700), cv::Point(960, 30) }) {
            const int row = p.y + 1920 * lens;
            EXPECT_NEAR(processor.xMapPlane0().at<float>(row, p.x), expected(k0, lens, p.y, p.x, false), 0.02);
            EXPECT_NEAR(processor.yMapPlane0().at<float>(row, p.x), expected(k0, lens, p.y, p.x, true), 0.02);
            EXPECT_NEAR(processor.xMapPlane1().at<float>(row, p.x), expected(k1, lens, p.y, p.x, false), 0.02);
            EXPECT_NEAR(processor.yMapPlane1().at<float>(row, p.x), expected(k1, lens, p.y, p.x, true), 0.02);
        }
    }
    // The centre of each lens keeps its own position.
    EXPECT_FLOAT_EQ(processor.xMapPlane0().at<float>(960, 960), 960.f);
    EXPECT_FLOAT_EQ(processor.yMapPlane1().at<float>(950 + 1920, 960), 950.f + 1920.f);

    // Only (odd row, even column) and (even row, odd column) samples change;
    // away from the centre both planes do change.
    int keptChanged = 0, plane0Changed = 0, plane1Changed = 0;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const bool differs = mosaic.at<uint16_t>(r, c) != original.at<uint16_t>(r, c);
            const bool odd = r & 1, oddCol = c & 1;
            if (odd == oddCol) {
                keptChanged += differs;
            } else if (odd) {
                plane0Changed += differs;
            } else {
                plane1Changed += differs;
            }
        }
    }
    EXPECT_EQ(keptChanged, 0);
    EXPECT_GT(plane0Changed, kRows * kCols / 20);
    EXPECT_GT(plane1Changed, kRows * kCols / 20);
    // A resampled ramp sample equals the ramp at the table's position (the
    // ramp is linear there, which the bicubic kernel reproduces).
    const int y = 300, x = 1500; // plane coordinates in lens 0
    const float sx = processor.xMapPlane0().at<float>(y, x), sy = processor.yMapPlane0().at<float>(y, x);
    const double ramp = 4000 + 2 * 9000 + sx * 3 + sy * 2; // plane 0 is cell site 2
    EXPECT_NEAR(mosaic.at<uint16_t>(2 * y + 1, 2 * x), ramp, 1.0);
}

TEST(TcaCorrection, RefusesOtherMosaicsAndBadParameters)
{
    struct Case {
        const char* name;
        cv::Mat mosaic;
        float focal;
        bool nullCentre;
        const char* logged;
    };
    const Case cases[] = {
        { "smaller mosaic", cv::Mat(768, 384, CV_16UC1, cv::Scalar(100)), 1000.f, false, "applyTCAcorrection failed" },
        { "8-bit mosaic", cv::Mat(kRows, kCols, CV_8UC1, cv::Scalar(100)), 1000.f, false, "applyTCAcorrection failed" },
        { "three channels", cv::Mat(kRows / 4, kCols / 4, CV_16UC3, cv::Scalar::all(100)), 1000.f, false,
            "applyTCAcorrection failed" },
        { "zero focal length", cv::Mat(kRows, kCols, CV_16UC1, cv::Scalar(100)), 0.f, false, "createXYmaps failed" },
        { "NaN focal length", cv::Mat(kRows, kCols, CV_16UC1, cv::Scalar(100)), std::nanf(""), false,
            "createXYmaps failed" },
        { "missing centre array", cv::Mat(kRows, kCols, CV_16UC1, cv::Scalar(100)), 1000.f, true,
            "createXYmaps failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawProcessor processor;
        float cx[2] = { 1920.f, 1920.f }, cy[2] = { 1920.f, 1920.f }, f[2] = { c.focal, c.focal };
        const cv::Mat before = c.mosaic.clone();
        cv::Mat mosaic = c.mosaic;
        LoggerCapture capture;
        processor.applyTCAcorrection(mosaic, kIdentity, kIdentity, cx, c.nullCentre ? nullptr : cy, f);
        EXPECT_EQ(cv::norm(mosaic, before, cv::NORM_INF), 0.0);
        EXPECT_EQ(countLogLines(capture.take(), "", c.logged), 1u);
        EXPECT_TRUE(processor.xMapPlane0().empty());
    }
}
