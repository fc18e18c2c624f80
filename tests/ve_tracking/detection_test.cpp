#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "support/log_capture.h"
#include "support/onnx/trackingmodels.h"
#include "tracking_test_util.h"
#include "ve_tracking/detection.h"

using trackingmodels::Cell;
using velmor::objectionDetection::BoxInfo;
using velmor::objectionDetection::Detection;

namespace velmor {
namespace objectionDetection {
bool operator==(const BoxInfo& a, const BoxInfo& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.label == b.label;
}
std::ostream& operator<<(std::ostream& os, const BoxInfo& b)
{
    return os << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ") label " << b.label << " score "
              << b.score;
}
} // namespace objectionDetection
} // namespace velmor

namespace {

constexpr float kHi = 20.f; // sigmoid 1: offsets 1.5 cells, sizes 4 anchors
constexpr float kLo = -20.f; // sigmoid 0: offsets -0.5 cells

// Hand-placed cells and the letterbox boxes they stand for (input pixels).
struct PlacedCell {
    Cell cell;
    BoxInfo letterboxBox;
    float classLogit;
};

std::vector<PlacedCell> placedCells()
{
    return {
        // stride 32, anchor 116x90, row 8, col 10: centre (11.5*32, 9.5*32) = (368, 304), size 464 x 360.
        { { 2, 0, 8, 10,
              { { 0, kHi }, { 1, kHi }, { 2, kHi }, { 3, kHi }, { 4, kHi }, { 5 + 0, kHi }, { 5 + 15, 1.f } } },
            { 136, 124, 600, 484, 0, 1.f }, kHi },
        // stride 16, anchor 62x45, row 10, col 5: centre (4.5*16, 9.5*16) = (72, 152), size 248 x 180;
        // x1 = 72 - 124 < 0 is clamped to 0.
        { { 1, 1, 10, 5, { { 0, kLo }, { 1, kLo }, { 2, kHi }, { 3, kHi }, { 4, kHi }, { 5 + 32, 3.f } } },
            { 0, 62, 196, 242, 32, 0.f }, 3.f },
        // stride 8, anchor 33x23, row 70, col 78: centre (636, 572), size 132 x 92; x2 = 702 is clamped to 640.
        { { 0, 2, 70, 78, { { 0, kHi }, { 1, kHi }, { 2, kHi }, { 3, kHi }, { 4, kHi }, { 5 + 16, kHi } } },
            { 570, 526, 640, 618, 16, 1.f }, kHi },
    };
}

// Cells of labels the detector does not read, and one below the score threshold.
std::vector<Cell> ignoredCells()
{
    return {
        { 0, 0, 40, 40, { { 4, kHi }, { 5 + 1, kHi }, { 5 + 2, kHi }, { 5 + 79, kHi } } },
        { 1, 2, 3, 3, { { 4, kHi }, { 5 + 14, kHi }, { 5 + 17, kHi } } },
        { 2, 2, 2, 2, { { 4, -1.f }, { 5 + 0, kHi } } }, // objectness ~0.27
    };
}

std::string detectorModel()
{
    std::vector<Cell> cells = ignoredCells();
    for (const auto& p : placedCells())
        cells.push_back(p.cell);
    return trackingmodels::detector(cells);
}

struct LetterboxCase {
    int cols, rows;
    float ratio;
    int top, bottom, left, right;
};

class DetectorEndToEnd : public ::testing::TestWithParam<LetterboxCase> { };

TEST_P(DetectorEndToEnd, PlacedCellsComeBackInImagePixels)
{
    const LetterboxCase c = GetParam();
    const auto lb = Detection::letterbox(c.cols, c.rows, 640);
    EXPECT_FLOAT_EQ(lb.ratio, c.ratio);
    EXPECT_EQ(lb.top, c.top);
    EXPECT_EQ(lb.bottom, c.bottom);
    EXPECT_EQ(lb.left, c.left);
    EXPECT_EQ(lb.right, c.right);
    EXPECT_EQ(lb.width + lb.left + lb.right, 640);
    EXPECT_EQ(lb.height + lb.top + lb.bottom, 640);

    static std::string model = detectorModel();
    Detection det;
    det.forwardType = 0;
    ASSERT_EQ(det.init(trackingtest::buffer(model).first, trackingtest::buffer(model).second), 1);
    cv::Mat image(c.rows, c.cols, CV_8UC3, cv::Scalar(30, 60, 90));
    const cv::Mat before = image.clone();
    ASSERT_TRUE(det.infer(image));
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0); // the image is not changed

    std::vector<BoxInfo> expected;
    for (const auto& p : placedCells()) {
        BoxInfo b = p.letterboxBox;
        b.x1 = static_cast<int>((b.x1 - c.left) / c.ratio);
        b.x2 = static_cast<int>((b.x2 - c.left) / c.ratio);
        b.y1 = static_cast<int>((b.y1 - c.top) / c.ratio);
        b.y2 = static_cast<int>((b.y2 - c.top) / c.ratio);
        b.score = 1.f / (1.f + std::exp(-p.classLogit));
        expected.push_back(b);
    }
    std::sort(expected.begin(), expected.end(), [](const BoxInfo& a, const BoxInfo& b) { return a.score > b.score; });
    const std::vector<BoxInfo> got = det.getResult();
    ASSERT_EQ(got.size(), expected.size());
    // Both score-1 boxes come first (in either order), the ball after them.
    for (const BoxInfo& e : expected) {
        auto it = std::find(got.begin(), got.end(), e);
        ASSERT_NE(it, got.end()) << e;
        EXPECT_NEAR(it->score, e.score, 0.03f) << e;
    }
    EXPECT_EQ(got.back().label, 32);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DetectorEndToEnd,
    ::testing::Values(LetterboxCase { 1280, 720, 0.5f, 140, 140, 0, 0 },
        LetterboxCase { 719, 1279, 640.f / 1279.f, 0, 0, 140, 140 },
        LetterboxCase { 641, 480, 640.f / 641.f, 80, 81, 0, 0 }));

TEST(Detector, SuppressionDropsTheLowerScoredBoxAtExactlyHalfOverlap)
{
    std::vector<BoxInfo> boxes = {
        { 0, 0, 9, 4, 0, 0.7f }, // area 50 inside the other: overlap 50 / 100
        { 0, 0, 9, 9, 0, 0.9f }, { 100, 100, 109, 109, 15, 0.8f }, // far away: kept
    };
    Detection::nms(boxes, 0.5f);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
    EXPECT_FLOAT_EQ(boxes[1].score, 0.8f);
    // Class-blind: a dog box removes an overlapping person box of lower score.
    std::vector<BoxInfo> mixed = { { 0, 0, 20, 20, 0, 0.6f }, { 1, 1, 20, 20, 15, 0.95f } };
    Detection::nms(mixed, 0.5f);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].label, 15);
}

TEST(Detector, SuppressionAgreesWithOpenCv)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, 200), side(5, 80);
    for (int round = 0; round < 20; ++round) {
        std::vector<BoxInfo> boxes;
        std::vector<cv::Rect> rects;
        std::vector<float> scores;
        for (int k = 0; k < 60; ++k) {
            BoxInfo b;
            b.x1 = pos(rng);
            b.y1 = pos(rng);
            b.x2 = b.x1 + side(rng);
            b.y2 = b.y1 + side(rng);
            b.label = 0;
            b.score = 0.5f + 0.5f * (k * 37 % 60) / 60.f; // distinct
            boxes.push_back(b);
            rects.emplace_back(b.x1, b.y1, b.x2 - b.x1 + 1, b.y2 - b.y1 + 1);
            scores.push_back(b.score);
        }
        std::vector<int> keep;
        cv::dnn::NMSBoxes(rects, scores, 0.f, 0.45371f, keep);
        Detection::nms(boxes, 0.45371f);
        ASSERT_EQ(boxes.size(), keep.size()) << "round " << round;
        for (size_t k = 0; k < keep.size(); ++k) {
            EXPECT_EQ(boxes[k].x1, rects[keep[k]].x);
            EXPECT_EQ(boxes[k].y1, rects[keep[k]].y);
            EXPECT_FLOAT_EQ(boxes[k].score, scores[keep[k]]);
        }
    }
}

TEST(Detector, DecodingKeepsOnlyScoresStrictlyAboveTheThreshold)
{
    // One cell of a 1 x 1 grid, stride 32; objectness and class logit 0 and 20.
    std::vector<float> cell(85, kLo);
    cell[4] = kHi;
    cell[5] = 0.f;
    const std::vector<int> shape = { 1, 1, 1, 1, 85 };
    const std::vector<velmor::objectionDetection::yolocv::YoloSize> anchors = { { 10, 10 } };
    const float exact = Detection::sigmoid(0.f) * Detection::sigmoid(kHi);
    EXPECT_TRUE(Detection::decodeInfer(cell.data(), shape, 32, { 32, 32 }, anchors, exact).empty());
    const auto kept = Detection::decodeInfer(cell.data(), shape, 32, { 32, 32 }, anchors, exact - 1e-6f);
    ASSERT_EQ(kept.size(), 1u);
    // centre (-0.5 * 32) = -16 each way, size ~0: clamped to the input.
    EXPECT_EQ(kept[0].x1, 0);
    EXPECT_EQ(kept[0].x2, 0);
    EXPECT_EQ(kept[0].label, 0);
    // A cell too short for class 32 decodes to nothing instead of reading past it.
    EXPECT_TRUE(Detection::decodeInfer(cell.data(), { 1, 1, 1, 1, 37 }, 32, { 32, 32 }, anchors, 0.f).empty());
    // NaN logits give no box.
    std::vector<float> nan(85, std::nanf(""));
    EXPECT_TRUE(Detection::decodeInfer(nan.data(), shape, 32, { 32, 32 }, anchors, 0.5f).empty());
}

TEST(Detector, LayersMatchTheTrainedScales)
{
    Detection det;
    ASSERT_EQ(det.layers.size(), 3u);
    EXPECT_EQ(det.layers[0].name, "501");
    EXPECT_EQ(det.layers[0].stride, 32);
    EXPECT_EQ(det.layers[0].anchors[1].width, 156);
    EXPECT_EQ(det.layers[0].anchors[1].height, 195);
    EXPECT_EQ(det.layers[1].name, "487");
    EXPECT_EQ(det.layers[1].anchors[2].height, 119);
    EXPECT_EQ(det.layers[2].name, "output");
    EXPECT_EQ(det.layers[2].stride, 8);
}

TEST(Detector, BrokenModelsAreRefusedWithALogLine)
{
    struct Bad {
        const char* what;
        std::string bytes;
    };
    const std::vector<Bad> cases = {
        { "not a network", trackingtest::garbage(5000) },
        { "grid cells too short", trackingmodels::detector({}, 20) },
        { "another network", trackingmodels::classifier() },
    };
    for (auto c : cases) {
        LoggerCapture log;
        Detection det;
        EXPECT_EQ(det.init(trackingtest::buffer(c.bytes).first, trackingtest::buffer(c.bytes).second), 0) << c.what;
        EXPECT_GE(countLogLines(log.take(), "Detection", ""), 1u) << c.what;
        cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(1));
        EXPECT_FALSE(det.infer(image)) << c.what;
        EXPECT_TRUE(det.getResult().empty());
        EXPECT_EQ(det.release(), 1);
        EXPECT_EQ(det.release(), 0);
    }
    Detection det;
    EXPECT_EQ(det.init(std::string("/nonexistent/det.onnx")), 0);
}

} // namespace
