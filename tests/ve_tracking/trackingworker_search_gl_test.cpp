// The tracking worker's search-region mode on the GPU: the region-size table,
// the region geometry (105-degree cap, 1000-pixel render cap, neighbouring
// regions), the search image's orientation, the attempt levels, the detection
// cadence, the area rule of the panorama-texture step, and a run that follows
// a moving object of a synthetic clip against its true direction.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "support/onnx/trackingmodels.h"
#include "tracking_fakes.h"
#include "tracking_gl_util.h"
#include "trackingclip/tracking_clip.h"
#include "ve_cv_core/projector.h"
#include "ve_tracking/geotransform.h"
#include "ve_tracking/trackingworker.h"

using namespace velmor;
using trackingtest::ColourDetector;
using trackingtest::ColourTracker;
using trackingtest::upload;

namespace {

constexpr double kDeg = M_PI / 180.0;

// Finds the clip's object anywhere in the search image it is given, and
// remembers what it was given.
class RegionTracker : public ColourTracker {
public:
    RegionTracker()
        : ColourTracker(vetest::isClipObjectPixel, 6)
    {
    }
    int trackV2(const cv::Mat& image) override
    {
        ++calls;
        images.push_back(image.clone());
        expected.push_back(bbox);
        cv::Rect found;
        if (trackingtest::findColour(image, cv::Rect(0, 0, image.cols, image.rows), test, found) < minPixels) {
            score = 0.f;
            return 0;
        }
        bbox = found;
        predictedBbox = found;
        score = trackScore;
        return 1;
    }
    int calls = 0;
    std::vector<cv::Mat> images;
    std::vector<cv::Rect> expected;
};

// Returns the box it was given moved by `shift` and sized `size` (when set).
class EchoTracker : public ColourTracker {
public:
    EchoTracker()
        : ColourTracker(vetest::isClipObjectPixel)
    {
    }
    int trackV2(const cv::Mat&) override
    {
        ++calls;
        bbox.x += shift;
        score = 0.9f;
        return 1;
    }
    int shift = 0;
    int calls = 0;
};

void saveShot(const std::string& name, const cv::Mat& image)
{
    std::filesystem::create_directories("screenshots");
    cv::imwrite("screenshots/" + name + ".png", image);
}

vetest::TrackingClip makeClip(std::function<vetest::ClipPose(int)> path)
{
    vetest::TrackingClipOptions o;
    o.width = 960;
    o.height = 480;
    o.path = std::move(path);
    return vetest::TrackingClip(o);
}

cv::Rect objectBox(
    const cv::Matx33d& V, const vetest::ClipPose& pose, double radiusDeg, int width, int height, float fov)
{
    return trackingtest::objectBox(V, pose, radiusDeg, width, height, fov, 0.f);
}

// Angle (degrees) between the view's direction and the object's.
double viewError(const TrackingWorker& w, const vetest::ClipPose& pose)
{
    const cv::Vec3d view(w.viewRotation(2, 0), w.viewRotation(2, 1), w.viewRotation(2, 2));
    const cv::Vec3d object = vetest::viewDirection(pose.pitchDeg, pose.yawDeg);
    return std::acos(std::max(-1.0, std::min(1.0, view.dot(object) / cv::norm(view)))) / kDeg;
}

void setView(TrackingWorker& w, double pitchDeg, double yawDeg)
{
    w.roll = 0.f;
    w.pitch = static_cast<float>(pitchDeg * kDeg);
    w.yaw = static_cast<float>(yawDeg * kDeg);
    GeoTransform::eulerAngles2Rotation(w.roll, w.pitch, w.yaw, w.viewRotation);
    w.curOrient = w.prevOrient = GeoTransform::eulerAngles2Quaternion(w.roll, w.pitch, w.yaw);
}

class SearchRegionGl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }

    // The all-in-one set-up on the tiny networks, then the stand-ins.
    template <typename T = RegionTracker> T* setUpWorker(TrackingWorker& w, int width, int height, bool withDetector)
    {
        auto buf = [](std::string& b) {
            return std::make_pair(reinterpret_cast<unsigned char*>(&b[0]), static_cast<long>(b.size()));
        };
        const std::vector<std::pair<unsigned char*, long>> buffers { buf(search), buf(templ), buf(cls), buf(det) };
        EXPECT_EQ(w.init("stark-lightning", buffers, 32.f, 45.f, width, height, 100.f), 0);
        auto tracker = std::make_unique<T>();
        T* raw = tracker.get();
        w.tracker = std::move(tracker);
        auto detector = std::make_unique<ColourDetector>(vetest::isClipObjectPixel, 0, 6);
        this->detector = detector.get();
        w.detector = std::move(detector);
        if (withDetector)
            w.targetClass = "person";
        return raw;
    }

    // Points the view at `pose` offset by (dPitch, dYaw) degrees, puts the
    // object's box into curBbox and turns onto it (frameCount 0 -> 1).
    void aimAt(TrackingWorker& w, Texture& panorama, const vetest::ClipPose& pose, double dPitch, double dYaw)
    {
        setView(w, pose.pitchDeg + dPitch, pose.yawDeg + dYaw);
        w.frameCount = 0;
        w.curBbox = objectBox(w.viewRotation, pose, 3.5, w.trackWidth, w.trackHeight, w.baseFov);
        w.lastBbox = w.curBbox;
        w.searchTexture = panorama;
        w.calcOrientWithBboxV2();
    }

    vetest::GlTestContext gl;
    std::string search = trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f });
    std::string templ = trackingmodels::templateNet();
    std::string cls = trackingmodels::classifier();
    std::string det = trackingmodels::detector({});
    ColourDetector* detector = nullptr;
};

// ---------------------------------------------------------------------------

TEST(SearchRegionSize, TableByTrackerLevelAndFrame)
{
    struct Case {
        const char* name;
        int frameCount, level;
        cv::Rect box;
        int size;
    };
    const Case cases[] = {
        { "stark-lightning", 1, 0, { 5, 7, 100, 80 }, 448 },
        { "stark-lightning", 1, 1, { 0, 0, 100, 80 }, 806 },
        { "stark-lightning", 1, 2, { 0, 0, 100, 80 }, 268 },
        { "stark-lightning", 1, 6, { 0, 0, 100, 80 }, 448 },
        { "stark-lightning", 0, 0, { 0, 0, 100, 80 }, 179 }, // template context: factor 2
        { "nanotrack", 1, 0, { 0, 0, 100, 80 }, 361 },
        { "nanotrack", 0, 0, { 0, 0, 100, 80 }, 180 },
        { "nanotrack", 1, 1, { 0, 0, 100, 80 }, 650 },
        { "stark-lightning", 1, 0, { 0, 0, 0, 80 }, 0 }, // no area
        { "nanotrack", 1, 0, { 0, 0, 0, 0 }, 0 },
        { "other", 1, 1, { 0, 0, 100, 80 }, 1 }, // unknown: the level factor
        { "other", 1, 2, { 0, 0, 100, 80 }, 0 },
    };
    for (const Case& c : cases) {
        TrackingWorker w;
        w.trackerName = c.name;
        w.frameCount = c.frameCount;
        EXPECT_EQ(w.calcSearchRegionSize(c.box, c.level), c.size)
            << c.name << " frame " << c.frameCount << " level " << c.level;
    }
    TrackingWorker w;
    float f = 0.f;
    const float factors[] = { 1.f, 1.f, 2.f, 0.5f, 1.f, 1.f, 1.f, 1.f };
    for (int level = 0; level < 8; ++level) {
        w.adjustSearchRegion(f, level);
        EXPECT_FLOAT_EQ(f, factors[level]) << level;
    }
    EXPECT_EQ(w.detectionInterval, 150);
}

TEST(DebugImages, WrittenOnlyWithADebugPath)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ve_tracking_debug_images";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    TrackingWorker w;
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    w.debugCVMat(image, "region.png");
    EXPECT_FALSE(std::filesystem::exists(folder / "region.png"));
    w.setDebugPath((folder / "dbg_").string());
    w.debugCVMat(image, "region.png");
    EXPECT_TRUE(std::filesystem::exists(folder / "dbg_region.png"));
    // A link at the name is replaced; the file it named keeps its bytes.
    const std::filesystem::path named = folder / "someone_elses.txt";
    {
        std::ofstream(named) << "kept";
    }
    std::filesystem::create_symlink(named, folder / "dbg_linked.png");
    w.debugCVMat(image, "linked.png");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "dbg_linked.png"));
    EXPECT_EQ(cv::imread((folder / "dbg_linked.png").string()).size(), image.size());
    std::ifstream kept(named);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

TEST_F(SearchRegionGl, PathSetUpKeepsTheModelFiles)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ve_tracking_path_setup";
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    const std::string* nets[] = { &search, &templ, &cls, &det };
    for (int i = 0; i < 4; ++i) {
        paths.push_back((folder / ("net" + std::to_string(i) + ".onnx")).string());
        FILE* f = std::fopen(paths.back().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(nets[i]->data(), 1, nets[i]->size(), f);
        std::fclose(f);
    }
    TrackingWorker w;
    w.init("stark-lightning", paths, 32.f, 45.f, 320, 160, 100.f);
    EXPECT_TRUE(w.initialized);
    for (const auto& p : paths)
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    std::filesystem::remove_all(folder);
}

// The region of each level: its size, scale, rotation and view description;
// the 105-degree cap with the 1000-pixel render cap; the level-1 region kept
// for the detector; and a search image in the region's orientation.
TEST_F(SearchRegionGl, RegionGeometryOfEachLevel)
{
    LoggerCapture log;
    const auto still = makeClip([](int) { return vetest::ClipPose { 0, 0, false }; });
    Texture panorama = upload(still.equirectangular(0));
    TrackingWorker w;
    setUpWorker(w, 1280, 640, false);
    setView(w, 5, 20);
    w.frameCount = 1;
    w.curBbox = cv::Rect(600, 280, 100, 80);
    const float t = std::tan(50.f * static_cast<float>(kDeg));
    for (int level = 0; level <= 7; ++level) {
        SCOPED_TRACE(level);
        cv::Mat out;
        ASSERT_TRUE(w.updateSearchRegion(panorama, out, level));
        const int size0 = w.calcSearchRegionSize(w.curBbox, level);
        EXPECT_NEAR(w.searchRegionSize, size0, 1);
        EXPECT_EQ(out.size(), cv::Size(w.searchRegionSize, w.searchRegionSize));
        EXPECT_EQ(out.type(), CV_8UC3);
        EXPECT_NEAR(w.searchRegionScale, size0 / 320.f, 1.f / 320);
        const float A = 2.f * std::atan(size0 / 1280.f * t) / static_cast<float>(kDeg);
        const auto& planar = w.searchView.planar_parameter();
        EXPECT_EQ(w.searchView.observation_type(), ObservationParameter::PLANAR);
        EXPECT_NEAR(planar.h_fov(1), A / 2, 1e-3);
        EXPECT_NEAR(planar.v_fov(0), -A / 2, 1e-3);
        EXPECT_NEAR(planar.width(), w.searchRegionSize, 1);
        // Centre of the region: the view, or the view turned by A.
        float p = w.pitch, y = w.yaw;
        const float a = A * static_cast<float>(kDeg);
        if (level == 3)
            p += a;
        if (level == 4)
            p -= a;
        if (level == 5)
            y -= a;
        if (level == 6)
            y += a;
        cv::Matx33d expected;
        GeoTransform::eulerAngles2Rotation(w.roll, p, y, expected);
        EXPECT_LT(cv::norm(w.searchRotation - expected, cv::NORM_INF), 1e-5);
        EXPECT_FLOAT_EQ(planar.rotation(5), static_cast<float>(w.searchRotation(1, 2)));
        if (level == 1) {
            EXPECT_EQ(w.detectionRegionFrame.data, out.data);
            EXPECT_FLOAT_EQ(w.detectionRegionScale, w.searchRegionScale);
        }
    }
    // A box that needs more than 105 degrees: the 105-degree region, rendered
    // at 1000 pixels, with the scale of the uncapped 1399-pixel side.
    w.curBbox = cv::Rect(0, 0, 600, 600);
    cv::Mat big;
    ASSERT_TRUE(w.updateSearchRegion(panorama, big, 0));
    EXPECT_EQ(w.searchRegionSize, 1000);
    EXPECT_EQ(big.size(), cv::Size(1000, 1000));
    EXPECT_NEAR(w.searchRegionScale, 1399.f / 320.f, 1.f / 320);
    EXPECT_NEAR(w.searchView.planar_parameter().h_fov(1), 52.5f, 1e-3);
    EXPECT_NEAR(w.searchView.planar_parameter().width(), 1399.f, 1.f);
    saveShot("tracking_search_region_capped", big);

    // The search image the tracker sees is the region shrunk to 320 pixels,
    // the right way up (the object off the centre shows a flip).
    const vetest::ClipPose object { 0, 0, false };
    setView(w, -4, 6);
    w.curBbox = objectBox(w.viewRotation, object, 3.5, 1280, 640, 100.f);
    const cv::Rect before = w.curBbox;
    w.frameCount = 1;
    auto* tracker = static_cast<RegionTracker*>(w.tracker.get());
    w.searchTexture = panorama;
    w.calcOrientInternal(0);
    ASSERT_EQ(tracker->images.size(), 1u);
    const cv::Mat& seen = tracker->images[0];
    EXPECT_EQ(seen.size(), cv::Size(320, 320));
    cv::Mat expectedImage;
    cv::resize(w.searchRegionFrame, expectedImage, seen.size(), 0, 0, cv::INTER_AREA);
    cv::Mat diff;
    cv::absdiff(seen, expectedImage, diff);
    EXPECT_LT(cv::mean(diff)[0], 12.0);
    cv::Mat flipped;
    cv::flip(expectedImage, flipped, 0);
    cv::absdiff(seen, flipped, diff);
    const double flippedMean = cv::mean(diff)[0];
    cv::absdiff(seen, expectedImage, diff);
    EXPECT_LT(cv::mean(diff)[0], flippedMean);
    // The tracker was handed the box centred in the search image.
    const cv::Rect given = tracker->expected[0];
    EXPECT_EQ(given.width, static_cast<int>(before.width / w.searchRegionScale));
    EXPECT_EQ(given.height, static_cast<int>(before.height / w.searchRegionScale));
    EXPECT_NEAR(given.x + given.width / 2.0, 160, 1);
    EXPECT_NEAR(given.y + given.height / 2.0, 160, 1);
    // The found box maps back to region pixels by the scale.
    EXPECT_TRUE(w.tracking);
    EXPECT_NEAR(w.curBbox.width, tracker->bbox.width * w.searchRegionScale, 1.0);
    saveShot("tracking_search_image", seen);
}

// Following the clip's object with levels and the detector: the view turns
// straight onto the object each step; while it is hidden every level fails,
// the detector is asked every step and the view stays.
TEST_F(SearchRegionGl, FollowsTheObjectAcrossTheClip)
{
    LoggerCapture log;
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    const auto clip = makeClip([](int i) {
        vetest::ClipPose p;
        p.yawDeg = -20 + 0.8 * i;
        p.pitchDeg = 5 * std::sin(2 * M_PI * i / 40.0);
        p.hidden = i >= 24 && i < 30;
        return p;
    });
    TrackingWorker w;
    auto* tracker = setUpWorker(w, 480, 240, true);
    Texture first = upload(clip.equirectangular(0));
    aimAt(w, first, clip.pose(0), 4, -9);
    EXPECT_EQ(w.frameCount, 1);
    EXPECT_LT(viewError(w, clip.pose(0)), 1.0);
    saveShot("tracking_search_first_view", w.trackFrame);

    double worst = 0;
    cv::Matx33d beforeHidden;
    for (int i = 1; i < 24; ++i) {
        Texture frame = upload(clip.equirectangular(i));
        w.calcOrientByTracking(frame, 7);
        ASSERT_TRUE(w.tracking) << "frame " << i;
        worst = std::max(worst, viewError(w, clip.pose(i)));
        EXPECT_EQ(w.frameCount, i + 1);
        EXPECT_EQ(w.trackFrame.size(), cv::Size(480, 240));
        beforeHidden = w.viewRotation;
    }
    EXPECT_LT(worst, 1.5);
    saveShot("tracking_search_followed", w.trackFrame);

    for (int i = 24; i < 30; ++i) {
        Texture frame = upload(clip.equirectangular(i));
        const int before = tracker->calls;
        const int detectorBefore = detector->calls;
        w.calcOrientByTracking(frame, 7);
        EXPECT_FALSE(w.tracking) << "frame " << i;
        EXPECT_EQ(tracker->calls - before, 7) << "levels 0 to 6";
        EXPECT_GT(detector->calls, detectorBefore) << "the detector runs on every lost step";
        EXPECT_LT(cv::norm(w.viewRotation - beforeHidden, cv::NORM_INF), 1e-9) << "the view stays";
    }
    saveShot("tracking_search_hidden", w.trackFrame);

    // The object comes back about 5 degrees further on: taken back.
    for (int i = 30; i < 34; ++i) {
        Texture frame = upload(clip.equirectangular(i));
        w.calcOrientByTracking(frame, 7);
    }
    EXPECT_TRUE(w.tracking);
    EXPECT_LT(viewError(w, clip.pose(33)), 1.5);
}

// An object 40 degrees beside the view is outside the levels 0 to 4 and
// inside a neighbouring region: with 7 attempts the view turns into that
// region and onto the object; with 1 attempt only level 0 is tried.
TEST_F(SearchRegionGl, NeighbouringRegionsFindAnObjectBesideTheView)
{
    LoggerCapture log;
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    const vetest::ClipPose object { 0, 0, false };
    const auto still = makeClip([](int) { return vetest::ClipPose { 0, 0, false }; });
    Texture panorama = upload(still.equirectangular(0));
    for (double side : { 40.0, -40.0 }) {
        for (int attempts : { 1, 7 }) {
            SCOPED_TRACE(std::to_string(side) + " degrees, attempts " + std::to_string(attempts));
            TrackingWorker w;
            auto* tracker = setUpWorker(w, 480, 240, false);
            aimAt(w, panorama, object, 0, 0);
            setView(w, 0, side);
            const cv::Matx33d before = w.viewRotation;
            w.calcOrientByTracking(panorama, attempts);
            if (attempts == 1) {
                EXPECT_EQ(tracker->calls, 1);
                EXPECT_FALSE(w.tracking);
                EXPECT_LT(cv::norm(w.viewRotation - before, cv::NORM_INF), 1e-9);
                continue;
            }
            ASSERT_TRUE(w.tracking);
            EXPECT_GE(tracker->calls, 6) << "levels 0 to 4 fail first";
            EXPECT_LT(viewError(w, object), 1.5);
        }
    }
}

// Periodic detection: with the target held, the detector runs once every
// detectionInterval steps (150 by default).
TEST_F(SearchRegionGl, DetectionEveryIntervalWhileHeld)
{
    LoggerCapture log;
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    const vetest::ClipPose object { 0, 0, false };
    const auto still = makeClip([](int) { return vetest::ClipPose { 0, 0, false }; });
    Texture panorama = upload(still.equirectangular(0));
    TrackingWorker w;
    setUpWorker(w, 240, 120, true);
    aimAt(w, panorama, object, 0, 0);
    std::vector<int> detections;
    for (int step = 1; step <= 301; ++step) {
        const int before = detector->calls;
        w.calcOrientByTracking(panorama, 7);
        ASSERT_TRUE(w.tracking) << step;
        if (detector->calls > before)
            detections.push_back(step);
    }
    EXPECT_EQ(detections, std::vector<int>({ 150, 300 }));
    EXPECT_LT(viewError(w, object), 1.5);
}

// The panorama-texture step: a held box of 50 x 50 view pixels (area 2500)
// is declared lost, 51 x 50 is not; one re-orientation pass never re-tracks.
TEST_F(SearchRegionGl, PanoramaStepAreaRuleAndReorientPasses)
{
    LoggerCapture log;
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    const auto still = makeClip([](int) { return vetest::ClipPose { 0, 0, false }; });
    Texture panorama = upload(still.equirectangular(0));
    struct Case {
        cv::Size box;
        bool held;
    };
    for (const Case& c : { Case { { 50, 50 }, false }, Case { { 51, 50 }, true } }) {
        TrackingWorker w;
        setUpWorker<EchoTracker>(w, 480, 240, false);
        w.useInternalV2 = true;
        setView(w, 0, 0);
        w.frameCount = 1;
        w.curBbox = w.lastBbox = cv::Rect(0, 0, c.box.width, c.box.height);
        w.calcOrientByTrackingV2(panorama, 1, 3);
        EXPECT_EQ(w.tracking, c.held) << c.box;
        EXPECT_EQ(w.lostFrames, c.held ? 0 : 1) << c.box;
        EXPECT_EQ(w.frameCount, 2);
        EXPECT_EQ(w.fpsFrames, 1);
        EXPECT_GT(w.curFps, 0.0);
    }
    for (int passes : { 1, 3 }) {
        TrackingWorker w;
        auto* echo = setUpWorker<EchoTracker>(w, 480, 240, false);
        echo->shift = 120; // far enough to ask for re-orientation every time
        w.useInternalV2 = true;
        setView(w, 0, 0);
        w.frameCount = 1;
        w.curBbox = w.lastBbox = cv::Rect(0, 0, 60, 60);
        w.calcOrientByTrackingV2(panorama, passes, 3);
        EXPECT_EQ(echo->calls, passes);
    }
}

// Degenerate targets: a box without area, an unknown tracker name, no set-up.
TEST_F(SearchRegionGl, DegenerateTargetsFailTheStepCleanly)
{
    const auto still = makeClip([](int) { return vetest::ClipPose { 0, 0, false }; });
    Texture panorama = upload(still.equirectangular(0));
    struct Case {
        const char* what;
        cv::Rect box;
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        { "zero width", { 10, 10, 0, 40 }, "stark-lightning", "gives no search region" },
        { "zero height", { 10, 10, 40, 0 }, "nanotrack", "gives no search region" },
        { "unknown tracker", { 10, 10, 40, 40 }, "siamese", "unknown tracker" },
    };
    for (const Case& c : cases) {
        LoggerCapture log;
        TrackingWorker w;
        auto* tracker = setUpWorker(w, 320, 160, true);
        setView(w, 3, 7);
        const cv::Matx33d before = w.viewRotation;
        w.frameCount = 1;
        w.curBbox = c.box;
        w.trackerName = c.name;
        w.calcOrientByTracking(panorama, 7);
        EXPECT_FALSE(w.tracking) << c.what;
        EXPECT_EQ(tracker->calls, 0) << c.what;
        EXPECT_EQ(w.frameCount, 2) << c.what;
        EXPECT_LT(cv::norm(w.viewRotation - before, cv::NORM_INF), 1e-9) << c.what;
        EXPECT_FALSE(w.trackFrame.empty()) << c.what;
        EXPECT_TRUE(log.saw(c.line)) << c.what;
    }
    LoggerCapture log;
    TrackingWorker bare;
    bare.calcOrientByTracking(panorama, 7);
    bare.calcOrientByTrackingV2(panorama, 2, 3);
    EXPECT_EQ(bare.frameCount, 0);
    EXPECT_TRUE(log.saw("refused"));
}

} // namespace
