#include <array>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/log_capture.h"
#include "support/onnx/trackingmodels.h"
#include "tracking_test_util.h"
#include "ve_tracking/starklightning.h"

using velmor::sotTracker::ClassificationHead;
using velmor::sotTracker::StarkLightning;
using velmor::sotTracker::Tracker;

namespace {

// The tiny networks average 224 x 224 planes in single precision: their
// features carry rounding of a few parts in ten thousand.
constexpr double kPool = 3e-3;

struct Models {
    std::string search, templ, cls;
    std::vector<std::pair<unsigned char*, long>> buffers()
    {
        return { trackingtest::buffer(search), trackingtest::buffer(templ), trackingtest::buffer(cls) };
    }
};

Models models(const std::array<float, 4>& box)
{
    static const std::string templ = trackingmodels::templateNet();
    static const std::string cls = trackingmodels::classifier();
    return { trackingmodels::searchNet(box), templ, cls };
}

const cv::Scalar kColour(40, 80, 120);

using trackingtest::scoreForColour;

struct RegionCase {
    const char* what;
    cv::Rect box;
    float f, s, dx, dy;
    int side, left, right, top, bottom;
    cv::Rect region;
};

class SearchRegion : public ::testing::TestWithParam<RegionCase> { };

TEST_P(SearchRegion, SquareAroundTheBoxClippedToTheFrame)
{
    const RegionCase c = GetParam();
    StarkLightning t;
    cv::Mat frame(720, 1280, CV_8UC3, kColour);
    cv::Rect box = c.box;
    EXPECT_EQ(t.setSearchBbox(frame, box, c.f, c.s, c.dx, c.dy), 1);
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(t.searchSide(), c.side) << c.what;
    EXPECT_EQ(t.padLeft(), c.left) << c.what;
    EXPECT_EQ(t.padRight(), c.right) << c.what;
    EXPECT_EQ(t.padTop(), c.top) << c.what;
    EXPECT_EQ(t.padBottom(), c.bottom) << c.what;
    EXPECT_EQ(t.searchRegion, c.region) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchRegion,
    ::testing::Values(
        RegionCase { "past the left and top", { 100, 100, 40, 90 }, 5, 1, 0, 0, 300, 30, 0, 5, 0, { 0, 0, 270, 295 } },
        RegionCase { "template region", { 100, 100, 40, 90 }, 2, 1, 0, 0, 120, 0, 0, 0, 0, { 60, 85, 120, 120 } },
        // sqrt(200) * 5 = 70.7 -> 71; origin round(1224.5) = 1225, round(669.5) = 670.
        RegionCase {
            "past the right and bottom", { 1250, 700, 20, 10 }, 5, 1, 0, 0, 71, 0, 16, 0, 21, { 1225, 670, 55, 50 } },
        RegionCase {
            "scaled and offset", { 500, 300, 40, 90 }, 5, 1.5f, 3, -2, 450, 0, 0, 0, 0, { 298, 118, 450, 450 } }));

class Stark : public ::testing::Test {
protected:
    // Loads a tracker whose search network answers `out`, takes a template of
    // `box` on a uniform 1280 x 720 frame and prepares a step around it.
    void start(const std::array<float, 4>& out, const cv::Rect& box)
    {
        m = models(out);
        ASSERT_EQ(t.initByBinaryBuffer("stark-lightning", m.buffers(), 32.f), 1);
        cv::Rect b = box;
        t.setSearchBbox(frame, b, 2.0f, 1.0f, 0, 0);
        ASSERT_EQ(t.initTemplate(frame, b), 1);
        t.initDynamicTemplate(frame.clone(), b);
        t.setSearchBbox(frame, b, 5.0f, 1.0f, 0, 0);
    }
    Models m;
    StarkLightning t;
    cv::Mat frame { 720, 1280, CV_8UC3, kColour };
};

struct MapCase {
    const char* what;
    cv::Rect box;
    std::array<float, 4> out;
    cv::Rect expected;
};

class StarkMapBack : public Stark, public ::testing::WithParamInterface<MapCase> { };

TEST_P(StarkMapBack, SearchBoxMapsBackToTheFrame)
{
    const MapCase c = GetParam();
    start(c.out, c.box);
    t.track(frame);
    EXPECT_EQ(t.predictedBbox, c.expected) << c.what;
    EXPECT_EQ(t.bbox, c.expected) << c.what;
    EXPECT_NEAR(t.score, scoreForColour(kColour), kPool) << c.what;
}

// Search side 300 for a 40 x 90 box, so r = 320 / 300; a 0.25 box is 75 pixels.
INSTANTIATE_TEST_SUITE_P(Cases, StarkMapBack,
    ::testing::Values(MapCase { "centred", { 600, 300, 40, 90 }, { 0.5f, 0.5f, 0.25f, 0.25f }, { 582, 307, 75, 75 } },
        MapCase { "entirely left of the frame", { 10, 300, 40, 90 }, { 0.1f, 0.5f, 0.25f, 0.25f }, { 0, 307, 10, 75 } },
        MapCase { "past the right edge", { 1240, 300, 40, 90 }, { 0.9f, 0.5f, 0.25f, 0.25f }, { 1270, 307, 10, 75 } },
        MapCase { "above the frame", { 600, 5, 40, 90 }, { 0.5f, 0.2f, 0.25f, 0.25f }, { 582, 0, 75, 10 } },
        MapCase { "past the bottom edge", { 600, 625, 40, 90 }, { 0.5f, 0.6f, 0.25f, 0.25f }, { 582, 662, 75, 57 } }));

TEST_F(Stark, SearchCropIsPastedAfterThePaddingAndMasked)
{
    start({ 0.5f, 0.5f, 0.25f, 0.25f }, { 100, 100, 40, 90 }); // search square 300 past left (30) and top (5)
    t.track(frame);
    const cv::Mat& mask = t.searchMaskView();
    ASSERT_EQ(mask.size(), cv::Size(320, 320));
    // Paste at (trunc(30 * 320 / 300), trunc(5 * 320 / 300)) = (32, 5), size 288 x 314.
    EXPECT_EQ(mask.at<float>(4, 100), 1.f);
    EXPECT_EQ(mask.at<float>(5, 31), 1.f);
    EXPECT_EQ(mask.at<float>(5, 32), 0.f);
    EXPECT_EQ(mask.at<float>(318, 319), 0.f);
    EXPECT_EQ(mask.at<float>(319, 100), 1.f);
    EXPECT_FLOAT_EQ(t.lastResizeFactor(), 320.f / 300.f);
    const cv::Mat& blob = t.searchBlobView();
    const float* plane0 = blob.ptr<float>(0);
    EXPECT_NEAR(plane0[0], -0.485f / 0.229f, 1e-5); // padding: zero before normalising
    EXPECT_NEAR(plane0[100 * 320 + 100], (40 / 255.f - 0.485f) / 0.229f, 1e-4); // channel 0 of the BGR frame
    const float* plane2 = blob.ptr<float>(2);
    EXPECT_NEAR(plane2[100 * 320 + 100], (120 / 255.f - 0.406f) / 0.225f, 1e-4);
}

TEST_F(Stark, TemplateMaskAndFeaturesComeFromTheTemplateNetwork)
{
    // Template square 120 reaches 30 past the left edge: paste at 32 of 128,
    // so the two leftmost 16-pixel mask blocks are padding.
    start({ 0.5f, 0.5f, 0.25f, 0.25f }, { 10, 300, 40, 90 });
    const std::vector<float>& mask = t.templateMaskValues();
    ASSERT_EQ(mask.size(), 64u);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_FLOAT_EQ(mask[r * 8 + c], c < 2 ? 1.f : 0.f) << r << "," << c;
    const std::vector<float>& feat = t.templateFeatures();
    ASSERT_EQ(feat.size(), 8192u);
    EXPECT_FLOAT_EQ(feat[4096], 0.5f);
}

TEST_F(Stark, SuccessAtExactlyTheConfidenceThreshold)
{
    start({ 0.5f, 0.5f, 0.25f, 0.25f }, { 600, 300, 40, 90 });
    t.track(frame);
    const float s = t.score;
    cv::Rect b = t.bbox;
    t.confidenceThreshold = 100.f * s;
    t.setSearchBbox(frame, b, 5.0f, 1.0f, 0, 0);
    EXPECT_EQ(t.track(frame), 1);
    t.confidenceThreshold = 100.f * s + 0.01f;
    t.setSearchBbox(frame, b, 5.0f, 1.0f, 0, 0);
    EXPECT_EQ(t.track(frame), 0);
}

TEST_F(Stark, SimilarityUsesTheInitialOrTheDynamicFeature)
{
    start({ 0.5f, 0.5f, 0.25f, 0.25f }, { 600, 300, 40, 90 });
    cv::Mat two = frame.clone();
    const cv::Scalar other(200, 10, 60);
    two(cv::Rect(0, 0, 200, 200)).setTo(other);
    t.initDynamicTemplate(two, cv::Rect(10, 10, 50, 50));
    t.score = 0.123f;
    cv::Rect box(700, 400, 30, 30);
    EXPECT_NEAR(t.getSimilarity(two, box, false), scoreForColour(kColour), kPool);
    EXPECT_NEAR(t.getSimilarity(two, box, true), scoreForColour(other), kPool);
    EXPECT_FLOAT_EQ(t.score, 0.123f);
}

struct SmoothCase {
    const char* what;
    cv::Rect oldBox;
    std::array<float, 4> out;
    cv::Rect predicted;
    cv::Rect smoothed;
};

class StarkSmoothing : public Stark, public ::testing::WithParamInterface<SmoothCase> { };

TEST_P(StarkSmoothing, TrackV2BlendsEightTenthsOfTheOldBox)
{
    const SmoothCase c = GetParam();
    start(c.out, { 600, 300, 40, 90 });
    cv::Mat region(100, 200, CV_8UC3, kColour);
    t.bbox = c.oldBox;
    t.trackV2(region);
    EXPECT_EQ(t.predictedBbox, c.predicted) << c.what;
    EXPECT_EQ(t.bbox, c.smoothed) << c.what;
    EXPECT_NEAR(t.score, scoreForColour(kColour), kPool);
}

INSTANTIATE_TEST_SUITE_P(Cases, StarkSmoothing,
    ::testing::Values(
        // predicted centre (100, 50), 40 x 20; old centre (51, 26), 60 x 30 ->
        // centre (60.8, 30.8), size 56 x 28.
        SmoothCase { "inside", { 21, 11, 60, 30 }, { 0.5f, 0.5f, 0.2f, 0.2f }, { 80, 40, 40, 20 }, { 32, 16, 56, 28 } },
        // predicted (0, 40, 30, 20) after clipping; old centre (0, 11), 20 x 20 ->
        // centre (3, 18.8), size 22 x 20: x1 = -8 is clamped and the width stays 22.
        SmoothCase { "crossing the left edge", { -10, 1, 20, 20 }, { 0.05f, 0.5f, 0.2f, 0.2f }, { 0, 40, 30, 20 },
            { 0, 8, 22, 20 } }));

TEST(StarkLifecycle, ReleaseOnceAndTooFewModels)
{
    LoggerCapture log;
    Models m = models({ 0.5f, 0.5f, 0.2f, 0.2f });
    {
        StarkLightning t;
        auto b = m.buffers();
        b.pop_back();
        EXPECT_EQ(t.initByBinaryBuffer("stark-lightning", b, 32.f), 0);
        cv::Mat frame(100, 100, CV_8UC3, kColour);
        EXPECT_EQ(t.track(frame), 0); // nothing loaded: refused without a crash
        EXPECT_EQ(t.release(), 1);
        EXPECT_EQ(t.release(), 0);
    }
    {
        std::unique_ptr<Tracker> t(new StarkLightning);
        EXPECT_EQ(t->initByBinaryBuffer("stark-lightning", m.buffers(), 32.f), 1);
        EXPECT_EQ(t->trackerName, "stark-lightning");
    } // deleted through the base pointer
    const auto records = log.take();
    EXPECT_EQ(countLogLines(records, "tracker_id_0", " release a tracker;"), 2u);
    EXPECT_EQ(countLogLines(records, "ClassificationHead", "cls: released !"), 2u);
}

TEST(StarkLifecycle, BrokenModelsAreRefusedWithALogLine)
{
    struct Bad {
        const char* what;
        int slot;
        std::string bytes;
    };
    const std::vector<Bad> cases = {
        { "search slot not a network", 0, trackingtest::garbage(3000) },
        { "search slot with other inputs", 0, trackingmodels::classifier() },
        { "template features too short", 1, trackingmodels::templateNet(4096) },
        { "template slot truncated", 1, trackingmodels::templateNet().substr(0, 500) },
        { "classifier feature too short", 2, trackingmodels::classifier(512) },
        { "classifier slot empty", 2, std::string() },
    };
    for (const auto& c : cases) {
        LoggerCapture log;
        Models m = models({ 0.5f, 0.5f, 0.2f, 0.2f });
        std::string bytes = c.bytes;
        auto b = m.buffers();
        b[c.slot]
            = bytes.empty() ? std::make_pair(static_cast<unsigned char*>(nullptr), 0L) : trackingtest::buffer(bytes);
        StarkLightning t;
        EXPECT_EQ(t.initByBinaryBuffer("stark-lightning", b, 32.f), 0) << c.what;
        EXPECT_GE(countLogLines(log.take(), "", "cannot"), 1u) << c.what;
        cv::Mat frame(100, 100, CV_8UC3, kColour);
        cv::Rect box(10, 10, 20, 20);
        EXPECT_EQ(t.initTemplate(frame, box), 0) << c.what;
        EXPECT_EQ(t.track(frame), 0) << c.what;
    }
}

TEST(StarkLifecycle, PathFormReadsAndKeepsTheCallersFiles)
{
    Models m = models({ 0.5f, 0.5f, 0.2f, 0.2f });
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ve_stark_paths";
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (auto* bytes : { &m.search, &m.templ, &m.cls }) {
        paths.push_back((dir / ("model" + std::to_string(paths.size()) + ".mnn")).string());
        std::ofstream(paths.back(), std::ios::binary) << *bytes;
    }
    StarkLightning t;
    EXPECT_EQ(t.init("stark-lightning", paths, 32.f), 1);
    for (const auto& p : paths)
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    std::vector<std::string> missing = paths;
    missing[1] = (dir / "absent.mnn").string();
    StarkLightning u;
    EXPECT_EQ(u.init("stark-lightning", missing, 32.f), 0);
    std::filesystem::remove_all(dir);
}

} // namespace
