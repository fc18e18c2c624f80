#include <array>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/log_capture.h"
#include "support/onnx/trackingmodels.h"
#include "tracking_test_util.h"
#include "ve_tracking/nanotrack.h"

using trackingtest::scoreForColour;
using velmor::sotTracker::NanoTrack;

namespace {

// The tiny networks average 224 x 224 planes in single precision.
constexpr double kPool = 3e-3;
constexpr float kAnimalOffset = 0.25f;
const cv::Scalar kColour(40, 80, 120);

// Head maps: every cell logits (0, 0) (score 0.5) and a box 80 x 60 around
// its grid point, with `hot` cells at logits (-2, 2) (score 0.98230).
struct HeadMaps {
    std::vector<float> cls = std::vector<float>(512, 0.f);
    std::vector<float> reg;
    HeadMaps(std::vector<std::pair<int, int>> hot, std::array<float, 4> box = { 40, 30, 40, 30 })
    {
        for (float v : box)
            reg.insert(reg.end(), 256, v);
        for (const auto& rc : hot) {
            cls[rc.first * 16 + rc.second] = -2.f;
            cls[256 + rc.first * 16 + rc.second] = 2.f;
        }
    }
};

struct NanoModels {
    std::string backbone, head, person, animal;
    std::string empty;
    NanoModels(const HeadMaps& maps, int cells = 256)
        : backbone(trackingmodels::nanoBackbone())
        , head(trackingmodels::nanoHead(maps.cls, maps.reg, cells))
        , person(trackingmodels::classifier())
        , animal(trackingmodels::classifier(1024, kAnimalOffset))
    {
    }
    std::vector<std::pair<unsigned char*, long>> buffers()
    {
        return { trackingtest::buffer(backbone), { nullptr, 0 }, trackingtest::buffer(head), { nullptr, 0 },
            trackingtest::buffer(person), trackingtest::buffer(animal) };
    }
};

TEST(NanoTrackTables, WindowAndGrids)
{
    NanoTrack t;
    t.createWindow();
    t.createGrids();
    ASSERT_EQ(t.window.size(), 256u);
    for (int k = 0; k < 16; ++k) {
        EXPECT_FLOAT_EQ(t.window[k], 0.5f);
        EXPECT_FLOAT_EQ(t.window[15 * 16 + k], 0.5f);
        EXPECT_FLOAT_EQ(t.window[k * 16], 0.5f);
        EXPECT_FLOAT_EQ(t.window[k * 16 + 15], 0.5f);
    }
    for (int r : { 7, 8 })
        for (int c : { 7, 8 })
            EXPECT_NEAR(t.window[r * 16 + c], 0.9891f, 1e-4);
    EXPECT_EQ(t.gridX[16 + 3], 48.f);
    EXPECT_EQ(t.gridY[16 * 15 + 3], 240.f);
}

TEST(NanoTrackTables, CellScoresAndPenalties)
{
    EXPECT_FLOAT_EQ(NanoTrack::cellScore(0.f, 0.f), 0.5f);
    EXPECT_NEAR(NanoTrack::cellScore(-2.f, 2.f), 0.98230f, 1e-5);
    EXPECT_EQ(NanoTrack::cellScore(-12.f, -12.f), 0.f);
    EXPECT_FLOAT_EQ(NanoTrack::changePenalty(40, 40, 40, 40, 0.15f), 1.f);
    EXPECT_FLOAT_EQ(NanoTrack::changePenalty(50, 30, 100, 60, 0.15f), NanoTrack::changePenalty(100, 60, 50, 30, 0.15f));
    EXPECT_NEAR(NanoTrack::changePenalty(60, 40, 40, 40, 0.15f), 0.87824f, 1e-5);
}

struct CropCase {
    const char* what;
    cv::Rect box;
    float factor, scale;
    float side;
    cv::Rect region;
    int left, top, right, bottom;
};

class NanoCrop : public ::testing::TestWithParam<CropCase> { };

TEST_P(NanoCrop, ContextSquare)
{
    const CropCase c = GetParam();
    NanoTrack t;
    cv::Mat image(360, 640, CV_8UC3, kColour);
    cv::Rect box = c.box;
    t.setSearchBbox(image, box, c.factor, c.scale, 0, 0);
    EXPECT_NEAR(t.cropSide, c.side, 1e-3) << c.what;
    EXPECT_EQ(t.searchRegion, c.region) << c.what;
    EXPECT_EQ(t.leftPad, c.left) << c.what;
    EXPECT_EQ(t.topPad, c.top) << c.what;
    EXPECT_EQ(t.rightPad, c.right) << c.what;
    EXPECT_EQ(t.bottomPad, c.bottom) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, NanoCrop,
    ::testing::Values(
        CropCase { "exemplar square", { 200, 150, 100, 80 }, 0, 1, 180, { 160, 100, 180, 180 }, 0, 0, 0, 0 },
        CropCase { "search square past the bottom", { 200, 150, 100, 80 }, 1, 1, 180.f * 255 / 127, { 69, 9, 361, 351 },
            0, 0, 0, 10 },
        CropCase { "search square past left and top", { 10, 20, 60, 40 }, 1, 1, 99.f * 255 / 127, { 0, 0, 138, 138 },
            60, 60, 0, 0 },
        // Scale 2 doubles the exemplar square: 360, centre 250 - 180.5 -> 70.
        CropCase { "scale 2", { 200, 150, 100, 80 }, 0, 2, 360, { 70, 10, 360, 350 }, 0, 0, 0, 10 }));

struct PatchCase {
    const char* what;
    cv::Rect box;
    cv::Rect pasted; // where the scaled crop lands in the 255 patch
};

class NanoPatch : public ::testing::TestWithParam<PatchCase> { };

TEST_P(NanoPatch, ScaledCropLandsAfterThePadding)
{
    const PatchCase c = GetParam();
    NanoTrack t;
    cv::Mat image(360, 640, CV_8UC3, kColour);
    cv::Rect box = c.box;
    t.setSearchBbox(image, box, 1, 1, 0, 0);
    const cv::Scalar fill(1, 2, 3);
    t.searchPatch = cv::Mat(255, 255, CV_8UC3, fill);
    const cv::Mat& patch = t.Preprocess(image, box, 255);
    ASSERT_EQ(patch.size(), cv::Size(255, 255));
    cv::Mat expected(255, 255, CV_8UC3, fill);
    expected(c.pasted).setTo(kColour);
    EXPECT_EQ(cv::norm(patch, expected, cv::NORM_INF), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, NanoPatch,
    ::testing::Values(PatchCase { "past the bottom", { 200, 150, 100, 80 }, { 0, 0, 254, 247 } },
        PatchCase { "past left and top", { 10, 20, 60, 40 }, { 76, 76, 177, 177 } }));

class Nano : public ::testing::Test {
protected:
    void start(const HeadMaps& maps, bool person = true)
    {
        models.reset(new NanoModels(maps));
        // The tiny classifier scores this colour at about -0.09: a threshold
        // of -50 % lets the steps succeed.
        ASSERT_EQ(t.initByBinaryBuffer("nanotrack", models->buffers(), -50.f), 1);
        cv::Rect box(200, 150, 100, 80);
        t.setSearchBbox(image, box, 0, 1, 0, 0);
        t.useClassifier = person;
        ASSERT_EQ(t.initTemplate(image, box), 1);
        t.setSearchBbox(image, box, 1, 1, 0, 0); // scaleZ 127 / 180, region (69, 9, 361, 351)
    }
    std::unique_ptr<NanoModels> models;
    NanoTrack t;
    cv::Mat image { 360, 640, CV_8UC3, kColour };
};

struct StepCase {
    const char* what;
    std::vector<std::pair<int, int>> hot;
    cv::Rect predicted;
    cv::Rect box;
    std::array<float, 4> reg = { 40, 30, 40, 30 };
};

class NanoStep : public Nano, public ::testing::WithParamInterface<StepCase> { };

// The 80 x 60 cell box is 113 x 85 image pixels; the anchor is the region's
// centre (249, 184) and a cell at column c, row r moves it by
// ((16 c - 127), (16 r - 127)) * 180 / 127.
TEST_P(NanoStep, BestCellGivesTheBox)
{
    const StepCase c = GetParam();
    start(HeadMaps(c.hot, c.reg));
    const cv::Mat patchBefore = t.searchPatch.clone();
    EXPECT_EQ(t.track(image), 1);
    EXPECT_EQ(t.predictedBbox, c.predicted) << c.what;
    EXPECT_EQ(t.bbox, c.box) << c.what;
    EXPECT_NEAR(t.score, scoreForColour(kColour), kPool);
    EXPECT_EQ(cv::norm(t.searchPatch, cv::Mat(255, 255, CV_8UC3, t.meanColor), cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NanoStep,
    ::testing::Values(
        // (8, 9): position (249 + 24.09, 184 + 1.42) = (273, 185).
        StepCase { "one hot cell", { { 8, 9 } }, { 216, 142, 113, 85 }, { 216, 142, 113, 85 } },
        // (7, 8) and (8, 7) tie; the first in row-major order wins: position (250, 162).
        StepCase { "tie", { { 8, 7 }, { 7, 8 } }, { 193, 119, 113, 85 }, { 193, 119, 113, 85 } },
        // A 3 x 500 prediction (2.1 x 352.8 patch pixels) is clamped to 10 x 360.
        // Its large penalty leaves the window in charge, so the hot cell sits
        // at the centre (7, 7): position (227, 162); the predicted box is cut
        // at the top edge, the new box starts at 0 and keeps the height 360.
        StepCase {
            "size clamped", { { 7, 7 } }, { 222, 0, 10, 342 }, { 222, 0, 10, 360 }, { 1.06f, 176.4f, 1.06f, 176.4f } },
        // A 28.3 x 28.3 cell box (40 x 40 image pixels) centred (-156.8, -110.9)
        // from the centre cell: position (5, 5). The predicted box is cut at the
        // top-left corner; the new box starts there and keeps 40 x 40.
        StepCase { "at the corner", { { 7, 7 } }, { 0, 0, 25, 25 }, { 0, 0, 40, 40 },
            { 170.95f, 125.09f, -142.65f, -96.79f } }));

TEST_F(Nano, TrackV2BlendsThreeTenthsOfThePrediction)
{
    start(HeadMaps({ { 8, 9 } }));
    cv::Mat region = image(t.searchRegion).clone(); // 361 x 351
    t.bbox = cv::Rect(131, 141, 100, 80);
    EXPECT_EQ(t.trackV2(region), 1);
    // Anchor (180, 175) -> position (204, 176); prediction (147, 133, 113, 85);
    // corner 0.3 * (147.5, 133.5) + 0.7 * (131, 141), size 0.3 * (113, 85) + 0.7 * (100, 80).
    EXPECT_EQ(t.predictedBbox, cv::Rect(147, 133, 113, 85));
    EXPECT_EQ(t.bbox, cv::Rect(135, 138, 103, 81));
    EXPECT_EQ(t.searchRegion, cv::Rect(0, 0, 361, 351));
}

TEST_F(Nano, UnusableBoxFailsTheStepAndChangesNothing)
{
    start(HeadMaps({ { 8, 9 } }));
    for (const cv::Rect& bad : { cv::Rect(-1, 10, 50, 50), cv::Rect(10, 10, 4, 50), cv::Rect(600, 10, 50, 50) }) {
        t.bbox = bad;
        const cv::Point pos = t.targetPos;
        t.score = 0.7f;
        EXPECT_EQ(t.track(image), 0);
        EXPECT_EQ(t.score, 0.f);
        EXPECT_EQ(t.bbox, bad);
        EXPECT_EQ(t.targetPos, pos);
    }
}

TEST_F(Nano, ClassifierFollowsTheTargetKind)
{
    start(HeadMaps({ { 8, 9 } }), false);
    cv::Rect box(200, 150, 100, 80);
    t.track(image);
    EXPECT_NEAR(t.score, scoreForColour(kColour) + kAnimalOffset, kPool); // animals-and-balls head
    EXPECT_EQ(t.getSimilarity(image, box, true), 0.f); // no dynamic template yet
    t.initDynamicTemplate(image, box);
    EXPECT_NEAR(t.getSimilarity(image, box, true), scoreForColour(kColour) + kAnimalOffset, kPool);
    cv::Rect thin(10, 10, 4, 40);
    EXPECT_EQ(t.getSimilarity(image, thin, false), 0.f);
    cv::Rect edge(540, 10, 100, 40); // right edge at the image width: scored
    EXPECT_GT(t.getSimilarity(image, edge, false), 0.f);
    t.useClassifier = true;
    // The person head against the feature the animal head captured.
    EXPECT_NEAR(t.getSimilarity(image, edge, false), scoreForColour(kColour), kPool);
}

TEST_F(Nano, SuccessAtExactlyTheConfidenceThreshold)
{
    start(HeadMaps({ { 8, 9 } }));
    t.track(image);
    const float s = t.score;
    t.confidenceThreshold = 100.f * s;
    t.bbox = cv::Rect(200, 150, 100, 80);
    EXPECT_EQ(t.track(image), 1);
    t.confidenceThreshold = 100.f * s + 0.01f;
    t.bbox = cv::Rect(200, 150, 100, 80);
    EXPECT_EQ(t.track(image), 0);
}

TEST(NanoLifecycle, ReleaseOnceAndBrokenModels)
{
    LoggerCapture log;
    {
        NanoModels m(HeadMaps({}));
        NanoTrack t;
        auto few = m.buffers();
        few.pop_back();
        EXPECT_EQ(t.initByBinaryBuffer("nanotrack", few, 32.f), 0);
        EXPECT_EQ(t.init("nanotrack", {}, 32.f), 0);
        ASSERT_EQ(t.initByBinaryBuffer("nanotrack", m.buffers(), 32.f), 1);
        EXPECT_EQ(t.trackerName, "nanotrack");
        EXPECT_EQ(t.release(), 1);
        EXPECT_EQ(t.release(), 0);
    }
    EXPECT_EQ(countLogLines(log.take(), "tracker_id_1", " release a tracker;"), 1u);

    struct Bad {
        const char* what;
        int slot;
        std::string bytes;
    };
    const std::vector<Bad> cases = {
        { "backbone not a network", 0, trackingtest::garbage(2000) },
        { "head maps too small", 2, trackingmodels::nanoHead({}, {}, 64) },
        { "head with other blob names", 2, trackingmodels::classifier() },
        { "animal classifier truncated", 5, trackingmodels::classifier().substr(0, 300) },
    };
    for (const auto& c : cases) {
        LoggerCapture caseLog;
        NanoModels m(HeadMaps({}));
        std::string bytes = c.bytes;
        auto b = m.buffers();
        b[c.slot] = trackingtest::buffer(bytes);
        NanoTrack t;
        EXPECT_EQ(t.initByBinaryBuffer("nanotrack", b, 32.f), 0) << c.what;
        EXPECT_GE(countLogLines(caseLog.take(), "", "cannot"), 1u) << c.what;
        cv::Mat image(100, 100, CV_8UC3, kColour);
        t.bbox = cv::Rect(10, 10, 20, 20);
        EXPECT_EQ(t.track(image), 0) << c.what;
        EXPECT_EQ(t.trackV2(image), 0) << c.what;
    }
}

TEST(NanoLifecycle, PathFormReadsAndKeepsTheCallersFiles)
{
    NanoModels m(HeadMaps({ { 8, 9 } }));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ve_nanotrack_paths";
    std::filesystem::create_directories(dir);
    const std::string prefix = dir.string() + "/";
    const std::vector<std::pair<std::string, std::string*>> files = { { "bk.onnx", &m.backbone },
        { "head.onnx", &m.head }, { "cls_model.mnn", &m.person }, { "cls_model_v0.mnn", &m.animal } };
    for (const auto& f : files)
        std::ofstream(prefix + f.first, std::ios::binary) << *f.second;
    NanoTrack t;
    EXPECT_EQ(t.init("nanotrack", { prefix }, 32.f), 1);
    for (const auto& f : files)
        EXPECT_TRUE(std::filesystem::exists(prefix + f.first)) << f.first;
    std::filesystem::remove(prefix + "head.onnx");
    NanoTrack u;
    EXPECT_EQ(u.init("nanotrack", { prefix }, 32.f), 0);
    EXPECT_TRUE(std::filesystem::exists(prefix + "bk.onnx"));
    std::filesystem::remove_all(dir);
}

} // namespace
