// Matching against ground truth: a known panorama rendered into the lenses of
// a known rig; the matches found in the warped spaces, mapped back to lens
// pixels, must see the same world direction through the true rig.
#include "ve_cv_core/matching/warping_matcher.h"

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/random_source.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace velmor::opencv;

std::vector<velmor::CameraParameter> cameraMessages(const Rig& rig)
{
    velmor::RigParameter msg;
    velmor::CameraFactory::cvtRigOpenCV2Proto(rig, msg);
    return std::vector<velmor::CameraParameter>(msg.camera().begin(), msg.camera().end());
}

// World direction seen at image position (u, v) of a lens (pixel centres at
// integer positions), as the fixture renders it.
cv::Vec3d rayOf(const Camera& cam, cv::Point2f p)
{
    const auto lens = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(cam, -1));
    float x = 0, y = 0, z = 0;
    if (!lens->backward2Point(p.x - 0.5f, p.y - 0.5f, x, y, z))
        return cv::Vec3d(0, 0, 0);
    return cv::normalize(cv::Vec3d(x, y, z));
}

struct Agreement {
    int matches = 0;
    int within = 0;
    double medianDeg = 0;
    int perThird[3] = { 0, 0, 0 }; // matches by azimuth about `axis`
};

// How well the pairs of one result agree with the true rig; `lensOf` maps a
// space position to its lens, `xOffset` undoes a side-by-side frame's layout.
Agreement agreement(const SpaceMatches& m, const std::vector<int>& lensOf, const Rig& rig, double limitDeg,
    const cv::Vec3d& axis, const cv::Vec3d& zeroAzimuth, const std::vector<float>& xOffset = {})
{
    Agreement a;
    std::vector<double> errors;
    for (const PairMatches& pair : m.pairMatches) {
        const size_t f = static_cast<size_t>(pair.first), g = static_cast<size_t>(pair.second);
        for (const auto& match : pair.matches) {
            cv::Point2f p = m.cameraPoints[f][static_cast<size_t>(match.first)];
            cv::Point2f q = m.cameraPoints[g][static_cast<size_t>(match.second)];
            if (!xOffset.empty()) {
                p.x -= xOffset[f];
                q.x -= xOffset[g];
            }
            const cv::Vec3d d0 = rayOf(rig.cams[static_cast<size_t>(lensOf[f])], p);
            const cv::Vec3d d1 = rayOf(rig.cams[static_cast<size_t>(lensOf[g])], q);
            const double deg = std::acos(std::max(-1.0, std::min(1.0, d0.dot(d1)))) * 180 / M_PI;
            errors.push_back(deg);
            ++a.matches;
            if (deg < limitDeg) {
                ++a.within;
                const cv::Vec3d d = d0 + d1;
                const cv::Vec3d side = axis.cross(zeroAzimuth);
                const double az = std::atan2(d.dot(side), d.dot(zeroAzimuth)) * 180 / M_PI; // -180..180
                ++a.perThird[std::min(2, static_cast<int>((az + 180) / 120))];
            }
        }
    }
    if (!errors.empty()) {
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        a.medianDeg = errors[errors.size() / 2];
    }
    return a;
}

class RigMatching : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setRandomSeed(2024);
        cv::Mat grey = vetest::texturedPanorama(2048, 1024, 5);
        cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
        backToBack = vetest::renderFisheyePair(panorama);
        vr180 = vetest::renderVr180Pair(panorama);
    }
    static void TearDownTestSuite() { clearRandomSeed(); }
    static cv::Mat panorama;
    static vetest::FisheyePair backToBack, vr180;
};
cv::Mat RigMatching::panorama;
vetest::FisheyePair RigMatching::backToBack, RigMatching::vr180;

TEST_F(RigMatching, MiddleBandOfABackToBackRig)
{
    WarpingMatcher matcher;
    matcher.setCameraParameters(cameraMessages(backToBack.rig));
    matcher.generateMatchingSpace(H_MIDDLE_BAND, {}, "", false, 0);
    ASSERT_EQ(matcher.spaces.size(), 1u);
    matcher.addGroupImage(std::vector<cv::Mat> { backToBack.lenses[0], backToBack.lenses[1] }, true);
    ASSERT_EQ(matcher.groupMatches.size(), 1u);
    ASSERT_EQ(matcher.groupMatches[0].size(), 1u);
    const SpaceMatches& m = matcher.groupMatches[0][0];
    ASSERT_EQ(m.pairMatches.size(), 1u);
    const Agreement a = agreement(m, { 0, 1 }, backToBack.rig, 0.5, cv::Vec3d(0, 0, 1), cv::Vec3d(0, 1, 0));
    std::printf("band: %d matches, %d within 0.5 deg, median %.3f deg, thirds %d %d %d\n", a.matches, a.within,
        a.medianDeg, a.perThird[0], a.perThird[1], a.perThird[2]);
    EXPECT_GT(a.matches, 60);
    EXPECT_GE(a.within, a.matches * 9 / 10);
    EXPECT_LT(a.medianDeg, 0.2);
    for (int t = 0; t < 3; ++t)
        EXPECT_GT(a.perThird[t], 10) << "third " << t;
}

TEST_F(RigMatching, PairSpaceOfABackToBackRig)
{
    WarpingMatcher matcher;
    matcher.setCameraParameters(cameraMessages(backToBack.rig));
    matcher.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
    ASSERT_EQ(matcher.spaces.size(), 1u);
    const auto& eq = matcher.spaces[0].observation.equirectangular_parameter();
    EXPECT_EQ(eq.width(), 1280.f);
    EXPECT_EQ(eq.height(), 960.f);
    matcher.addGroupImage(std::vector<cv::Mat> { backToBack.lenses[0], backToBack.lenses[1] }, true);
    const SpaceMatches& m = matcher.groupMatches[0][0];
    ASSERT_EQ(m.pairMatches.size(), 1u);
    // The 160-degree window about the mean orientation of two opposite
    // lenses sees their 20-degree overlap along one side.
    const Agreement a = agreement(m, { 0, 1 }, backToBack.rig, 0.5, cv::Vec3d(0, 0, 1), cv::Vec3d(0, 1, 0));
    std::printf("pair: %d matches, %d within 0.5 deg, median %.3f deg\n", a.matches, a.within, a.medianDeg);
    EXPECT_GT(a.matches, 20);
    EXPECT_GE(a.within, a.matches * 9 / 10);
    EXPECT_LT(a.medianDeg, 0.2);
}

TEST_F(RigMatching, StereoSpaceOfASideBySideVr180Frame)
{
    // The calibration's layout: both lenses in one frame, the second lens's
    // principal point moved into the right half.
    Rig rig = vr180.rig;
    const int w = vr180.lenses[0].cols;
    for (Camera& c : rig.cams)
        c.width *= 2;
    cv::Matx33d K = rig.cams[1].K;
    K(0, 2) += w;
    rig.cams[1].set_KD(K, rig.cams[1].D, rig.cams[1].Dinv);
    cv::Mat frame;
    cv::hconcat(vr180.lenses[0], vr180.lenses[1], frame);

    WarpingMatcher matcher;
    matcher.setCameraParameters(cameraMessages(rig));
    matcher.cacheDir = "matching_cache";
    matcher.generateMatchingSpace(STEREO_PAIR, { 0, 1 }, "sfm", false, 0);
    ASSERT_EQ(matcher.spaces.size(), 1u);
    EXPECT_EQ(matcher.spaces[0].name, "sfm");
    matcher.addGroupImage(frame, true);
    ASSERT_EQ(matcher.groupMatches.size(), 1u);
    const SpaceMatches& m = matcher.groupMatches[0][0];
    EXPECT_EQ(m.imageMode, SIDE_BY_SIDE);
    ASSERT_EQ(m.pairMatches.size(), 1u);
    // Camera points are frame pixels: lens 0 in the left half, lens 1 in the right.
    for (const cv::Point2f& p : m.cameraPoints[0])
        EXPECT_LT(p.x, w + 1);
    for (const cv::Point2f& p : m.cameraPoints[1])
        EXPECT_GE(p.x, w - 1);
    // Thirds of the view by azimuth about the viewing axis +z.
    const Agreement a = agreement(
        m, { 0, 1 }, vr180.rig, 0.5, cv::Vec3d(0, 0, 1), cv::Vec3d(0, 1, 0), { 0.f, static_cast<float>(w) });
    std::printf("stereo: %d matches, %d within 0.5 deg, median %.3f deg, thirds %d %d %d\n", a.matches, a.within,
        a.medianDeg, a.perThird[0], a.perThird[1], a.perThird[2]);
    EXPECT_GT(a.matches, 60);
    EXPECT_GE(a.within, a.matches * 9 / 10);
    EXPECT_LT(a.medianDeg, 0.2);
    for (int t = 0; t < 3; ++t)
        EXPECT_GT(a.perThird[t], 10) << "third " << t;
    // The debug images of the result, for a person to look at.
    matcher.cacheSpaceMatches("_iter0");
    EXPECT_FALSE(velmor::opencv::readImage("matching_cache/group-00/warped_merge_space.00_00.01_iter0.png", 1).empty());
}

} // namespace

namespace {

// FNV-1a over the points' coordinates (float bits) and the pairs' indices.
uint64_t checksumOf(const std::vector<std::vector<cv::Point2f>>& points, const std::vector<PairMatches>& pairs)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    for (const auto& list : points) {
        const size_t n = list.size();
        mix(&n, sizeof n);
        mix(list.data(), n * sizeof(cv::Point2f));
    }
    for (const PairMatches& pair : pairs) {
        mix(&pair.first, sizeof pair.first);
        mix(&pair.second, sizeof pair.second);
        mix(pair.matches.data(), pair.matches.size() * sizeof(pair.matches[0]));
    }
    return h;
}

} // namespace

// The key points and matches of each space must not change when the matching
// is made faster: checksums recorded from the matcher before it was reworked.
// VE_MATCH_PRINT_CHECKSUMS=1 prints them instead of checking.
TEST_F(RigMatching, KeyPointsAndMatchesOfEverySpaceMatchTheEarlierMatcher)
{
    struct Case {
        MATCHING_FLAG mode;
        const char* name;
        uint64_t expected;
    };
    const Case cases[] = { { SEQ_2X, "pair", 0xdfaaa6ece9ffc0d1ull }, { FULL_EQUI, "sphere", 0x9dde4d20b3214ac5ull },
        { H_MIDDLE_BAND, "band", 0xcca2a349104d565aull } };
    const bool print = std::getenv("VE_MATCH_PRINT_CHECKSUMS") != nullptr;
    for (const Case& c : cases) {
        WarpingMatcher matcher;
        matcher.setCameraParameters(cameraMessages(backToBack.rig));
        matcher.generateMatchingSpace(c.mode, {}, "", false, 0);
        ASSERT_EQ(matcher.spaces.size(), 1u);
        std::vector<cv::Mat> warped, masks;
        for (size_t i = 0; i < 2; ++i) {
            cv::Mat w;
            matcher.spaces[0].warpers[i].warpImage(backToBack.lenses[i], w, cv::BORDER_CONSTANT, cv::INTER_CUBIC);
            warped.push_back(w);
            masks.push_back(matcher.spaces[0].warpers[i].getMask().readonly_mat());
        }
        std::vector<std::vector<cv::Point2f>> points;
        std::vector<PairMatches> pairs;
        WarpingMatcher::makeMatchingPairs(warped, masks, points, pairs);
        ASSERT_EQ(pairs.size(), 1u) << c.name;
        EXPECT_GT(pairs[0].matches.size(), 10u) << c.name;
        const uint64_t sum = checksumOf(points, pairs);
        if (print)
            std::printf("%s 0x%016llxull (%zu and %zu points, %zu matches)\n", c.name,
                static_cast<unsigned long long>(sum), points[0].size(), points[1].size(), pairs[0].matches.size());
        else
            EXPECT_EQ(sum, c.expected) << c.name << std::hex << " 0x" << sum;
    }
}
