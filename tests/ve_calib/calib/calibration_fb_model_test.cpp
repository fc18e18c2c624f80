/*
 * Checks how the calibration model takes in its input, up to the point where a solver could start.
 * Camera messages become entries of cameras, keypoints and matches go into keypointMap and
 * overlaps, and image names are turned into camera indices through cameraIndex. The JSON loaders
 * fill the same keypoint and overlap types from documents, with keypoints loaded first because the
 * overlap loader checks its indices against them. Small builders make one good message or
 * document, and the refusal tests spoil a single detail of it, so a failure has one cause. Refined
 * cameras are also written back into messages and compared with what went in.
 */
#include "ve_calib/calib/calibration_fb.h"

#include "logged.h"
#include "ve_cv_core/velmor.pb.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>

using namespace velmor;
using namespace velmor::surround360;
using json = nlohmann::json;

namespace {

// Pins the command line options as a user sees them. gflags reports types and defaults as text, so
// both are compared as strings: a default of 1000000 has to read "1000000" here. A changed default
// or help text in the definition needs the same change in this table.
TEST(FBCalibrationOptions, RegisteredWithNamesDefaultsAndHelp)
{
    struct Case {
        const char* name;
        const char* type;
        const char* value;
        const char* help;
    };
    const Case cases[] = {
        { "json", "string", "", "path to camera .json file" },
        { "output_json", "string", "", "path to output .json file" },
        { "frames", "string", "", "folder containing frames" },
        { "matches", "string", "", "path to real matches .json file" },
        { "point_count", "int64", "10000", "artificial points to generate" },
        { "point_stddev", "double", "1000000", "stddev of artificial points" },
        { "pass_count", "int64", "5", "number of passes" },
        { "outlier_factor", "double", "5", "reject if error is factor * median" },
        { "robust", "bool", "true", "use Huber loss function" },
        { "unit_test", "bool", "false", "run unit tests" },
        { "force_in_front", "bool", "true", "no intersections behind camera" },
        { "debug_matches_overlap", "double", "1", "show matches if overlap exceeds this fraction" },
        { "debug_error_scale", "double", "0", "show scaled reprojection errors" },
        { "lock_focal", "bool", "false", "don't calibrate focal" },
        { "constrain_focal", "bool", "false", "limit focal range" },
        { "share_focal", "bool", "false", "all cameras share the same focal" },
        { "lock_principals", "bool", "false", "don't calibrate principals" },
        { "constrain_principals", "bool", "false", "limit principals range" },
        { "lock_positions", "bool", "true", "don't calibrate position" },
        { "shared_distortion", "bool", "true", "all cameras share the same distortion" },
        { "lock_distortion", "bool", "true", "don't calibrate distortion" },
        { "perturb_positions", "double", "0", "perturb positions (cm)" },
        { "perturb_rotations", "double", "0", "perturb rotations (radians)" },
        { "perturb_principals", "double", "0", "pertub principals (pixels)" },
        { "experiments", "int64", "1", "calibrate multiple times" },
        { "discard_outside_fov", "bool", "true", "discard matches outside fov" },
        { "save_debug_images", "bool", "false", "save intermediate images" },
        { "solver", "string", "JACOBI", "solver for ceres" },
        { "fix_firstcam", "bool", "true", "fix parameters of first camera" },
    };
    for (const Case& c : cases) {
        gflags::CommandLineFlagInfo info;
        // An unknown name leaves info unfilled, so the test stops here instead of comparing empty
        // fields.
        ASSERT_TRUE(gflags::GetCommandLineFlagInfo(c.name, &info)) << c.name;
        EXPECT_EQ(info.type, c.type) << c.name;
        // default_value is the registered default and not the current value, so a flag that
        // another test has set does not disturb this comparison.
        EXPECT_EQ(info.default_value, c.value) << c.name;
        EXPECT_EQ(info.description, c.help) << c.name;
        // The defining file is checked too, so an option of the same name registered elsewhere in
        // the program would not pass.
        EXPECT_NE(info.filename.find("ve_calib/calib/calibration_fb"), std::string::npos) << info.filename;
    }
}

TEST(FBCalibrationModel, CameraIndexOfImageNames)
{
    // Two kinds of key are registered: a folder name, found in "x/cam3/a.png" as the part before
    // the file name, and a bare name without a slash such as "00-01", which has to match as a
    // whole.
    FBCalibration m;
    m.setCameraIndex("cam3", 2);
    m.setCameraIndex("00-01", 1);
    struct Case {
        const char* path;
        int index;
    };
    for (const Case c : { Case { "x/cam3/a.png", 2 }, Case { "/data/cam3/000010.png", 2 }, Case { "00-01", 1 },
             Case { "cam9/a.png", 0 }, Case { "01-01", 0 } })
        EXPECT_EQ(m.getCameraIndex(c.path), c.index) << c.path;
    // Unknown cameras are remembered as 0.
    ASSERT_EQ(m.cameraIndex.count("cam9"), 1u);
    // The lookup has a side effect: asking for an unknown camera adds an entry with index 0. A
    // result of 0 can therefore mean camera 0 or an unknown one, and hasCameraIndex is the call
    // that tells them apart, provided it comes first.
    EXPECT_EQ(m.cameraIndex.at("cam9"), 0);
    EXPECT_TRUE(m.hasCameraIndex("y/cam3/b.png"));
    // cam4 has not been looked up before. After a getCameraIndex call it would have an entry of
    // its own, as cam9 has now.
    EXPECT_FALSE(m.hasCameraIndex("y/cam4/b.png"));
    EXPECT_EQ(cameraKeyOf("cam2/000010.png"), "cam2");
    // A name without a folder has an empty key, yet "00-01" was found above, so the lookup of bare
    // names cannot rest on cameraKeyOf alone.
    EXPECT_EQ(cameraKeyOf("00-01"), "");

    // The index of a camera is its position in this vector. Cameras 0 and 1 share the group "g",
    // so the group map has to settle on one of them.
    std::vector<Camera> cams(3, Camera(Camera::Type::FTHETA, Camera::Vector2(10, 10), Camera::Vector2(5, -5)));
    cams[0].id = "a";
    cams[1].id = "b";
    cams[2].id = "c";
    cams[0].group = cams[1].group = "g";
    cams[2].group = "h";
    m.buildCameraIndexMaps(cams);
    EXPECT_EQ(m.cameraIndex.at("b"), 1);
    EXPECT_EQ(m.groupIndex.at("g"), 1); // the later camera of a group wins
    EXPECT_EQ(m.groupIndex.at("h"), 2);
    EXPECT_EQ(m.cameraIndex.at("cam3"), 2); // other entries stay
}

// Covers the bookkeeping that joins keypoints and matches: keypoints are appended per image, and
// matches refer to them by position in that list. An overlap is identified by its two image names
// in order.
TEST(FBCalibrationModel, KeypointsMatchesAndOverlaps)
{
    FBCalibration m;
    const std::vector<cv::Point2f> five(5, cv::Point2f(1.5f, 2.5f));
    // addKeypoints returns the position of the first keypoint it added. The list is empty here, so
    // that is 0; the next call finds five entries and returns 5. A caller passes this number to
    // addMatches as the offset of its match indices.
    EXPECT_EQ(m.addKeypoints("a", five), 0);
    EXPECT_EQ(m.addKeypoints("a", std::vector<cv::Point2f> { { 7, 8 } }), 5);
    ASSERT_EQ(m.keypointMap.at("a").size(), 6u);
    const Keypoint& k = m.keypointMap.at("a")[5];
    EXPECT_EQ(k.position, Camera::Vector2(7, 8));
    EXPECT_EQ(k.scale, 0);
    EXPECT_EQ(k.orientation, 0);
    EXPECT_EQ(k.index, -1);
    // Only the position is taken from an OpenCV keypoint; its size 9 and angle 45 are dropped, and
    // scale stays 0.
    EXPECT_EQ(m.addKeypoints("b", std::vector<cv::KeyPoint> { cv::KeyPoint(3, 4, 9, 45) }), 0);
    EXPECT_EQ(m.keypointMap.at("b")[0].position, Camera::Vector2(3, 4));
    EXPECT_EQ(m.keypointMap.at("b")[0].scale, 0);

    // The offsets are added to both ends of a match: (2, 3) with offsets 10 and 20 is stored as
    // (12, 23). The second call names the same pair of images, so it appends to the existing
    // overlap and its label is not used.
    m.addMatches("a", "b", { { 2, 3 } }, 10, 20, "equi");
    m.addMatches("a", "b", { { 0, 1 } }, 0, 0, "other");
    ASSERT_EQ(m.overlaps.size(), 1u);
    EXPECT_EQ(m.overlaps[0].label, "equi"); // set only when created
    EXPECT_TRUE(m.overlaps[0].enabled);
    const std::vector<std::pair<int64_t, int64_t>> expected = { { 12, 23 }, { 0, 1 } };
    EXPECT_EQ(m.overlaps[0].matches, expected);

    // (b, a) is another overlap; enable and disable create what is missing.
    m.disableOverlap("b", "a");
    ASSERT_EQ(m.overlaps.size(), 2u);
    EXPECT_FALSE(m.overlaps[1].enabled);
    EXPECT_TRUE(m.overlaps[1].matches.empty());
    EXPECT_TRUE(m.overlaps[1].label.empty());
    // No overlap (c, d) exists yet, so this creates the third one, which the loops below then
    // switch along with the other two.
    m.enableOverlap("c", "d");
    EXPECT_TRUE(m.overlaps[2].enabled);
    m.disableOverlapsAll();
    for (const Overlap& o : m.overlaps)
        EXPECT_FALSE(o.enabled);
    m.enableOverlapsAll();
    for (const Overlap& o : m.overlaps)
        EXPECT_TRUE(o.enabled);

    FBCalibration n;
    // This form takes camera numbers and uses them as image names, "0" and "1". It stores the
    // keypoints as well as the matches; in a fresh model both offsets are 0, so the match keeps
    // its indices 4 and 7, the last valid ones in lists of five and eight points.
    n.addMatches(0, 1, std::vector<cv::Point2f>(5), std::vector<cv::Point2f>(8), { cv::DMatch(4, 7, 0.f) });
    ASSERT_EQ(n.overlaps.size(), 1u);
    EXPECT_EQ(n.overlaps[0].images[0], "0");
    EXPECT_EQ(n.overlaps[0].images[1], "1");
    EXPECT_EQ(n.overlaps[0].matches.at(0), (std::pair<int64_t, int64_t>(4, 7)));
    EXPECT_EQ(n.keypointMap.at("1").size(), 8u);
}

// Builds a usable camera message that the tests vary. The principal point (501, 398) is
// deliberately not the image centre (500, 400), so a value that was replaced by the centre would
// show.
CameraParameter message(float fov)
{
    CameraParameter m;
    m.set_width(1000);
    m.set_height(800);
    m.set_focal(320);
    m.set_fov(fov);
    m.add_principal(501);
    m.add_principal(398);
    // Looking along the rig's -x axis, 2 cm off the origin.
    const float R[9] = { 0, 0, 1, 0, 1, 0, -1, 0, 0 };
    // The nine values are the rotation row by row. The third row, (-1, 0, 0), is the viewing
    // direction in rig coordinates.
    for (float v : R)
        m.add_rotation(v);
    const Eigen::Matrix3d Rm = (Eigen::Matrix3d() << 0, 0, 1, 0, 1, 0, -1, 0, 0).finished();
    // The message stores the translation of the rig-to-camera transform, not the lens position, so
    // t = -R * C. For C = (-0.02, 0, 0) this gives (0, 0, -0.02), and addCamera has to undo it to
    // get the origin back.
    const Eigen::Vector3d t = -Rm * Eigen::Vector3d(-0.02, 0, 0);
    for (int i = 0; i < 3; ++i)
        m.add_translation(static_cast<float>(t[i]));
    // The message carries one coefficient more than the camera model holds. The 9 is large enough
    // to be noticed if it ended up in one of the four slots.
    for (float d : { 0.01f, -0.002f, 0.f, 0.f, 9.f })
        m.add_distortion(d);
    return m;
}

// Traces a message into a Camera field by field: ids are running numbers, the group is the second
// argument as text, and the pose changes from a rig-to-camera transform to an origin and axes.
TEST(FBCalibrationModel, CamerasFromMessages)
{
    FBCalibration m;
    ASSERT_TRUE(m.addCamera(message(200), 0));
    ASSERT_TRUE(m.addCamera(message(0), 0));
    CameraParameter rect = message(90);
    rect.set_lens_type(static_cast<CameraParameter_LensType>(2));
    // Without a principal point the camera gets (0, 0), not the image centre.
    rect.clear_principal();
    ASSERT_TRUE(m.addCamera(rect, 3));
    ASSERT_EQ(m.cameras.size(), 3u);
    const Camera& c = m.cameras[0];
    EXPECT_EQ(c.id, "0");
    EXPECT_EQ(m.cameras[1].id, "1");
    EXPECT_EQ(c.group, "0");
    EXPECT_EQ(m.cameras[2].group, "3");
    EXPECT_EQ(c.type, Camera::Type::FTHETA);
    EXPECT_EQ(m.cameras[2].type, Camera::Type::RECTILINEAR);
    EXPECT_EQ(m.cameras[2].principal, Camera::Vector2(0, 0));
    EXPECT_EQ(c.principal, Camera::Vector2(501, 398));
    // The vertical focal length is negative because image rows grow downward while the camera's y
    // axis points up.
    EXPECT_EQ(c.focal, Camera::Vector2(320, -320));
    EXPECT_NEAR(c.distortion[0], 0.01, 1e-9);
    EXPECT_EQ(c.distortion[3], 0); // a fifth coefficient is ignored
    // The origin comes from float fields, so it is compared with a tolerance and not exactly.
    EXPECT_TRUE(c.origin.isApprox(Camera::Vector3(-0.02, 0, 0), 1e-7));
    // Camera frame: looks along -z of the camera, that is along the rig's -x.
    EXPECT_TRUE(c.forward().isApprox(Camera::Vector3(-1, 0, 0), 1e-7));

    // The message's fov is the full field of view: 200 degrees admits
    // directions up to 100 degrees from the axis.
    const auto at = [&](const Camera& cam, double deg) -> Camera::Vector3 {
        // The point lies 10 units from the lens, turned from the viewing direction towards up, so
        // its angle to the axis is exactly deg. Starting at the camera's own origin keeps the lens
        // offset out of that angle.
        const double a = deg * M_PI / 180;
        return cam.origin + 10 * (std::cos(a) * cam.forward() + std::sin(a) * cam.up());
    };
    // getFov gives the half angle in radians: a message value of 200 is read back as 100 degrees.
    // The two checks that follow lie one degree on either side of that limit.
    EXPECT_NEAR(c.getFov(), 100 * M_PI / 180, 1e-9);
    EXPECT_TRUE(c.isInsideFov(at(c, 99)));
    EXPECT_FALSE(c.isInsideFov(at(c, 101)));
    // 0 means no field of view is set: nothing is excluded by angle.
    EXPECT_TRUE(m.cameras[1].isDefaultFov());
    EXPECT_TRUE(m.cameras[1].isInsideFov(at(m.cameras[1], 170)));
    EXPECT_NEAR(m.cameras[2].getFov(), 45 * M_PI / 180, 1e-9);
}

// A message that cannot describe a camera has to be turned down as a whole: addCamera returns
// false, adds nothing to cameras and logs the refusal.
TEST(FBCalibrationModel, UnusableCameraMessagesAreRefused)
{
    struct Case {
        const char* name;
        void (*spoil)(CameraParameter&);
    };
    // The first two cases fail in different ways. Setting element 0 to 0.5 makes the first row
    // (0.5, 0, 1), which is no unit vector. Setting element 6 to 1 leaves three orthogonal unit
    // rows, but the determinant becomes -1, so a check of lengths and angles alone would accept
    // it. NaN needs care too, because a comparison such as focal <= 0 is false for it.
    const Case cases[] = {
        { "scaled rotation", [](CameraParameter& m) { m.set_rotation(0, 0.5f); } },
        { "reflection", [](CameraParameter& m) { m.set_rotation(6, 1.f); } },
        { "zero focal", [](CameraParameter& m) { m.set_focal(0); } },
        { "NaN focal", [](CameraParameter& m) { m.set_focal(NAN); } },
        { "infinite translation", [](CameraParameter& m) { m.set_translation(1, INFINITY); } },
        { "NaN principal", [](CameraParameter& m) { m.set_principal(0, NAN); } },
        { "no width", [](CameraParameter& m) { m.set_width(0); } },
    };
    for (const Case& c : cases) {
        LoggerCapture capture;
        FBCalibration m;
        CameraParameter msg = message(200);
        c.spoil(msg);
        EXPECT_FALSE(m.addCamera(msg, 0)) << c.name;
        EXPECT_TRUE(m.cameras.empty()) << c.name;
        EXPECT_TRUE(logged(capture, "camera 0 refused")) << c.name;
    }
}

// Sends two messages through the model and back. The saver is needed because the test switches on
// share_focal, which is a global and would otherwise stay on for later tests.
TEST(FBCalibrationModel, RefinedCameraMessagesRoundTrip)
{
    gflags::FlagSaver saver;
    FBCalibration m;
    const CameraParameter in[2] = { message(200), message(0) };
    ASSERT_TRUE(m.addCamera(in[0], 0));
    ASSERT_TRUE(m.addCamera(in[1], 0));
    // getRefinedCameras reads refinedCameras, which a solver run would normally fill, so the input
    // cameras are copied there by hand.
    m.refinedCameras = m.cameras;
    m.refinedCameras[1].setScalarFocal(330);
    // The vector starts with five entries and has to end with two: the call sets the size and does
    // not append.
    std::vector<CameraParameter> out(5);
    m.getRefinedCameras(out);
    ASSERT_EQ(out.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out[k].width(), 1000);
        EXPECT_EQ(out[k].height(), 800);
        EXPECT_EQ(out[k].lens_type(), CameraParameter::FTHETA);
        EXPECT_EQ(out[k].distortion_size(), 4);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(out[k].rotation(i), in[k].rotation(i), 1e-6);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[k].translation(i), in[k].translation(i), 1e-7);
        EXPECT_EQ(out[k].principal(0), 501);
        // The half angle is doubled on the way out, so 200 comes back as 200. Camera 1 has no
        // field of view set, and that has to come back as 0.
        EXPECT_NEAR(out[k].fov(), in[k].fov(), 1e-4);
    }
    EXPECT_EQ(out[1].focal(), 330);
    // With a shared focal every camera reports its group's representative.
    FLAGS_share_focal = true;
    // Camera 0 is made the representative of group "0", so camera 1 has to report 320 in place of
    // its own 330. buildCameraIndexMaps would pick the later camera, and then 330 would come out
    // with or without sharing.
    m.groupIndex["0"] = 0;
    m.getRefinedCameras(out);
    EXPECT_EQ(out[1].focal(), 320);
}

// ---------------------------------------------------------------- JSON

FBCalibration modelWithCameras()
{
    // cam7, which both documents below mention, is left out on purpose: it stands for images of a
    // camera that the rig does not have.
    FBCalibration m;
    m.setCameraIndex("cam1", 0);
    m.setCameraIndex("cam2", 1);
    return m;
}

// Three keypoints per image, with x at 10.5, 11.5 and 12.5, so the valid keypoint indices are 0 to
// 2.
json keypointDocument()
{
    json kp = json::array();
    for (int i = 0; i < 3; ++i)
        kp.push_back({ { "x", 10.5 + i }, { "y", 20 }, { "scale", 2 }, { "orientation", 0.5 } });
    return json { { "images", { { "cam1/0001.png", kp }, { "cam2/0001.png", kp }, { "cam7/0001.png", kp } } } };
}

// Two overlaps over the keypoints above, with the matches (0, 2), (1, 1) and (2, 0). The second
// overlap leads to cam7.
json overlapDocument()
{
    json matches = json::array(
        { { { "idx1", 0 }, { "idx2", 2 } }, { { "idx1", 1 }, { "idx2", 1 } }, { { "idx1", 2 }, { "idx2", 0 } } });
    return json { { "all_matches",
        json::array({ { { "image1", "cam1/0001.png" }, { "image2", "cam2/0001.png" }, { "matches", matches } },
            { { "image1", "cam1/0001.png" }, { "image2", "cam7/0001.png" }, { "matches", matches } } }) } };
}

// Images and overlaps of unknown cameras are skipped and the load still succeeds, which is
// different from an image of a known camera that has no keypoints.
TEST(FBCalibrationJson, LoadsGoodDocuments)
{
    LoggerCapture capture;
    const FBCalibration m = modelWithCameras();
    KeypointMap keypoints;
    // GoogleTest allows one stderr capture at a time, so this one is ended by reading it before
    // the next begins.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.loadKeypointMap(keypointDocument(), keypoints));
    // The bracket closes the log prefix and ties the number down: without it "12 images loaded"
    // would match as well.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("] 2 images loaded"), std::string::npos);
    ASSERT_EQ(keypoints.size(), 2u); // cam7 is no camera of the rig
    const Keypoint& k = keypoints.at("cam2/0001.png").at(1);
    EXPECT_EQ(k.position, Camera::Vector2(11.5, 20));
    EXPECT_EQ(k.scale, 2);
    EXPECT_EQ(k.orientation, 0.5);
    EXPECT_EQ(k.index, -1);
    std::vector<Overlap> overlaps;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.loadOverlaps(overlapDocument(), keypoints, overlaps));
    // Each match counts as two observations, one per image: 3 matches in the remaining overlap
    // give 6.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("] 6 keypoint observations loaded"), std::string::npos);
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_EQ(overlaps[0].images[1], "cam2/0001.png");
    EXPECT_EQ(overlaps[0].matches.at(0), (std::pair<int64_t, int64_t>(0, 2)));
    EXPECT_TRUE(overlaps[0].enabled);
    EXPECT_TRUE(overlaps[0].label.empty());
}

// Each case runs one spoiled document through one of the two loaders and expects a refusal whose
// log entry contains the text in why.
TEST(FBCalibrationJson, RefusesHostileDocuments)
{
    struct Case {
        const char* name;
        bool keypoints; // which loader
        json document;
        const char* why;
    };
    std::vector<Case> cases;
    // Both helpers start from the good document and change one place, so the expected reason is
    // the only thing wrong with it.
    const auto kp = [](const std::function<void(json&)>& f) {
        json d = keypointDocument();
        f(d);
        return d;
    };
    const auto ov = [](const std::function<void(json&)>& f) {
        json d = overlapDocument();
        f(d);
        return d;
    };
    cases.push_back({ "top level array", true, json::array(), "not an object" });
    cases.push_back({ "no images", true, json { { "imgs", json::object() } }, "missing \"images\"" });
    cases.push_back({ "images is an array", true, json { { "images", json::array() } }, "is not an object" });
    cases.push_back({ "x is text", true, kp([](json& d) { d["images"]["cam1/0001.png"][0]["x"] = "1"; }),
        "\"x\" is not a number" });
    cases.push_back({ "scale missing", true, kp([](json& d) { d["images"]["cam1/0001.png"][1].erase("scale"); }),
        "missing \"scale\"" });
    cases.push_back(
        { "keypoints not an array", true, kp([](json& d) { d["images"]["cam2/0001.png"] = 5; }), "not an array" });
    cases.push_back(
        { "keypoint not an object", true, kp([](json& d) { d["images"]["cam2/0001.png"][0] = 5; }), "not an object" });
    cases.push_back({ "too many images", true,
        [] {
            json images = json::object();
            // The <= makes one image more than the limit. The names belong to the known camera
            // cam1, so they cannot be passed over as foreign, and the empty keypoint lists keep
            // the document small.
            for (size_t i = 0; i <= CalibrationInputLimits::kMaxImages; ++i)
                images["cam1/" + std::to_string(i)] = json::array();
            return json { { "images", images } };
        }(),
        "too many images" });
    cases.push_back({ "no all_matches", false, json::object(), "missing \"all_matches\"" });
    cases.push_back({ "image1 is a number", false, ov([](json& d) { d["all_matches"][0]["image1"] = 3; }),
        "\"image1\" is not a string" });
    // JSON does not separate whole and fractional numbers by type name, so 1.5 has to be refused
    // explicitly; a plain conversion to an integer would turn it into 1.
    cases.push_back({ "idx2 is fractional", false, ov([](json& d) { d["all_matches"][0]["matches"][0]["idx2"] = 1.5; }),
        "\"idx2\" is not an integer" });
    cases.push_back({ "idx1 missing", false, ov([](json& d) { d["all_matches"][0]["matches"][1].erase("idx1"); }),
        "missing \"idx1\"" });
    // Index 3 is the first one past the three keypoints of the image.
    cases.push_back({ "index past the keypoints", false,
        ov([](json& d) { d["all_matches"][0]["matches"][2]["idx1"] = 3; }), "outside the keypoints" });
    cases.push_back({ "negative index", false, ov([](json& d) { d["all_matches"][0]["matches"][2]["idx2"] = -1; }),
        "outside the keypoints" });
    // The camera cam2 is known, but this image has no entry in the keypoint map, so the overlap is
    // an error and is not skipped as those of cam7 are.
    cases.push_back({ "image without keypoints", false,
        ov([](json& d) { d["all_matches"][0]["image2"] = "cam2/0002.png"; }), "without keypoints" });
    cases.push_back({ "matches is an object", false,
        ov([](json& d) { d["all_matches"][0]["matches"] = json::object(); }), "is not an array" });
    cases.push_back({ "too many overlaps", false,
        [] {
            json all = json::array();
            // The entries are empty objects that would fail on their missing fields. Expecting the
            // count message means the limit has to be checked before the entries are read.
            for (size_t i = 0; i <= CalibrationInputLimits::kMaxOverlaps; ++i)
                all.push_back(json::object());
            return json { { "all_matches", all } };
        }(),
        "too many overlaps" });

    const FBCalibration m = modelWithCameras();
    KeypointMap good;
    // The overlap cases need a valid keypoint map, or they would fail on that instead of on their
    // own defect.
    ASSERT_TRUE(m.loadKeypointMap(keypointDocument(), good));
    for (const Case& c : cases) {
        LoggerCapture capture;
        if (c.keypoints) {
            // The output starts with an entry in it, here and in the other branch, to show that a
            // refused document leaves it empty and not with old or half-loaded data.
            KeypointMap out { { "stale", {} } };
            EXPECT_FALSE(m.loadKeypointMap(c.document, out)) << c.name;
            EXPECT_TRUE(out.empty()) << c.name;
        } else {
            std::vector<Overlap> out(1);
            EXPECT_FALSE(m.loadOverlaps(c.document, good, out)) << c.name;
            EXPECT_TRUE(out.empty()) << c.name;
        }
        EXPECT_TRUE(logged(capture, c.why)) << c.name;
    }
}

TEST(FBCalibrationJson, ReadsFilesOfBoundedSize)
{
    QTemporaryDir dir;
    const std::string good = dir.filePath("good.json").toStdString();
    const std::string bad = dir.filePath("bad.json").toStdString();
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the file is read. The same holds for the next one.
    std::ofstream(good) << overlapDocument().dump();
    std::ofstream(bad) << "{\"all_matches\": [";
    json doc;
    EXPECT_TRUE(FBCalibration::readJsonFile(good, doc));
    EXPECT_EQ(doc, overlapDocument());
    LoggerCapture capture;
    // A document cut off in the middle and a file that does not exist both return false, but with
    // different log messages, so a user can tell a damaged file from a wrong path.
    EXPECT_FALSE(FBCalibration::readJsonFile(bad, doc));
    EXPECT_TRUE(logged(capture, "is not a JSON document"));
    EXPECT_FALSE(FBCalibration::readJsonFile(dir.filePath("missing.json").toStdString(), doc));
    EXPECT_TRUE(logged(capture, "cannot read"));
}

} // namespace
