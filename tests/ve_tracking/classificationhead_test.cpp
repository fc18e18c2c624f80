#include <array>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/log_capture.h"
#include "support/onnx/trackingmodels.h"
#include "tracking_test_util.h"
#include "ve_tracking/classificationhead.h"

using velmor::sotTracker::ClassificationHead;

namespace {

// The tiny networks average 224 x 224 planes in single precision: their
// features carry rounding of a few parts in ten thousand.
constexpr double kPool = 3e-3;

std::array<double, 3> planeMeans(const cv::Mat& prepared)
{
    std::array<double, 3> m {};
    for (int k = 0; k < 3; ++k)
        m[k] = cv::mean(cv::Mat(224, 224, CV_32F, const_cast<float*>(prepared.ptr<float>(k))))[0];
    return m;
}

TEST(ClassificationHead, PreprocessNormalisesRgbPlanesAndSwapsTheCropInPlace)
{
    ClassificationHead head;
    cv::Mat crop(80, 50, CV_8UC3, cv::Scalar(10, 128, 250)); // B, G, R
    const cv::Mat prepared = head.preprocess(crop);
    ASSERT_EQ(prepared.dims, 3);
    EXPECT_EQ(prepared.size[0], 3);
    EXPECT_EQ(prepared.size[1], 224);
    EXPECT_EQ(prepared.size[2], 224);
    EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(250, 128, 10));
    const std::array<double, 3> m = planeMeans(prepared);
    EXPECT_NEAR(m[0], (250 / 255.0 - 0.485) / 0.229, 1e-5); // R
    EXPECT_NEAR(m[1], (128 / 255.0 - 0.456) / 0.224, 1e-5); // G
    EXPECT_NEAR(m[2], (10 / 255.0 - 0.406) / 0.225, 1e-5); // B
}

TEST(ClassificationHead, CapturesTheFeatureOnlyWhenAskedAndScoresAgainstTheReference)
{
    std::string model = trackingmodels::classifier();
    ClassificationHead head;
    ASSERT_EQ(head.init(trackingtest::buffer(model).first, trackingtest::buffer(model).second), 1);
    const std::vector<float> initial = head.getTemplateFeat();
    ASSERT_EQ(initial.size(), 1024u);
    for (float v : initial)
        ASSERT_EQ(v, 0.f);

    cv::Mat a(40, 30, CV_8UC3, cv::Scalar(200, 100, 50));
    const cv::Mat pa = head.preprocess(a);
    const std::vector<float> fa = trackingmodels::classifierFeature(planeMeans(pa));

    // Ordinary inference: feature untouched, score = mean of the reference.
    std::vector<float> reference(1024, 0.7f);
    EXPECT_EQ(head.inference(pa, reference), 1);
    EXPECT_NEAR(head.getBestScore(), 0.7f, 1e-5);
    EXPECT_EQ(head.getTemplateFeat(), initial);

    // Template capture: the feature of the crop replaces it.
    std::vector<float> zeros(1024, 0.f);
    head.captureTemplate = true;
    EXPECT_EQ(head.inference(pa, zeros), 1);
    head.captureTemplate = false;
    std::vector<float> got = head.getTemplateFeat();
    ASSERT_EQ(got.size(), 1024u);
    for (int k = 0; k < 1024; k += 97)
        EXPECT_NEAR(got[k], fa[k], kPool) << k;

    // An ordinary inference afterwards leaves it; a second capture replaces it.
    cv::Mat b(40, 30, CV_8UC3, cv::Scalar(0, 255, 30));
    const cv::Mat pb = head.preprocess(b);
    EXPECT_EQ(head.inference(pb), 1);
    EXPECT_EQ(head.getTemplateFeat(), got);
    double meanA = 0;
    for (float v : fa)
        meanA += v;
    EXPECT_NEAR(head.getBestScore(), meanA / 1024, kPool); // similarity to its own feature
    head.captureTemplate = true;
    head.inference(pb, zeros);
    head.captureTemplate = false;
    const std::vector<float> fb = trackingmodels::classifierFeature(planeMeans(pb));
    EXPECT_NEAR(head.getTemplateFeat()[1], fb[1], kPool);
    EXPECT_NE(head.getTemplateFeat()[1], got[1]);
}

TEST(ClassificationHead, ReleaseOnceAndReload)
{
    LoggerCapture log;
    std::string model = trackingmodels::classifier();
    {
        ClassificationHead head;
        ASSERT_EQ(head.init(trackingtest::buffer(model).first, trackingtest::buffer(model).second), 1);
        EXPECT_EQ(head.release(), 1);
        EXPECT_EQ(head.release(), 0);
        EXPECT_TRUE(head.getTemplateFeat().empty());
        cv::Mat crop(10, 10, CV_8UC3, cv::Scalar::all(9));
        EXPECT_EQ(head.inference(head.preprocess(crop)), 0); // released: refused, no crash
        ASSERT_EQ(head.init(trackingtest::buffer(model).first, trackingtest::buffer(model).second), 1);
        EXPECT_EQ(head.getTemplateFeat().size(), 1024u);
    }
    const auto records = log.take();
    EXPECT_EQ(countLogLines(records, "ClassificationHead", "cls: released !"), 1u);
    EXPECT_EQ(countLogLines(records, "ClassificationHead", " release a  classification head!"), 1u);
}

struct BadModel {
    const char* what;
    std::string bytes;
};

TEST(ClassificationHead, BrokenModelsAreRefusedWithALogLine)
{
    std::string good = trackingmodels::classifier();
    const std::vector<BadModel> cases = {
        { "not a network", trackingtest::garbage(4000) },
        { "truncated", good.substr(0, good.size() / 2) },
        { "feature shorter than 1024", trackingmodels::classifier(512) },
        { "wrong input names", trackingmodels::templateNet() },
    };
    for (auto c : cases) {
        LoggerCapture log;
        ClassificationHead head;
        EXPECT_EQ(head.init(trackingtest::buffer(c.bytes).first, trackingtest::buffer(c.bytes).second), 0) << c.what;
        EXPECT_GE(countLogLines(log.take(), "ClassificationHead", ""), 1u) << c.what;
        cv::Mat crop(10, 10, CV_8UC3, cv::Scalar::all(9));
        EXPECT_EQ(head.inference(head.preprocess(crop)), 0) << c.what;
    }
    ClassificationHead head;
    // Crops it cannot prepare give zero planes and a log line, not an exception.
    for (const cv::Mat& bad : { cv::Mat(), cv::Mat(10, 10, CV_8UC1, cv::Scalar(3)), cv::Mat(4, 4, CV_32FC3) }) {
        LoggerCapture log;
        const cv::Mat prepared = head.preprocess(bad);
        EXPECT_EQ(prepared.total(), 3u * 224 * 224);
        EXPECT_EQ(cv::countNonZero(prepared.reshape(1, 1)), 0);
        EXPECT_EQ(countLogLines(log.take(), "ClassificationHead", "non-empty"), 1u);
    }
    EXPECT_EQ(head.init(nullptr, 10), 0);
    EXPECT_EQ(head.init(std::string("/nonexistent/cls.onnx")), 0);
}

} // namespace
