// Flow field post-processing: the wrap-around blend and the per-degree means.
#include "app/processor/flowworker.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

// Row r holds the value r in every column (two channels: r and -r).
cv::Mat rowIndexField(int rows, int cols, int type)
{
    cv::Mat f(rows, cols, type);
    for (int r = 0; r < rows; ++r)
        f.row(r).setTo(type == CV_32FC2 ? cv::Scalar(r, -r) : cv::Scalar(r));
    return f;
}

TEST(FlowOverlap, BlendOfTheRepeatedRows)
{
    cv::Mat flow = rowIndexField(1066, 4, CV_32FC1);
    smoothFlowOverlap(flow, 400.0f); // c = 53, half = 26
    struct Case {
        int row;
        float value;
    } cases[] = {
        { 0, 1013.0f }, // outer end: the other copy's values
        { 1066 - 53, 1013.0f },
        { 26, (26.0f + 1039.0f) / 2 }, // middle: the mean of both copies
        { 1039, (26.0f + 1039.0f) / 2 },
        { 52, 52.0f }, // inner end: its own values
        { 1065, 52.0f },
        { 13, 0.5f * (13.0f + 1026.0f) / 2 + 0.5f * 1026.0f }, // w = 1/2 towards the other copy
        { 53, 53.0f }, // outside the overlap: untouched
        { 1012, 1012.0f },
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(flow.at<float>(c.row, 3), c.value, 1e-3) << "row " << c.row;
    }
}

TEST(FlowOverlap, NarrowSlicesAndTwoChannelsAndOneRow)
{
    const cv::Mat original = rowIndexField(100, 3, CV_32FC1);
    for (float fov : { 360.0f, 200.0f, 0.0f }) {
        cv::Mat flow = original.clone();
        smoothFlowOverlap(flow, fov);
        EXPECT_EQ(cv::norm(flow, original, cv::NORM_INF), 0.0) << fov;
    }
    cv::Mat two = rowIndexField(1066, 2, CV_32FC2);
    smoothFlowOverlap(two, 400.0f);
    EXPECT_NEAR(two.at<cv::Vec2f>(0, 1)[0], 1013.0f, 1e-3);
    EXPECT_NEAR(two.at<cv::Vec2f>(0, 1)[1], -1013.0f, 1e-3);
    // One repeated row: both copies take the mean.
    cv::Mat one = rowIndexField(100, 1, CV_32FC1);
    smoothFlowOverlap(one, 367.3f); // c = (int)(100 * 3.65 / 367.3) = 0 -> untouched
    EXPECT_EQ(one.at<float>(0, 0), 0.0f);
    cv::Mat single = rowIndexField(200, 1, CV_32FC1);
    smoothFlowOverlap(single, 364.0f); // c = 1
    EXPECT_NEAR(single.at<float>(0, 0), 199.0f / 2, 1e-3);
    EXPECT_NEAR(single.at<float>(199, 0), 199.0f / 2, 1e-3);
}

TEST(FlowAverage, PerDegreeMeansUnderTheMask)
{
    // 400 rows: degrees come from rows 20..379.
    cv::Mat flow = rowIndexField(400, 50, CV_32FC1);
    flow.col(0).setTo(1000.0f); // masked out below
    cv::Mat mask(400, 50, CV_8UC1, cv::Scalar(255));
    mask.col(0).setTo(0);
    mask.row(100).setTo(0); // no pixel: degree 80 is 0
    cv::Mat avg;
    calcAvgFlow(flow, avg, mask);
    ASSERT_EQ(avg.size(), cv::Size(1, 360));
    ASSERT_EQ(avg.type(), CV_32FC1);
    EXPECT_FLOAT_EQ(avg.at<float>(0, 0), 20.0f);
    EXPECT_FLOAT_EQ(avg.at<float>(359, 0), 379.0f);
    EXPECT_FLOAT_EQ(avg.at<float>(80, 0), 0.0f);
    // Without a mask every column counts.
    calcAvgFlow(flow, avg, cv::Mat());
    EXPECT_NEAR(avg.at<float>(0, 0), (1000.0f + 49 * 20.0f) / 50, 1e-3);
    // Too few rows, a wrong mask or a wrong type give zeros, not a read outside the field.
    cv::Mat shortField = rowIndexField(100, 5, CV_32FC1);
    calcAvgFlow(shortField, avg, cv::Mat());
    EXPECT_FLOAT_EQ(avg.at<float>(180 - 50, 0), 0.0f); // row 0 of the field -> degree 130
    EXPECT_FLOAT_EQ(avg.at<float>(180 - 50 + 99, 0), 99.0f);
    EXPECT_FLOAT_EQ(avg.at<float>(0, 0), 0.0f);
    calcAvgFlow(flow, avg, cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)));
    EXPECT_EQ(cv::countNonZero(avg), 0);
    calcAvgFlow(cv::Mat(400, 5, CV_8UC1, cv::Scalar(9)), avg, cv::Mat());
    EXPECT_EQ(cv::countNonZero(avg), 0);
}

} // namespace
