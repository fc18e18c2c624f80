// The matcher's spaces, per-space matching, groups, manual matches and debug
// images, on small synthetic rigs.
#include "ve_cv_core/matching/warping_matcher.h"

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/geometry_helpers.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/filesystem.hpp>

#include <algorithm>

namespace {

using namespace velmor::opencv;

// n small fisheye lenses spread evenly about the y axis, their centres on a
// circle of radius 5 cm.
std::vector<velmor::CameraParameter> ringRig(int n, int size = 96)
{
    // One lens of the two-lens fixture serves as the template for the whole ring, so the cameras
    // differ only in rotation and position. With n = 0 the loop never runs, nothing is divided by
    // n, and the result is an empty camera list.
    const Rig two = vetest::fisheyeRig(size);
    Rig rig;
    for (int i = 0; i < n; ++i) {
        Camera c = two.cams[0];
        // R takes world to camera, so turning the lens means multiplying by the opposite world
        // turn on the right. For n = 4 and i = 1 the factor is rotY(-90) while the centre angle a
        // is +90 degrees, which puts the centre at (0.05, 0, 0).
        const cv::Matx33d R = c.R * vetest::rotY(-360.0 * i / n);
        const double a = 2 * M_PI * i / n;
        const cv::Vec3d C(0.05 * std::sin(a), 0, 0.05 * std::cos(a));
        // The translation is not the centre itself: t = -R C, so it has to be computed from the
        // turned R, not from the template's.
        c.set_RT(R, -(R * C));
        rig.cams.push_back(c);
    }
    // The camera count is a field of its own beside the cams list and has to be set to match it
    // after the pushes.
    rig.num_cams = n;
    velmor::RigParameter msg;
    velmor::CameraFactory::cvtRigOpenCV2Proto(rig, msg);
    return std::vector<velmor::CameraParameter>(msg.camera().begin(), msg.camera().end());
}

// A matcher with small pair spaces (240 x 120 config: 160 x 120 pixels).
WarpingMatcher smallMatcher(int cameras)
{
    // The small size only affects spaces whose projection comes from the config. The band, window
    // and full-sphere spaces have fixed sizes, so tests that build them from this matcher still
    // get images of up to 3840 x 1920.
    WarpingMatcher m;
    m.config.width = 240;
    m.config.height = 120;
    m.setCameraParameters(ringRig(cameras));
    return m;
}

// Copies the camera lists out in creation order, so one comparison checks how many spaces there
// are, their order and the order of cameras inside each.
std::vector<std::vector<int>> indicesOf(const WarpingMatcher& m)
{
    std::vector<std::vector<int>> out;
    for (const MatchingSpace& s : m.spaces)
        out.emplace_back(s.cameraIndices.begin(), s.cameraIndices.end());
    return out;
}

using Spaces = std::vector<std::vector<int>>;

// Pairs run (i, i + 1) and wrap at the end; triples are (previous, i, next) and start with i = 0,
// so four cameras give (3, 0, 1) first. Each call appends to the spaces already there, and the
// later indices in this test depend on that.
TEST(MatchingSpaces, SequentialPairsAndTriples)
{
    {
        WarpingMatcher m = smallMatcher(2);
        m.generateMatchingSpace(SEQ_2X, {}, "ignored", false, 0);
        // With two cameras the wrapped pair (1, 0) would repeat (0, 1), so only one space is made.
        EXPECT_EQ(indicesOf(m), (Spaces { { 0, 1 } }));
        EXPECT_EQ(m.spaces[0].name, "");
        m.generateMatchingSpace(SEQ_3X, {}, "", false, 0);
        EXPECT_EQ(m.spaces.size(), 1u); // two cameras: no triples
    }
    {
        LoggerCapture capture;
        WarpingMatcher m = smallMatcher(4);
        m.generateMatchingSpace(SEQ_2X, {}, "", true, 0);
        EXPECT_TRUE(m.buildMapGpu);
        EXPECT_EQ(indicesOf(m), (Spaces { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 } }));
        EXPECT_TRUE(capture.saw("create matching space #3 for 3 <-> 0"));
        // The fourth argument reaches the warpers as a text option. It is taken anew by each call:
        // the pairs made here say "on", the triples from the next call "off".
        EXPECT_EQ(m.spaces[0].warpers[0].options.entries.at("build_map_gpu"), "on");
        m.generateMatchingSpace(SEQ_3X, {}, "", false, 0);
        // Index 4 is the first triple, because the four pairs hold indices 0 to 3.
        EXPECT_EQ(m.spaces[4].cameraIndices, (std::vector<int32_t> { 3, 0, 1 }));
        EXPECT_EQ(m.spaces[4].warpers[0].options.entries.at("build_map_gpu"), "off");
        m.generateMatchingSpace(SEQ_3X, {}, "", false, 1);
        // Four pairs and four triples come before it, so index 8 is the first space of the third
        // call. A last argument of 1 leaves out the middle camera: (3, 0, 1) becomes (3, 1).
        EXPECT_EQ(m.spaces[8].cameraIndices, (std::vector<int32_t> { 3, 1 }));
        EXPECT_TRUE(capture.saw("create matching space #4 for 3 <-> 0 <-> 1"));
    }
    {
        WarpingMatcher m = smallMatcher(3);
        m.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
        m.generateMatchingSpace(SEQ_3X, {}, "", false, 0);
        EXPECT_EQ(indicesOf(m), (Spaces { { 0, 1 }, { 1, 2 }, { 2, 0 }, { 2, 0, 1 }, { 0, 1, 2 }, { 1, 2, 0 } }));
        for (const MatchingSpace& s : m.spaces)
            EXPECT_EQ(s.warpers.size(), s.cameraIndices.size());
    }
    WarpingMatcher one = smallMatcher(1);
    one.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    // A single camera wraps onto itself, since (0 + 1) % 1 is 0, and still gets a pair space.
    EXPECT_EQ(indicesOf(one), (Spaces { { 0, 0 } }));
    WarpingMatcher none = smallMatcher(0);
    none.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    // An unknown flag adds no space through this entry point, unlike a direct call of
    // generateMatchingSpace_HMiddleEqui, which leaves a bare one behind.
    none.generateMatchingSpace(static_cast<MATCHING_FLAG>(9), {}, "", false, 0);
    EXPECT_TRUE(none.spaces.empty());
}

TEST(MatchingSpaces, PairProjection)
{
    WarpingMatcher::Config config;
    auto cams = ringRig(2);
    const velmor::ObservationParameter o = WarpingMatcher::makeObservationForMatching(cams[0], cams[1], config);
    const auto& e = o.equirectangular_parameter();
    EXPECT_EQ(o.observation_type(), velmor::ObservationParameter::EQUIRECTANGULAR);
    EXPECT_EQ(e.width(), 1280.f);
    EXPECT_EQ(e.height(), 960.f);
    // The window is 160 degrees wide and 120 high, so 1280 x 960 gives 8 pixels per degree in both
    // directions. Changing a size without its range would stretch the warped images.
    EXPECT_EQ(std::vector<float>(e.h_fov().begin(), e.h_fov().end()), (std::vector<float> { -80, 80 }));
    EXPECT_EQ(std::vector<float>(e.v_fov().begin(), e.v_fov().end()), (std::vector<float> { 30, 150 }));
    EXPECT_EQ(e.rotation_size(), 9);

    // A common observation replaces the computed one.
    WarpingMatcher m = smallMatcher(2);
    velmor::ObservationParameter common;
    common.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    common.mutable_equirectangular_parameter()->set_width(64);
    common.mutable_equirectangular_parameter()->set_height(32);
    m.setObservationForMatching(common);
    // Setting the observation also switches its use on; from then on the pair's own projection is
    // not computed.
    EXPECT_TRUE(m.config.useCommonObservation);
    m.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    EXPECT_EQ(m.spaces[0].observation.equirectangular_parameter().width(), 64.f);
    // The mask size shows that the warpers were built from the common observation too, not just
    // that the space stores it.
    EXPECT_EQ(m.spaces[0].warpers[0].getMask().readonly_mat().size(), cv::Size(64, 32));
}

TEST(MatchingSpaces, PartialAndFullSpheres)
{
    // All five projections share one scale of 32/3 pixels per degree: 2880 / 270, 320 / 30, 1600 /
    // 150 and 3840 / 360. The vertical window swaps the two angle ranges. Empty ranges and a false
    // last field mean that the space must leave those message fields unset.
    const struct {
        MATCHING_FLAG flag;
        int width, height;
        bool vertical;
        std::vector<float> h, v;
        bool rotated;
    } cases[] = {
        { H_MIDDLE_BAND, 2880, 320, false, { -135, 135 }, { 75, 105 }, true },
        { H_MIDDLE_WINDOW, 1600, 1600, false, { -75, 75 }, { 15, 165 }, true },
        { H_MIDDLE_WINDOW_VERTICAL, 1600, 1600, true, { 15, 165 }, { -75, 75 }, true },
        { FULL_EQUI, 3840, 1920, false, {}, {}, false },
        { FULL_EQUI_ROT_X, 3840, 1920, false, {}, {}, true },
    };
    for (const auto& c : cases) {
        WarpingMatcher m = smallMatcher(3);
        m.generateMatchingSpace(c.flag, { 1 }, "band", false, 0); // one index: every camera
        ASSERT_EQ(m.spaces.size(), 1u);
        const auto& e = m.spaces[0].observation.equirectangular_parameter();
        EXPECT_EQ(e.width(), static_cast<float>(c.width)) << c.flag;
        EXPECT_EQ(e.height(), static_cast<float>(c.height)) << c.flag;
        EXPECT_EQ(e.vertical(), c.vertical) << c.flag;
        EXPECT_EQ(std::vector<float>(e.h_fov().begin(), e.h_fov().end()), c.h) << c.flag;
        EXPECT_EQ(std::vector<float>(e.v_fov().begin(), e.v_fov().end()), c.v) << c.flag;
        EXPECT_EQ(e.rotation_size(), c.rotated ? 9 : 0) << c.flag;
        EXPECT_EQ(m.spaces[0].cameraIndices, (std::vector<int32_t> { 0, 1, 2 })) << c.flag;
        EXPECT_EQ(m.spaces[0].name, "band");
        EXPECT_EQ(m.spaces[0].warpers[0].getMask().readonly_mat().size(), cv::Size(c.width, c.height)) << c.flag;
    }
    // Rotations: flag 5 and 3 turn by R(0, -pi/2, 0), flag 6 by R(pi/2, 0, pi).
    WarpingMatcher m = smallMatcher(2);
    m.generateMatchingSpace(H_MIDDLE_BAND, { 1, 0 }, "", false, 0);
    // A list of two or more indices is taken as given, order included; it is not sorted and not
    // widened to the whole rig.
    EXPECT_EQ(m.spaces[0].cameraIndices, (std::vector<int32_t> { 1, 0 }));
    const cv::Mat r = rotationAngleToMatrix(0.f, -1.5707964f, 0.f);
    const auto& rot = m.spaces[0].observation.equirectangular_parameter().rotation();
    // The message holds the matrix row by row, so k = 5 is row 1, column 2. Exact equality works
    // because the expected matrix comes from the same helper with the same float angles.
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(rot.Get(k), r.at<float>(k / 3, k % 3));
    // Called directly with a flag it does not know: a bare space and an error line.
    LoggerCapture capture;
    m.generateMatchingSpace_HMiddleEqui(FULL_EQUI, {}, "");
    // The failed call still appends a space, so the number of spaces does not tell success from
    // failure. Its width reads 0 because that is the protobuf default for a field nobody set.
    EXPECT_EQ(m.spaces.size(), 2u);
    EXPECT_EQ(m.spaces[1].observation.equirectangular_parameter().width(), 0.f);
    EXPECT_TRUE(capture.saw("[ERROR] wrong matching flag!"));
}

// The stereo window is turned to follow the line between the two camera centres. A baseline along
// +x needs no turn, which makes the expected rotation the identity; a baseline of zero length has
// no direction and falls back to a fixed turn.
TEST(MatchingSpaces, StereoWindowFollowsTheBaseline)
{
    auto cams = ringRig(2);
    // Centres (0, 0, 0) and (0.06, 0, 0): identity rows.
    for (int k = 0; k < 2; ++k) {
        cams[static_cast<size_t>(k)].clear_rotation();
        for (int i = 0; i < 9; ++i)
            cams[static_cast<size_t>(k)].add_rotation(i % 4 == 0 ? 1.f : 0.f);
        cams[static_cast<size_t>(k)].clear_translation();
        for (int i = 0; i < 3; ++i)
            cams[static_cast<size_t>(k)].add_translation(0.f);
    }
    cams[1].set_translation(0, -0.06f); // t = -R C
    WarpingMatcher m;
    m.setCameraParameters(cams);
    m.generateMatchingSpace(STEREO_PAIR, { 0, 1 }, "sfm", false, 0);
    const auto& e = m.spaces[0].observation.equirectangular_parameter();
    EXPECT_TRUE(e.vertical());
    const float identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    for (int k = 0; k < 9; ++k)
        EXPECT_FLOAT_EQ(e.rotation(k), identity[k]);
    // Coincident centres: the default turn.
    cams[1].set_translation(0, 0.f);
    // New cameras do not clear the spaces made so far, so the next one lands at index 1.
    m.setCameraParameters(cams);
    m.generateMatchingSpace(STEREO_PAIR, { 0, 1 }, "", false, 0);
    const cv::Mat r = rotationAngleToMatrix(1.5707964f, 0.f, 3.1415927f);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(m.spaces[1].observation.equirectangular_parameter().rotation(k), r.at<float>(k / 3, k % 3));
    // Fewer than two cameras or an index outside the rig: no crash, a logged error.
    LoggerCapture capture;
    m.generateMatchingSpace(STEREO_PAIR, { 0 }, "", false, 0);
    m.generateMatchingSpace(STEREO_PAIR, { 0, 7 }, "", false, 0);
    // Both refused requests leave a space behind: two good ones plus two make four. Indices handed
    // out earlier therefore stay valid.
    EXPECT_EQ(m.spaces.size(), 4u);
    EXPECT_TRUE(capture.saw("needs two cameras"));
}

TEST(MatchingSpaces, FindSetAndUpdate)
{
    WarpingMatcher m = smallMatcher(3);
    m.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    m.spaces.pop_back(); // spaces (0, 1) and (1, 2)
    // Camera order does not matter in the lookup, so {1, 0} finds the space (0, 1).
    EXPECT_EQ(m.findSpaceIndexForCamera({ 1, 0 }), 0);
    // A lookup that finds nothing appends a bare space and returns its index, so this is not a
    // read-only query. The same lookup two lines on finds that space and adds none.
    EXPECT_EQ(m.findSpaceIndexForCamera({ 2 }), 2);
    EXPECT_TRUE(m.spaces[2].warpers.empty());
    EXPECT_EQ(m.findSpaceIndexForCamera({ 2 }), 2);
    // Space 2 holds just camera 2 and has the same index sum as {0, 2}, but camera 0 does not
    // occur in it, so a new space 3 is made.
    m.findSpaceIndexForCamera({ 0, 2 });
    EXPECT_EQ(m.findSpaceIndexForCamera({ 0, 0, 2 }), 3); // sums agree and every index occurs

    const velmor::ObservationParameter o = m.spaces[0].observation;
    const size_t count = m.spaces.size();
    // The index one past the end and -1 are both ignored; the call never grows the list.
    m.setObservationForSpace(static_cast<int>(count), o);
    m.setObservationForSpace(-1, o);
    EXPECT_EQ(m.spaces.size(), count);
    m.spaces[3].cameraIndices = { 0, 9 };
    m.setObservationForSpace(3, o);
    // The space was bare until now, so setting its observation is what builds the warpers. It
    // makes one per listed camera, even for camera 9, which keeps warper positions in step with
    // cameraIndices.
    ASSERT_EQ(m.spaces[3].warpers.size(), 2u);
    EXPECT_TRUE(m.spaces[3].warpers[0].inited());
    EXPECT_FALSE(m.spaces[3].warpers[1].inited()); // outside the rig: an empty warper

    // Without a cache folder nothing is updated.
    auto refined = ringRig(2);
    m.updateMatchingSpaces(refined);
    // The refined rig has two cameras, so a count of 3 shows that the call returned before taking
    // over any of it.
    EXPECT_EQ(m.numCameras, 3);
    EXPECT_EQ(m.cameras.size(), 3u);
}

TEST(SpaceMatching, LayoutsAndDegenerateSpaces)
{
    WarpingMatcher m = smallMatcher(3);
    m.generateMatchingSpace(SEQ_3X, {}, "", false, 0);
    // The crop has the 96 x 96 size of the rig's lenses. All lenses get the same picture, so the
    // matches mean nothing geometrically; only the structure of the result is checked.
    cv::Mat img = vetest::texturedPanorama(192, 96, 3)(cv::Rect(0, 0, 96, 96)).clone();
    const std::vector<cv::Mat> images { img, img, img };

    const SpaceMatches three = WarpingMatcher::matchSpace(m.spaces[0], images, PER_LENS, 0, true);
    ASSERT_EQ(three.pairMatches.size(), 3u);
    // first and second are positions within the space, not camera indices. Space 0 holds cameras
    // (2, 0, 1), so the pair (0, 1) joins cameras 2 and 0.
    EXPECT_EQ(three.pairMatches[0].first, 0);
    EXPECT_EQ(three.pairMatches[0].second, 1);
    EXPECT_EQ(three.pairMatches[1].second, 2);
    EXPECT_EQ(three.pairMatches[2].first, 1);
    EXPECT_EQ(three.spacePoints.size(), 3u);
    EXPECT_EQ(three.cameraPoints.size(), 3u);
    for (const PairMatches& p : three.pairMatches)
        for (const auto& k : p.matches) {
            // Match indices must point into the point list of their own position. The cast makes a
            // negative index huge, so this check fails for it as well.
            EXPECT_LT(static_cast<size_t>(k.first), three.spacePoints[static_cast<size_t>(p.first)].size());
            EXPECT_LT(static_cast<size_t>(k.second), three.spacePoints[static_cast<size_t>(p.second)].size());
        }

    // One camera: points but no pairs.
    MatchingSpace single = m.spaces[0];
    // Cameras and warpers are cut together, since a space whose two lists differ in length is not
    // matched at all. Camera 2 is the one left, so the lookup by camera index still needs all
    // three images.
    single.cameraIndices.resize(1);
    single.warpers.resize(1);
    const SpaceMatches alone = WarpingMatcher::matchSpace(single, images, PER_LENS, 5, true);
    EXPECT_EQ(alone.spaceIndex, 5);
    EXPECT_TRUE(alone.pairMatches.empty());
    EXPECT_EQ(alone.warpedImages.size(), 1u);

    // Two cameras, one warper: only the first four fields.
    MatchingSpace broken = m.spaces[0];
    broken.warpers.resize(1);
    const SpaceMatches none = WarpingMatcher::matchSpace(broken, images, SIDE_BY_SIDE, 2, false);
    EXPECT_EQ(none.imageMode, SIDE_BY_SIDE);
    EXPECT_FALSE(none.byCameraIndex);
    EXPECT_EQ(none.images.size(), 3u);
    EXPECT_TRUE(none.warpedImages.empty());
    EXPECT_TRUE(none.pairMatches.empty());

    // Hostile groups: too few or empty images give an empty record, no crash.
    EXPECT_TRUE(WarpingMatcher::matchSpace(m.spaces[0], { img }, PER_LENS, 0, true).warpedImages.empty());
    // The empty image belongs to camera 0, which is position 1 of this space. One unusable image
    // voids the whole record; the other two are not matched on their own.
    EXPECT_TRUE(WarpingMatcher::matchSpace(m.spaces[0], { cv::Mat(), img, img }, PER_LENS, 0, true).warpedImages.empty());
    // Flat images: no key points, pairs stored without matches.
    const cv::Mat flat(96, 96, CV_8UC3, cv::Scalar(80, 80, 80));
    const SpaceMatches dull = WarpingMatcher::matchSpace(m.spaces[0], { flat, flat, flat }, PER_LENS, 0, true);
    ASSERT_EQ(dull.pairMatches.size(), 3u);
    EXPECT_TRUE(dull.pairMatches[0].matches.empty());
}

TEST(SpaceMatching, SideBySideHalvesAndImageChoice)
{
    // Space (1, 0) over two lenses that see a mark each: with a side-by-side
    // frame, position 0 only sees the left half and position 1 the right.
    WarpingMatcher m;
    m.config.width = 240;
    m.config.height = 120;
    velmor::ObservationParameter same = velmor::CameraFactory::makeObservation(ringRig(1)[0], -1);
    auto cams = ringRig(2, 96);
    // Only the frame width changes; the principal points stay where they were in the 96-pixel
    // lens. Both warpers therefore read from the left part of the frame, which the half-blanking
    // check below relies on.
    cams[0].set_width(193); // a frame of odd width
    cams[1].set_width(193);
    m.setCameraParameters(cams);
    m.setObservationForMatching(same);
    m.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    // Camera points map back through the same lens projections: the warp is
    // the identity on the left 96 columns.
    cv::Mat frame(96, 193, CV_8UC3, cv::Scalar(200, 200, 200));
    const SpaceMatches r = WarpingMatcher::matchSpace(m.spaces[0], { frame, frame }, SIDE_BY_SIDE, 0, true);
    ASSERT_EQ(r.warpedImages.size(), 2u);
    // Position 0 sees columns 0..95 (96 = 193 / 2 is blanked), position 1 only blank there.
    EXPECT_GT(cv::countNonZero(r.warpedImages[0].reshape(1)), 0);
    // Position 1 has the left half blanked, and that is the only part its warper reads, so nothing
    // is left. The reshape to one channel is needed because countNonZero does not take
    // three-channel images.
    EXPECT_EQ(cv::countNonZero(r.warpedImages[1].reshape(1)), 0);

    // byCameraIndex false with space (1, 0): position 0 takes images[0].
    MatchingSpace swapped = m.spaces[0];
    // Only the camera indices are swapped, the warpers stay put. Position 0 now names camera 1:
    // choosing by position reads images[0], the bright frame, and choosing by camera index reads
    // images[1], the black one.
    std::swap(swapped.cameraIndices[0], swapped.cameraIndices[1]);
    const cv::Mat black = cv::Mat::zeros(96, 193, CV_8UC3);
    const SpaceMatches byPos = WarpingMatcher::matchSpace(swapped, { frame, black }, PER_LENS, 0, false);
    EXPECT_GT(cv::countNonZero(byPos.warpedImages[0].reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(byPos.warpedImages[1].reshape(1)), 0);
    const SpaceMatches byCam = WarpingMatcher::matchSpace(swapped, { frame, black }, PER_LENS, 0, true);
    EXPECT_EQ(cv::countNonZero(byCam.warpedImages[0].reshape(1)), 0);
}

TEST(Groups, StoringMatchingAndManualMatches)
{
    WarpingMatcher m = smallMatcher(2);
    const cv::Mat frame = vetest::texturedPanorama(192, 96, 4);
    m.addGroupImage(frame, false);
    ASSERT_EQ(m.groupImages.size(), 1u);
    EXPECT_EQ(m.groupImageModes[0], SIDE_BY_SIDE);
    ASSERT_EQ(m.groupImages[0].size(), 2u);
    // Both entries share the caller's pixels, nothing is copied, so writing into the frame
    // afterwards would change the stored group too.
    EXPECT_EQ(m.groupImages[0][0].data, frame.data);
    EXPECT_EQ(m.groupImages[0][1].data, frame.data);
    EXPECT_TRUE(m.groupMatches.empty());
    m.matchLastFrames(); // no space yet
    EXPECT_TRUE(m.groupMatches.empty());
    // The stored group has to go before a space is made; otherwise the next matchLastFrames would
    // find both and produce a result.
    m.clearGroupImages();
    m.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    m.matchLastFrames(); // no group yet
    EXPECT_TRUE(m.groupMatches.empty());

    m.generateMatchingSpace(H_MIDDLE_WINDOW, {}, "", false, 0);
    m.generateMatchingSpace(H_MIDDLE_BAND, {}, "", false, 0);
    const cv::Mat lens = frame(cv::Rect(0, 0, 96, 96)).clone();
    m.addGroupImage(std::vector<cv::Mat> { lens, lens }, true);
    ASSERT_EQ(m.groupMatches.size(), 1u);
    ASSERT_EQ(m.groupMatches[0].size(), 3u);
    for (int h = 0; h < 3; ++h)
        EXPECT_EQ(m.groupMatches[0][static_cast<size_t>(h)].spaceIndex, h);

    // Manual matches: a result list two ahead of the last is made.
    const std::vector<cv::Point2f> p0 { { 20, 40 }, { 15, 45 }, { 48, 48 }, { 12, 50 } };
    const std::vector<cv::Point2f> p1 { { 45, 42 }, { 52, 47 }, { 30, 30 }, { 58, 33 } };
    // Group 2 does not exist yet, so the result lists grow from one to three and the one in
    // between stays empty. The record is appended to its group's list and not placed by space
    // index.
    m.addMatchesAtSpace(2, 0, { lens, lens }, PER_LENS, p0, p1);
    ASSERT_EQ(m.groupMatches.size(), 3u);
    EXPECT_TRUE(m.groupMatches[1].empty());
    ASSERT_EQ(m.groupMatches[2].size(), 1u);
    const SpaceMatches& manual = m.groupMatches[2][0];
    ASSERT_EQ(manual.pairMatches.size(), 1u);
    EXPECT_EQ(manual.pairMatches[0].first, 0);
    EXPECT_EQ(manual.pairMatches[0].second, 1);
    // Point k of the first list belongs to point k of the second, so the pairs are simply (k, k).
    // All four appear only because every point maps into the space in both lenses.
    const std::vector<std::pair<int32_t, int32_t>> expected { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } };
    EXPECT_EQ(manual.pairMatches[0].matches, expected);
    EXPECT_EQ(manual.cameraPoints[1], p1);
    ASSERT_EQ(manual.spacePoints[0].size(), 4u);
    float x, y;
    ASSERT_TRUE(m.spaces[0].warpers[0].forwardPixel(15, 45, x, y));
    EXPECT_EQ(manual.spacePoints[0][1], cv::Point2f(x, y));
    EXPECT_EQ(manual.warpedImages.size(), 2u);
    EXPECT_TRUE(manual.masks.empty());
    // Lists of different lengths, or a space out of range: nothing.
    m.addMatchesAtSpace(0, 0, { lens, lens }, PER_LENS, p0, { p1[0] });
    m.addMatchesAtSpace(0, 7, { lens, lens }, PER_LENS, p0, p1);
    m.addMatchesAtSpace(0, -1, { lens, lens }, PER_LENS, p0, p1);
    EXPECT_EQ(m.groupMatches[0].size(), 3u);
    // A space with fewer than two warpers: nothing.
    const int lonely = m.findSpaceIndexForCamera({ 1, 1 });
    // The indices {1, 1} sum to 2, while the three spaces so far hold cameras 0 and 1 with sum 1,
    // so the lookup appends a fourth space without warpers.
    EXPECT_EQ(lonely, 3);
    m.addMatchesAtSpace(0, lonely, { lens, lens }, PER_LENS, p0, p1);
    EXPECT_EQ(m.groupMatches[0].size(), 3u);

    // A space whose second camera is not in the rig has an empty warper:
    // no point maps into it, so no pair is stored and the loss is logged.
    const int stray = m.findSpaceIndexForCamera({ 0, 9 });
    // This gives the space two warpers, the second one empty. It then passes the check for at
    // least two warpers, and the points are lost in the mapping step instead.
    m.setObservationForSpace(stray, m.spaces[0].observation);
    LoggerCapture capture;
    m.addMatchesAtSpace(0, stray, { lens, lens }, PER_LENS, p0, p1);
    ASSERT_EQ(m.groupMatches[0].size(), 4u);
    EXPECT_TRUE(m.groupMatches[0][3].pairMatches[0].matches.empty());
    // Camera 0 could map these points, but a match lost in one lens is dropped from both lists,
    // which keeps them aligned index by index.
    EXPECT_TRUE(m.groupMatches[0][3].spacePoints[0].empty());
    EXPECT_TRUE(capture.saw("4 of 4 matches fall outside space #4"));
}

TEST(Groups, ThreeLensGroups)
{
    WarpingMatcher m = smallMatcher(3);
    m.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    // Frame h serves space h, so two frames fill exactly the two spaces (0, 1) and (1, 2).
    m.spaces.resize(2);
    m.spaces[1].name = "equi";
    const cv::Mat frame = vetest::texturedPanorama(192, 96, 6);
    LoggerCapture capture;
    m.addGroupImage3Lens({ frame, frame }, true);
    ASSERT_EQ(m.groupMatches.size(), 1u);
    ASSERT_EQ(m.groupMatches[0].size(), 2u);
    // Images must be chosen by position here: space 1 holds cameras 1 and 2, and a list of two
    // images has no entry 2.
    EXPECT_FALSE(m.groupMatches[0][1].byCameraIndex);
    EXPECT_EQ(m.groupMatches[0][1].images.size(), 2u);
    EXPECT_TRUE(capture.saw(" equi"));
    // A group short of frames: the missing space gets an empty record.
    m.addGroupImage3Lens({ frame }, true);
    ASSERT_EQ(m.groupMatches.size(), 2u);
    EXPECT_TRUE(m.groupMatches[1][1].images.empty());
}

TEST(Groups, DebugImagesAndRefinedUpdate)
{
    const std::string dir = ::testing::TempDir() + "cache";
    WarpingMatcher m = smallMatcher(3);
    m.generateMatchingSpace(SEQ_3X, {}, "", false, 0);
    const cv::Mat lens = vetest::texturedPanorama(192, 96, 7)(cv::Rect(0, 0, 96, 96)).clone();
    m.addGroupImage(std::vector<cv::Mat> { lens, lens, lens }, true);
    // No cache folder: nothing written.
    m.cacheSpaceMatches("_iter0");
    EXPECT_FALSE(boost::filesystem::exists(dir));

    m.cacheDir = dir;
    m.cacheSpaceMatches("_iter0");
    // Space 1 holds cameras (0, 1, 2): three pairs, nine files.
    const auto files = velmor::ListFiles(dir + "/group-00", ".png");
    // Three spaces, three pairs each, and a merged, a left and a right image per pair: 3 x 3 x 3 =
    // 27.
    EXPECT_EQ(files.size(), 27u);
    EXPECT_TRUE(boost::filesystem::exists(dir + "/group-00/warped_merge_space.01_00.01_iter0.png"));
    EXPECT_TRUE(boost::filesystem::exists(dir + "/group-00/warped_right_space.01_01.02_iter0.png"));
    // The name carries the space and then the camera indices, not the positions. Space 0 holds (2,
    // 0, 1), so its first pair is written as 02.00.
    EXPECT_TRUE(boost::filesystem::exists(dir + "/group-00/warped_left_space.00_02.00_iter0.png"));

    // Refined cameras: the warpers and space points follow; camera points stay.
    const std::vector<std::vector<cv::Point2f>> before = m.groupMatches[0][0].cameraPoints;
    auto refined = ringRig(3);
    // A focal length 2 percent longer moves the projection of camera 1, so space points left over
    // from the old warpers would no longer agree with forwardPixel.
    refined[1].set_focal(refined[1].focal() * 1.02f);
    LoggerCapture capture;
    m.updateMatchingSpaces(refined);
    EXPECT_TRUE(capture.saw("[done]"));
    EXPECT_EQ(m.cameras[1].focal(), refined[1].focal());
    const SpaceMatches& after = m.groupMatches[0][0];
    // Camera points are what was measured in the images and do not depend on the calibration; the
    // space points are derived from them and have to be computed again whenever the cameras
    // change.
    EXPECT_EQ(after.cameraPoints, before);
    for (size_t i = 0; i < after.cameraPoints.size(); ++i) {
        ASSERT_EQ(after.spacePoints[i].size(), after.cameraPoints[i].size());
        const int camera = m.spaces[0].cameraIndices[i];
        for (size_t j = 0; j < after.cameraPoints[i].size(); ++j) {
            float x, y;
            ASSERT_TRUE(m.spaces[0].warpers[i].forwardPixel(after.cameraPoints[i][j].x, after.cameraPoints[i][j].y, x, y));
            EXPECT_EQ(after.spacePoints[i][j], cv::Point2f(x, y)) << camera;
        }
    }
    m.cacheRefinedSpaceMatches();
    EXPECT_TRUE(boost::filesystem::exists(dir + "/group-00/warped_merge_space.01_00.01_refined.png"));
    // The refined images have their own suffix, so they are added beside the first 27 instead of
    // replacing them.
    EXPECT_EQ(velmor::ListFiles(dir + "/group-00", ".png").size(), 54u);
}

TEST(Groups, DroppingPointsRenumbersPairs)
{
    SpaceMatches m;
    m.spacePoints = { { { 0, 0 }, { 1, 1 }, { 2, 2 } }, { { 5, 5 }, { 6, 6 } } };
    m.cameraPoints = { { { 10, 0 }, { 11, 1 }, { 12, 2 } }, { { 15, 5 }, { 16, 6 } } };
    PairMatches p;
    p.first = 0;
    p.second = 1;
    // Dropping point 1 of the first list moves old index 2 to 1. So (0, 1) stays, (1, 0) goes with
    // its point, (2, 1) becomes (1, 1), and (7, 0) goes because index 7 is outside the list.
    p.matches = { { 0, 1 }, { 1, 0 }, { 2, 1 }, { 7, 0 } };
    m.pairMatches = { p };
    dropPoints(m, { { true, false, true }, { true, true } });
    EXPECT_EQ(m.spacePoints[0], (std::vector<cv::Point2f> { { 0, 0 }, { 2, 2 } }));
    EXPECT_EQ(m.cameraPoints[0], (std::vector<cv::Point2f> { { 10, 0 }, { 12, 2 } }));
    const std::vector<std::pair<int32_t, int32_t>> expected { { 0, 1 }, { 1, 1 } };
    EXPECT_EQ(m.pairMatches[0].matches, expected);
}

} // namespace
