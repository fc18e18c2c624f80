/*
 * Checks on synthetic geometry how keypoint matches become traces, how traces are triangulated,
 * and how reprojection errors decide which matches are cut. Most cases start from a stereo pair
 * with known projections, so expected values can be worked out by hand. A keypoint's index ties it
 * to its trace, with -1 for none, and image names lead to cameras through indexes registered on
 * the model beforehand. The later tests cover blended renders and saved debug images. Command line
 * flags are shared by the whole process, so a test that changes one holds a FlagSaver.
 */
#include "ve_calib/calib/calibration_fb.h"

#include "logged.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QTemporaryDir>

#include <cmath>

using namespace velmor::surround360;
using V2 = Camera::Vector2;
using V3 = Camera::Vector3;

namespace {

// Two rectilinear cameras 1 unit apart on the x axis, both looking along the
// rig's -z axis (camera frame = rig frame).
std::vector<Camera> stereoPair()
{
    // The negative y focal length turns the rig's upward y into image rows that grow downward. The
    // principal point starts at the image centre, (320, 240), so a point d units ahead has a
    // disparity of 400 / d pixels between the two cameras, about 67 at depth 6.
    std::vector<Camera> cams(2, Camera(Camera::Type::RECTILINEAR, V2(640, 480), V2(400, -400)));
    cams[0].origin = V3(-0.5, 0, 0);
    cams[1].origin = V3(0.5, 0, 0);
    return cams;
}

// Only the number of keypoints per image is given; their positions stay default-built, which is
// enough for tests that merge by name and index.
KeypointMap keypointsOf(const std::vector<std::pair<std::string, int>>& sizes)
{
    KeypointMap map;
    for (const auto& s : sizes)
        map[s.first].resize(static_cast<size_t>(s.second));
    return map;
}

// Each match pairs an index into the keypoints of a with one into those of b, so the order of the
// two names matters.
Overlap overlap(const std::string& a, const std::string& b, std::vector<std::pair<int64_t, int64_t>> matches)
{
    Overlap o;
    o.images = { a, b };
    o.matches = std::move(matches);
    return o;
}

TEST(FBCalibrationTraces, AssemblyMergesSharedKeypoints)
{
    {
        KeypointMap k = keypointsOf({ { "A", 1 }, { "B", 1 }, { "C", 1 } });
        testing::internal::CaptureStderr();
        // Both matches name keypoint 0 of B, which links A and C into one trace although they were
        // never matched directly.
        const auto traces = assembleTraces(k, { overlap("A", "B", { { 0, 0 } }), overlap("B", "C", { { 0, 0 } }) });
        EXPECT_NE(testing::internal::GetCapturedStderr().find("found 1 traces"), std::string::npos);
        ASSERT_EQ(traces.size(), 1u);
        const std::vector<std::pair<std::string, int>> refs = { { "A", 0 }, { "B", 0 }, { "C", 0 } };
        EXPECT_EQ(traces[0].references, refs);
        EXPECT_EQ(k.at("C")[0].index, 0);
    }
    {
        KeypointMap k = keypointsOf({ { "A", 1 }, { "B", 1 }, { "C", 1 }, { "D", 1 } });
        k.at("A")[0].index = 9; // stale indexes are reset first
        testing::internal::CaptureStderr();
        // A-B opens trace 0 and C-D trace 1; B-C then joins them by moving C and D into trace 0.
        // The emptied slot stays in the list, which is why two traces are reported, and trace
        // numbers held elsewhere remain valid.
        const auto traces = assembleTraces(k,
            { overlap("A", "B", { { 0, 0 } }), overlap("C", "D", { { 0, 0 } }), overlap("B", "C", { { 0, 0 } }),
                overlap("A", "D", { { 0, 0 } }) });
        EXPECT_NE(testing::internal::GetCapturedStderr().find("found 2 traces"), std::string::npos);
        ASSERT_EQ(traces.size(), 2u);
        const std::vector<std::pair<std::string, int>> refs = { { "A", 0 }, { "B", 0 }, { "C", 0 }, { "D", 0 } };
        EXPECT_EQ(traces[0].references, refs); // the A-D match added nothing
        EXPECT_TRUE(traces[1].references.empty());
        for (const char* n : { "A", "B", "C", "D" })
            EXPECT_EQ(k.at(n)[0].index, 0) << n;
    }
    {
        // No merging here: each match becomes a trace of its own with two references, first image
        // first, and a zero position until it is triangulated.
        const auto traces = buildMatchTraces({ overlap("A", "B", { { 1, 2 }, { 3, 4 } }) });
        ASSERT_EQ(traces.size(), 2u);
        EXPECT_EQ(traces[1].references[0], (std::pair<std::string, int>("A", 3)));
        EXPECT_EQ(traces[1].references[1], (std::pair<std::string, int>("B", 4)));
        EXPECT_EQ(traces[1].position, V3::Zero());
    }
}

TEST(FBCalibrationTraces, SameFrameTest)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The frame is the number before the dash, or the file name's number after the slash. It is
    // compared as a value, so a leading blank or plus sign makes no difference. Names without a
    // number, such as x.png, do not count as the same frame even when they are equal.
    for (const Case c : { Case { "00-01", "00-02", true }, Case { "00-01", "01-02", false },
             Case { "cam1/000010.png", "cam2/000010.png", true }, Case { "cam1/000010.png", "cam2/11.png", false },
             Case { " 7-a", "+7-b", true }, Case { "a/x.png", "b/x.png", false } })
        EXPECT_EQ(isSameFrameOverlap(overlap(c.a, c.b, {})), c.same) << c.a << " " << c.b;
}

TEST(FBCalibrationTraces, TriangulationOfKnownPoints)
{
    gflags::FlagSaver saver;
    const std::vector<Camera> cams = stereoPair();
    const V3 X(0.3, -0.2, -7);
    // X lies 0.8 to the right of camera 0 and 0.2 to the left of camera 1, so its columns are 320
    // + 400 * 0.8 / 7 = 365.7 and 320 - 400 * 0.2 / 7 = 308.6. Exact projections make the rays
    // meet, hence the tight bound.
    const V3 got = triangulatePoint({ { &cams[0], cams[0].rigToPixel(X) }, { &cams[1], cams[1].rigToPixel(X) } });
    EXPECT_LT((got - X).norm(), 1e-6) << got.transpose();

    // Camera 1 faces camera 0 from 10 units away; the rays meet behind
    // camera 1. With force_in_front the result is the mean of the two points
    // 10^6 along the rays; without it, the meeting point.
    std::vector<Camera> facing = stereoPair();
    facing[0].origin = V3(0, 0, 0);
    facing[1].origin = V3(0, 0, -10);
    // Half a turn about y makes camera 1 look along +z from z = -10. The point at z = -15 is then
    // 5 units behind it, while camera 0 has it 15 units ahead.
    facing[1].setRotation(V3(0, M_PI, 0));
    const V3 meet(1, 0, -15);
    const V2 p0 = facing[0].rigToPixel(meet), p1 = facing[1].rigToPixel(meet);
    const V3 far = (facing[0].pixelToRig(p0, 1e6) + facing[1].pixelToRig(p1, 1e6)) / 2;
    const V3 front = triangulatePoint({ { &facing[0], p0 }, { &facing[1], p1 } });
    // The bound is relative because the mean of the two far points is itself about 65000 units
    // from the origin, where an absolute 1e-6 would ask too much of the arithmetic.
    EXPECT_LT((front - far).norm(), 1e-6 * far.norm()) << front.transpose();
    FLAGS_force_in_front = false;
    const V3 behind = triangulatePoint({ { &facing[0], p0 }, { &facing[1], p1 } });
    EXPECT_LT((behind - meet).norm(), 1e-5) << behind.transpose();

    // Traces with a camera per image name: "00-00" is camera 0, "00-01" camera 1.
    FBCalibration m;
    m.setCameraIndex("00-00", 0);
    m.setCameraIndex("00-01", 1);
    KeypointMap k;
    k["00-00"] = { Keypoint { cams[0].rigToPixel(X) } };
    k["00-01"] = { Keypoint { cams[1].rigToPixel(X) } };
    // The trace's own references lead to the keypoints here; their index fields are left at the
    // default.
    std::vector<Trace> traces = buildMatchTraces({ overlap("00-00", "00-01", { { 0, 0 } }) });
    traces.emplace_back(); // an empty trace keeps its position
    traces.back().position = V3(1, 2, 3);
    testing::internal::CaptureStderr();
    m.triangulateTraces(traces, k, cams);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Mean SAD = "), std::string::npos);
    EXPECT_LT((traces[0].position - X).norm(), 1e-6);
    EXPECT_EQ(traces[1].position, V3(1, 2, 3));
}

// Overlap "00-00"/"00-01" whose match i has the reprojection error errors[i]
// (the trace point projects exactly onto the second keypoint and e·sqrt(2)
// beside the first).
struct ErrorFixture {
    FBCalibration model;
    std::vector<Camera> cams = stereoPair();
    KeypointMap keypoints;
    std::vector<Trace> traces;
    Overlap pair;

    explicit ErrorFixture(const std::vector<double>& errors)
    {
        model.setCameraIndex("00-00", 0);
        model.setCameraIndex("00-01", 1);
        pair = overlap("00-00", "00-01", {});
        // Creates both entries even when errors is empty, so that the case without matches still
        // finds its two images.
        keypoints["00-00"];
        keypoints["00-01"];
        for (size_t i = 0; i < errors.size(); ++i) {
            Trace t;
            t.position = V3(0.1 * static_cast<double>(i) - 0.3, 0.05, -6);
            // The error is the root mean square of the two distances, sqrt((d0^2 + d1^2) / 2), so
            // with d1 = 0 a shift of e * sqrt(2) gives e. The largest case, 200 at i = 3, puts the
            // keypoint at column 320 + 33.3 + 282.8 = 636, still inside the 640 pixel wide image.
            Keypoint k0 { cams[0].rigToPixel(t.position) + V2(errors[i] * std::sqrt(2.0), 0) };
            Keypoint k1 { cams[1].rigToPixel(t.position) };
            // Both keypoints must point at trace i. Without it the point would be triangulated
            // afresh, and a sideways shift would be absorbed as a change of depth, leaving an
            // error near 0.
            k0.index = k1.index = static_cast<int>(i);
            keypoints["00-00"].push_back(k0);
            keypoints["00-01"].push_back(k1);
            pair.matches.emplace_back(i, i);
            traces.push_back(t);
        }
    }
};

TEST(FBCalibrationTraces, OutliersAreCutAtFactorTimesMedian)
{
    struct Case {
        std::vector<double> errors;
        std::vector<int64_t> kept;
    };
    const Case cases[] = {
        { { 1, 2, 3, 100 }, { 0, 1, 2 } }, // m = 3 (upper middle), threshold 15
        { { 1, 2, 100, 200 }, { 0, 1, 2, 3 } }, // m = 100, threshold 500
        { {}, {} },
    };
    for (const Case& c : cases) {
        ErrorFixture f(c.errors);
        const std::vector<double> errors = f.model.reprojectionErrors(f.pair, f.keypoints, f.traces, f.cams);
        ASSERT_EQ(errors.size(), c.errors.size());
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_NEAR(errors[i], c.errors[i], 1e-6);
        // Pruning works in place, so it gets a copy of the overlap.
        std::vector<Overlap> pairs = { f.pair };
        f.model.removeOutliers(pairs, f.keypoints, f.traces, f.cams, 5.0);
        std::vector<int64_t> kept;
        // Match i was built as (i, i), so the first index tells which errors survived.
        for (const auto& m : pairs[0].matches)
            kept.push_back(m.first);
        EXPECT_EQ(kept, c.kept) << c.errors.size() << " errors";
    }
    {
        // An error exactly equal to the threshold is cut: three copies of one
        // match have equal errors, and factor 1 puts the threshold on them.
        ErrorFixture f({ 2 });
        f.pair.matches.assign(3, { 0, 0 });
        std::vector<Overlap> pairs = { f.pair };
        f.model.removeOutliers(pairs, f.keypoints, f.traces, f.cams, 1.0);
        EXPECT_TRUE(pairs[0].matches.empty());
        pairs = { f.pair };
        // The threshold is now 2.000002, just above the three errors of 2, so nothing is cut.
        f.model.removeOutliers(pairs, f.keypoints, f.traces, f.cams, 1.000001);
        EXPECT_EQ(pairs[0].matches.size(), 3u);
    }
    // Overlaps of different frames are not pruned.
    ErrorFixture f({ 1, 2, 3, 100 });
    f.keypoints["01-01"] = f.keypoints.at("00-01");
    f.model.setCameraIndex("01-01", 1);
    // Frames 00 and 01 differ. Within one frame the same matches would lose the error of 100 to
    // the threshold of 15.
    std::vector<Overlap> pairs = { overlap("00-00", "01-01", f.pair.matches) };
    f.model.removeOutliers(pairs, f.keypoints, f.traces, f.cams, 5.0);
    EXPECT_EQ(pairs[0].matches.size(), 4u);
}

TEST(FBCalibrationTraces, ReprojectionErrorCases)
{
    gflags::FlagSaver saver;
    {
        SCOPED_TRACE("3 and 4 pixels on the two sides");
        ErrorFixture f({ 0 });
        f.keypoints.at("00-00")[0].position += V2(3, 0);
        f.keypoints.at("00-01")[0].position += V2(0, 4);
        const auto e = f.model.reprojectionErrors(f.pair, f.keypoints, f.traces, f.cams);
        // sqrt((3^2 + 4^2) / 2) = 3.54: a mean over both sides, neither their sum nor the larger
        // one.
        EXPECT_NEAR(e.at(0), std::sqrt(12.5), 1e-9);
    }
    {
        SCOPED_TRACE("keypoints without a trace are triangulated afresh; a shared trace is used as it is");
        ErrorFixture f({ 0, 0 });
        f.keypoints.at("00-00")[0].index = f.keypoints.at("00-01")[0].index = -1;
        // At depth 6 a shift of 0.01 moves both projections by 400 * 0.01 / 6 = 0.67 pixels, which
        // is also the combined error and lies above the 0.5 asked for below.
        f.traces[1].position += V3(0, 0.01, 0); // no longer on the keypoints' rays
        const auto e = f.model.reprojectionErrors(f.pair, f.keypoints, f.traces, f.cams);
        EXPECT_LT(e.at(0), 1e-6);
        EXPECT_GT(e.at(1), 0.5);
    }
    {
        SCOPED_TRACE("a ray that leaves the other camera's image");
        ErrorFixture f({ 0 });
        // A point far to the left: seen by camera 0 near its border, outside camera 1.
        const V3 X(-4.5, 0, -6);
        f.traces[0].position = X;
        // The columns are 320 - 400 * 4 / 6 = 53.3 in camera 0 and 320 - 400 * 5 / 6 = -13.3 in
        // camera 1.
        f.keypoints.at("00-00")[0].position = f.cams[0].rigToPixel(X);
        f.keypoints.at("00-01")[0].position = f.cams[1].rigToPixel(X);
        ASSERT_TRUE(f.cams[0].isInsideImage(f.keypoints.at("00-00")[0].position));
        EXPECT_TRUE(std::isnan(f.model.reprojectionErrors(f.pair, f.keypoints, f.traces, f.cams).at(0)));
        // With the flag off the match is measured like any other, and as both keypoints are exact
        // projections the error is practically 0.
        FLAGS_discard_outside_fov = false;
        EXPECT_LT(f.model.reprojectionErrors(f.pair, f.keypoints, f.traces, f.cams).at(0), 1e-9);
        // An overlap whose matches are all invisible loses them all.
        FLAGS_discard_outside_fov = true;
        // NaN is the only error here, so there is no median to build a threshold from; the match
        // must still go.
        std::vector<Overlap> pairs = { f.pair };
        f.model.removeOutliers(pairs, f.keypoints, f.traces, f.cams, 5.0);
        EXPECT_TRUE(pairs[0].matches.empty());
    }
}

TEST(FBCalibrationRenders, BlendAndResample)
{
    const cv::Mat b(4, 4, CV_8UC3, cv::Scalar::all(200));
    // An empty first image counts as black: (0 + 200) / 2 = 100.
    cv::Mat half = blend(cv::Mat(), b);
    EXPECT_EQ(half.at<cv::Vec3b>(1, 1), cv::Vec3b(100, 100, 100));
    cv::Mat mix = blend(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(100)), b);
    EXPECT_EQ(mix.at<cv::Vec3b>(2, 3), cv::Vec3b(150, 150, 150));

    // Camera B sees the right half of camera A's view.
    Camera a(Camera::Type::RECTILINEAR, V2(40, 30), V2(20, -20));
    Camera bcam = a;
    // The principal column moves from 20 to 0, so a column in B is the column in A minus 20.
    bcam.principal = V2(0, 15);
    // An empty source paints white wherever B sees the pixel. Column 5 of A falls at 5.5 - 20 =
    // -14.5, outside B, and stays black; column 35 falls at 15.5 and turns white.
    const cv::Mat white = projectImageBetweenCamerasNearest(a, bcam, cv::Mat());
    ASSERT_EQ(white.size(), cv::Size(40, 30));
    EXPECT_EQ(white.at<cv::Vec3b>(10, 5), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(white.at<cv::Vec3b>(10, 35), cv::Vec3b(255, 255, 255));
    cv::Mat image(30, 40, CV_8UC3, cv::Scalar::all(0));
    image.at<cv::Vec3b>(12, 17) = cv::Vec3b(1, 2, 3); // A's pixel (12, 37) lands in B's pixel (12.5, 17.5)
    const cv::Mat copied = projectImageBetweenCamerasNearest(a, bcam, image);
    EXPECT_EQ(copied.at<cv::Vec3b>(12, 37), cv::Vec3b(1, 2, 3));
    // The visible fraction counts a 10 x 10 grid with both image borders; the
    // far border lies outside the image.
    EXPECT_DOUBLE_EQ(overlapFraction(a, a), 0.81);
}

TEST(FBCalibrationRenders, MatchImagesAreSavedPerPass)
{
    gflags::FlagSaver saver;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    ErrorFixture f({ 0.5, 1.0 });
    // For names with a folder, the camera is looked up by the folder part.
    f.model.setCameraIndex("cam1", 0);
    f.model.setCameraIndex("cam2", 1);
    // The fourth character is the camera digit: 1 takes the keypoints of camera 0, 2 those of
    // camera 1.
    for (auto* n : { "cam1/0001.png", "cam2/0001.png" })
        f.keypoints[n] = f.keypoints.at(n[3] == '1' ? "00-00" : "00-01");
    const Overlap o = overlap("cam1/0001.png", "cam2/0001.png", f.pair.matches);
    // Set before both calls, so that the file missing after the first one is due to the overlap
    // threshold and not to this flag.
    FLAGS_save_debug_images = true;

    const double fraction = overlapFraction(f.cams[0], f.cams[1]);
    ASSERT_GT(fraction, 0.3);
    FLAGS_debug_matches_overlap = fraction; // exactly the threshold: nothing drawn
    f.model.showMatches(f.cams, f.keypoints, { o }, f.traces, folder, 3);
    // The name is made of the pass number and the two camera folders. imread returns an empty
    // image for a file that does not exist.
    const std::string path = folder + "/pass3_cam1-cam2.png";
    EXPECT_TRUE(cv::imread(path).empty());

    FLAGS_debug_matches_overlap = fraction - 0.01;
    f.model.showMatches(f.cams, f.keypoints, { o }, f.traces, folder, 3);
    // PNG is lossless, so the pixel value can be compared exactly: 255 / 2 = 127.5 is rounded to
    // 128.
    const cv::Mat saved = cv::imread(path);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.size(), cv::Size(320, 240)); // half the camera's size
    // The frames are missing: the second camera's view is white at half strength.
    EXPECT_EQ(saved.at<cv::Vec3b>(120, 200)[0], 128);
}

TEST(FBCalibrationRenders, FrameNamesStayInsideTheFramesFolder)
{
    gflags::FlagSaver saver;
    QTemporaryDir dir;
    FLAGS_frames = dir.path().toStdString();
    ErrorFixture f({ 0.5 });
    // The folder part of ../00-00 is "..", so that is the name which needs a camera index for the
    // render to go through.
    f.model.setCameraIndex("..", 0);
    f.keypoints["../00-00"] = f.keypoints.at("00-00");
    LoggerCapture capture;
    const cv::Mat image
        = f.model.renderOverlap(overlap("../00-00", "00-01", f.pair.matches), f.keypoints, f.traces, f.cams);
    // Refusing the frame does not stop the render; an image still comes back.
    EXPECT_FALSE(image.empty());
    EXPECT_TRUE(logged(capture, "frame name ../00-00 is not inside the frames folder"));
}

} // namespace
