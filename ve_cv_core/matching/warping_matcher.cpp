/*
 * Finds point matches between cameras by warping their images into shared equirectangular windows
 * and pairing features there. The camera list comes first; the generate methods then turn it into
 * spaces, each holding an observation and one warper per camera position, and the add methods
 * store a group of images and can match it at once. Matched points are mapped back to camera
 * pixels, so a record holds both forms. When the cameras change, updateMatchingSpaces rebuilds the
 * warpers and recomputes the space points from the camera points without detecting features again.
 * The cache methods write pictures of the results.
 */
#include "ve_cv_core/matching/warping_matcher.h"

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/utils/feature_match.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/utils/match_drawing.h"
#include "ve_cv_core/utils/proto_helpers.h"
#include "ve_cv_core/utils/random_source.h"

#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numeric>

namespace velmor {
namespace opencv {

namespace {

const char* const kSource = "ve_cv_core/matching/warping_matcher";
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr size_t kMaxKeypoints = 2000;

// Stores the matrix row by row as nine floats. The matrix must be 3 x 3 of type float, because
// at<float> reads the raw elements without converting them.
void setRotation(EquirectangularParameter* p, const cv::Mat& r)
{
    // add_rotation appends, so without this clear a second call would leave eighteen values in the
    // field.
    p->clear_rotation();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p->add_rotation(r.at<float>(i, j));
}

// Leaves exactly two values, a then b, even when the message already carried a range, as one that
// comes from CameraFactory may.
void setRange(google::protobuf::RepeatedField<float>* field, float a, float b)
{
    field->Clear();
    field->Add(a);
    field->Add(b);
}

ObservationParameter bareEquirectangular()
{
    ObservationParameter o;
    o.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    // Called for its side effect: the mutable accessor creates the sub-message, so it is present
    // even if no field of it is set afterwards.
    o.mutable_equirectangular_parameter();
    return o;
}

// A list of fewer than two cameras cannot form a pair and is replaced by all indices. With n = 4,
// {2} becomes {0, 1, 2, 3}, while {2, 0} is returned unchanged and in that order.
std::vector<int> everyCameraUnlessGiven(const std::vector<int>& given, int n)
{
    if (given.size() >= 2)
        return given;
    // The clamp matters because a negative count cast to size_t would ask for an enormous vector.
    std::vector<int> all(static_cast<size_t>(std::max(n, 0)));
    std::iota(all.begin(), all.end(), 0);
    return all;
}

// Finds the image for position i of a space. byCameraIndex decides whether the record's images are
// numbered by camera or by position: for cameras {2, 0}, position 0 reads image 2 in the first
// case and image 0 in the second. i must be a valid position of the space.
const cv::Mat& imageOf(const SpaceMatches& m, const MatchingSpace& space, size_t i)
{
    // Gives the function something to refer to when there is no image, so callers test empty(). A
    // negative camera index turns into a huge size_t and ends here too.
    static const cv::Mat none;
    const size_t s = m.byCameraIndex ? static_cast<size_t>(space.cameraIndices[i]) : i;
    return s < m.images.size() ? m.images[s] : none;
}

// "matching on space #h for <cameras>[ <name>]": one text, not interleaved
// with another space's.
void logSpaceHead(const char* function, int h, const MatchingSpace& space, bool withName)
{
#pragma omp critical(warping_matcher_log)
    {
        printf_output(kSource, function, __LINE__, "matching on space #%d for", h);
        for (int c : space.cameraIndices)
            printf_output(kSource, function, __LINE__, " %d", c);
        if (withName)
            printf_output(kSource, function, __LINE__, " %s", space.name.c_str());
        printf_output(kSource, function, __LINE__, "\n");
    }
}

} // namespace

WarpingMatcher::WarpingMatcher() = default;
WarpingMatcher::~WarpingMatcher() = default;

// Spaces that already exist keep the warpers built from the previous list; updateMatchingSpaces or
// setObservationForSpace rebuilds them.
void WarpingMatcher::setCameraParameters(std::vector<CameraParameter> list)
{
    if (&list == &cameras)
        return;
    cameras = std::move(list);
    numCameras = static_cast<int32_t>(cameras.size());
}

// The two sequential generators use this observation in place of the one they would compute per
// pair. The full, middle and stereo generators set up their own windows and do not look at it.
void WarpingMatcher::setObservationForMatching(const ObservationParameter& observation)
{
    config.useCommonObservation = true;
    config.commonObservation.CopyFrom(observation);
}

// buildMapGpu keeps the value of the last generateMatchingSpace call, so warpers rebuilt later use
// the same setting as that call.
velmor::Options WarpingMatcher::warperOptions() const
{
    velmor::Options options;
    options["build_map_gpu"] = "off";
    if (buildMapGpu)
        options["build_map_gpu"] = "on";
    return options;
}

// Builds the table that maps one camera into the space. The space's observation must be set
// before, since the warper is initialised from it.
void WarpingMatcher::addWarper(MatchingSpace& space, int camera, const velmor::Options& options) const
{
    velmor::Warper warper;
    if (camera >= 0 && camera < static_cast<int>(cameras.size())) {
        const ObservationParameter own
            = CameraFactory::makeObservation(cameras[static_cast<size_t>(camera)], -1.f);
        if (warper.initFromObservations(own, space.observation))
            warper.buildWarpingTable(options);
        else
            printf_output(kSource, "addWarper", __LINE__, "[ERROR] camera %d cannot be warped into the space\n", camera);
    }
    // Both lists grow even when the index is invalid or the warper failed, so position i means the
    // same camera in each. matchSpace relies on this and tests inited() before it uses a warper.
    space.cameraIndices.push_back(camera);
    space.warpers.push_back(warper);
}

void WarpingMatcher::appendSpace(std::vector<int> list, const ObservationParameter& observation, std::string name)
{
    MatchingSpace space;
    // The observation has to be in place before the loop below, because addWarper reads it from
    // the space.
    space.observation.CopyFrom(observation);
    space.name = std::move(name);
    const velmor::Options options = warperOptions();
    for (int c : list)
        addWarper(space, c, options);
    spaces.push_back(std::move(space));
}

// Replaces the window of a space and rebuilds its warpers for the same cameras in the same order.
// An index out of range is ignored. Matches already recorded for the space are not touched here;
// updateMatchingSpaces recomputes them.
void WarpingMatcher::setObservationForSpace(int index, const ObservationParameter& observation)
{
    if (index < 0 || index >= static_cast<int>(spaces.size()))
        return;
    MatchingSpace& space = spaces[static_cast<size_t>(index)];
    // updateMatchingSpaces passes the space's own observation; protobuf's CopyFrom does nothing
    // when source and target are the same message, so the content survives.
    space.observation.CopyFrom(observation);
    space.warpers.clear();
    // A copy is needed because addWarper appends to cameraIndices, which is emptied first; without
    // clearing it each camera would be listed twice.
    const std::vector<int32_t> list = space.cameraIndices;
    space.cameraIndices.clear();
    const velmor::Options options = warperOptions();
    for (int c : list)
        addWarper(space, c, options);
}

// Starts from the intermediate observation of the two cameras and then fixes the window to 160
// degrees across and 120 degrees down. config is taken by value, so the caller's settings stay as
// they are.
ObservationParameter WarpingMatcher::makeObservationForMatching(
    CameraParameter& a, const CameraParameter& b, Config config)
{
    config.observationType = ObservationParameter::EQUIRECTANGULAR;
    ObservationParameter o = CameraFactory::makeIntermediateObservation(
        a, b, config.width, config.height, ObservationParameter::EQUIRECTANGULAR);
    EquirectangularParameter* p = o.mutable_equirectangular_parameter();
    setRange(p->mutable_h_fov(), -80.f, 80.f);
    // The configured width stands for a full turn of 360 degrees and is enlarged 1.5 times. A
    // width of 3600 gives 15 pixels per degree, so the 160 degree window becomes 2400 pixels wide.
    p->set_width((80.f - (-80.f)) * (static_cast<float>(config.width) * 1.5f / 360.f));
    setRange(p->mutable_v_fov(), 30.f, 150.f);
    // The same rule over 180 degrees: a configured height of 1800 also gives 15 pixels per degree,
    // and 120 degrees become 1800 pixels. Configured sizes of 2 to 1 therefore keep the scale
    // equal in both directions.
    p->set_height((150.f - 30.f) * (static_cast<float>(config.height) * 1.5f / 180.f));
    return o;
}

// Appends spaces to those already present and does not clear them. list and name reach the full,
// middle and stereo generators; the sequential ones take the cameras in their stored order and
// leave the name empty.
void WarpingMatcher::generateMatchingSpace(
    MATCHING_FLAG flag, std::vector<int> list, std::string name, bool gpu, int skipMiddle)
{
    buildMapGpu = gpu;
    switch (flag) {
    case SEQ_2X:
        generateMatchingSpace_Seq2x();
        break;
    case SEQ_3X:
        // With two cameras the previous and the next neighbour would be the same camera, so a
        // triple needs at least three.
        if (numCameras > 2)
            generateMatchingSpace_Seq3x(skipMiddle != 0);
        break;
    case FULL_EQUI:
    case FULL_EQUI_ROT_X:
    case FULL_EQUI_ROT_ZY:
        generateMatchingSpace_FullEqui(flag, list, name);
        break;
    case H_MIDDLE_BAND:
    case H_MIDDLE_WINDOW:
    case H_MIDDLE_WINDOW_VERTICAL:
        generateMatchingSpace_HMiddleEqui(flag, list, name);
        break;
    case STEREO_PAIR:
        generateMatchingSpace_YorthStereo(flag, list, name);
        break;
    default:
        break;
    }
}

// Pairs each camera with its successor and closes the ring: four cameras give 0-1, 1-2, 2-3 and
// 3-0.
void WarpingMatcher::generateMatchingSpace_Seq2x()
{
    const int n = numCameras;
    for (int a = 0; a < n; ++a) {
        const int d = (a + 1) % n;
        printf_output(kSource, "generateMatchingSpace_Seq2x", __LINE__, "create matching space #%d for %d <-> %d\n",
            static_cast<int>(spaces.size()), a, d);
        const ObservationParameter o = config.useCommonObservation
            ? config.commonObservation
            : makeObservationForMatching(cameras[static_cast<size_t>(a)], cameras[static_cast<size_t>(d)], config);
        appendSpace({ a, d }, o, std::string());
        // With two cameras the next round would give 1-0, the same pair again.
        if (n == 2)
            break;
    }
}

// Makes one space per camera b with its neighbours p and q on the ring. The computed window is
// that of the outer two, p and q, whether or not b takes part.
void WarpingMatcher::generateMatchingSpace_Seq3x(bool skipMiddle)
{
    const int n = numCameras;
    for (int b = 0; b < n; ++b) {
        // Adding n before the modulo keeps the index from going negative: with n = 4 and b = 0, p
        // is 3 and q is 1.
        const int p = (b + n - 1) % n, q = (b + 1) % n;
        printf_output(kSource, "generateMatchingSpace_Seq3x", __LINE__,
            "create matching space #%d for %d <-> %d <-> %d\n", static_cast<int>(spaces.size()), p, b, q);
        const ObservationParameter o = config.useCommonObservation
            ? config.commonObservation
            : makeObservationForMatching(cameras[static_cast<size_t>(p)], cameras[static_cast<size_t>(q)], config);
        // Leaving out b shifts the positions: q is at position 1 in the pair but at position 2 in
        // the triple. Pair records refer to these positions.
        if (skipMiddle)
            appendSpace({ p, q }, o, std::string());
        else
            appendSpace({ p, b, q }, o, std::string());
    }
}

// The size gives 3840 / 360 = 10.67 pixels per degree, the same density as the windows of the
// middle and stereo generators. FULL_EQUI leaves the rotation field empty; the two other flags
// fill it.
void WarpingMatcher::generateMatchingSpace_FullEqui(MATCHING_FLAG flag, std::vector<int> list, std::string name)
{
    ObservationParameter o = bareEquirectangular();
    EquirectangularParameter* p = o.mutable_equirectangular_parameter();
    p->set_width(3840.f);
    p->set_height(1920.f);
    if (flag == FULL_EQUI_ROT_ZY)
        setRotation(p, rotationAngleToMatrix(kHalfPi, 0.f, kPi));
    else if (flag == FULL_EQUI_ROT_X)
        setRotation(p, rotationAngleToMatrix(0.f, -kHalfPi, 0.f));
    appendSpace(everyCameraUnlessGiven(list, numCameras), o, std::move(name));
}

void WarpingMatcher::generateMatchingSpace_HMiddleEqui(MATCHING_FLAG flag, std::vector<int> list, std::string name)
{
    ObservationParameter o = bareEquirectangular();
    EquirectangularParameter* p = o.mutable_equirectangular_parameter();
    switch (flag) {
    case H_MIDDLE_BAND:
        setRange(p->mutable_h_fov(), -135.f, 135.f);
        setRange(p->mutable_v_fov(), 75.f, 105.f);
        // 270 degrees over 2880 pixels and 30 degrees over 320 pixels both give 10.67 pixels per
        // degree, so a change to a range needs a matching change to the size.
        p->set_width(2880.f);
        p->set_height(320.f);
        setRotation(p, rotationAngleToMatrix(0.f, -kHalfPi, 0.f));
        break;
    case H_MIDDLE_WINDOW:
    case H_MIDDLE_WINDOW_VERTICAL:
        // The vertical flag and the swapped ranges below belong together: the vertical window
        // takes for h the range that the other one uses for v, and the reverse. Both ranges span
        // 150 degrees, so the square size fits either.
        p->set_vertical(flag == H_MIDDLE_WINDOW_VERTICAL);
        if (flag == H_MIDDLE_WINDOW) {
            setRange(p->mutable_h_fov(), -75.f, 75.f);
            setRange(p->mutable_v_fov(), 15.f, 165.f);
        } else {
            setRange(p->mutable_h_fov(), 15.f, 165.f);
            setRange(p->mutable_v_fov(), -75.f, 75.f);
        }
        p->set_width(1600.f);
        p->set_height(1600.f);
        setRotation(p, rotationAngleToMatrix(kHalfPi, 0.f, kPi));
        break;
    default:
        printf_output(kSource, "generateMatchingSpace_HMiddleEqui", __LINE__, "[ERROR] wrong matching flag!\n");
        break;
    }
    appendSpace(everyCameraUnlessGiven(list, numCameras), o, std::move(name));
}

// Turns the window to the line between the first two cameras of the list. Unlike the other window
// generators it takes the list as given and does not replace a short one by all cameras.
void WarpingMatcher::generateMatchingSpace_YorthStereo(MATCHING_FLAG, std::vector<int> list, std::string name)
{
    ObservationParameter o = bareEquirectangular();
    EquirectangularParameter* p = o.mutable_equirectangular_parameter();
    p->set_vertical(true);
    setRange(p->mutable_h_fov(), 15.f, 165.f);
    setRange(p->mutable_v_fov(), -75.f, 75.f);
    p->set_width(1600.f);
    p->set_height(1600.f);
    const auto valid = [this](int c) { return c >= 0 && c < static_cast<int>(cameras.size()); };
    if (list.size() < 2 || !valid(list[0]) || !valid(list[1])) {
        // No baseline to align with: the window keeps the default turn.
        printf_output(kSource, "generateMatchingSpace_YorthStereo", __LINE__,
            "[ERROR] the stereo space needs two cameras of the rig\n");
        setRotation(p, rotationAngleToMatrix(kHalfPi, 0.f, kPi));
        appendSpace(list, o, std::move(name));
        return;
    }
    cv::Vec3f centre[2];
    for (int k = 0; k < 2; ++k) {
        Camera cam;
        CameraFactory::cvtProto2CameraOpenCV(cameras[static_cast<size_t>(list[static_cast<size_t>(k)])], cam);
        // The camera centre in world coordinates: the point X for which R * X + T is zero.
        const cv::Vec3d c = -(cam.R.t() * cam.T);
        centre[k] = cv::Vec3f(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
    }
    const cv::Vec3f b = centre[1] - centre[0];
    const double L = std::sqrt(static_cast<double>(b[0]) * b[0] + static_cast<double>(b[1]) * b[1]
        + static_cast<double>(b[2]) * b[2]);
    // Two cameras with the same centre give no direction to divide by, so the default turn is used
    // for them.
    if (L != 0) {
        const cv::Vec3f n = b * static_cast<float>(1.0 / L);
        const cv::Mat r = (cv::Mat_<float>(3, 3) << n[0], n[1], n[2], -n[1], n[0], 0.f, -n[0] * n[2], -n[1] * n[2],
            n[0] * n[0] + n[1] * n[1]);
        setRotation(p, r);
    } else {
        setRotation(p, rotationAngleToMatrix(kHalfPi, 0.f, kPi));
    }
    appendSpace(list, o, std::move(name));
}

// Returns the space of the given cameras in whatever order they are listed, so {1, 0} finds a
// space of {0, 1}. Callers must not take the position in their list for the position in the space.
int WarpingMatcher::findSpaceIndexForCamera(std::vector<int> list)
{
    const long sum = std::accumulate(list.begin(), list.end(), 0L);
    for (size_t s = 0; s < spaces.size(); ++s) {
        const auto& idx = spaces[s].cameraIndices;
        // Equal sums are a quick first test only: {0, 3} and {1, 2} both give 3, and the
        // membership test below tells them apart.
        if (std::accumulate(idx.begin(), idx.end(), 0L) != sum)
            continue;
        bool all = true;
        for (int c : list)
            all = all && std::find(idx.begin(), idx.end(), c) != idx.end();
        if (all)
            return static_cast<int>(s);
    }
    // The new space has cameras but no warpers, so matchSpace returns an empty record for it until
    // setObservationForSpace has built them.
    MatchingSpace space;
    space.cameraIndices.assign(list.begin(), list.end());
    spaces.push_back(std::move(space));
    return static_cast<int>(spaces.size()) - 1;
}

// Removes the points whose flag is false from both point lists of a record and renumbers the
// matches. A point without a flag is kept, but one without a camera point is removed, so the two
// lists stay the same length.
void dropPoints(SpaceMatches& m, const std::vector<std::vector<bool>>& keep)
{
    // Maps old to new point indices, with -1 for a removed point: flags true, false, true give 0,
    // -1, 1, so a match that used point 2 now uses point 1.
    std::vector<std::vector<int>> newIndex(m.spacePoints.size());
    for (size_t i = 0; i < m.spacePoints.size(); ++i) {
        std::vector<cv::Point2f> sp, cp;
        newIndex[i].assign(m.spacePoints[i].size(), -1);
        for (size_t j = 0; j < m.spacePoints[i].size(); ++j) {
            const bool kept = i < keep.size() && j < keep[i].size() ? keep[i][j] : true;
            if (!kept || i >= m.cameraPoints.size() || j >= m.cameraPoints[i].size())
                continue;
            newIndex[i][j] = static_cast<int>(sp.size());
            sp.push_back(m.spacePoints[i][j]);
            cp.push_back(m.cameraPoints[i][j]);
        }
        m.spacePoints[i].swap(sp);
        if (i < m.cameraPoints.size())
            m.cameraPoints[i].swap(cp);
    }
    // This runs after all lists are compacted, since a match needs the new indices of both its
    // images. It is dropped if either end is gone; a surviving point may be left without a match.
    for (PairMatches& pair : m.pairMatches) {
        const size_t f = static_cast<size_t>(pair.first), g = static_cast<size_t>(pair.second);
        std::vector<std::pair<int32_t, int32_t>> kept;
        for (const auto& match : pair.matches) {
            if (f >= newIndex.size() || g >= newIndex.size() || match.first < 0 || match.second < 0
                || static_cast<size_t>(match.first) >= newIndex[f].size()
                || static_cast<size_t>(match.second) >= newIndex[g].size())
                continue;
            const int a = newIndex[f][static_cast<size_t>(match.first)];
            const int b = newIndex[g][static_cast<size_t>(match.second)];
            if (a >= 0 && b >= 0)
                kept.emplace_back(a, b);
        }
        pair.matches.swap(kept);
    }
}

// Warps the image of each camera into the space, matches there and maps the points back to camera
// pixels. On a missing image or warper it returns early with the space index, mode and images set
// but no pairs, so the caller's list still has one record per space.
SpaceMatches WarpingMatcher::matchSpace(
    MatchingSpace& space, const std::vector<cv::Mat>& images, ImageMode mode, int spaceIndex, bool byCameraIndex)
{
    SpaceMatches result;
    result.spaceIndex = spaceIndex;
    result.imageMode = mode;
    result.byCameraIndex = byCameraIndex;
    result.images = images;
    const size_t n = space.cameraIndices.size();
    if (space.warpers.size() != n)
        return result;
    for (size_t i = 0; i < n; ++i) {
        const size_t s = byCameraIndex ? static_cast<size_t>(space.cameraIndices[i]) : i;
        if (space.cameraIndices[i] < 0 || s >= images.size() || images[s].empty() || !space.warpers[i].inited()) {
            printf_output(kSource, "matchSpace", __LINE__,
                "[ERROR] space #%d: no image or no warper for position %zu\n", spaceIndex, i);
            return result;
        }
    }
    result.warpedImages.resize(n);
    result.masks.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t s = byCameraIndex ? static_cast<size_t>(space.cameraIndices[i]) : i;
        // The clone protects the caller's pixels: assigning a cv::Mat shares its data, and the
        // side-by-side case below paints into it. There both positions usually refer to the same
        // frame.
        cv::Mat copy = images[s].clone();
        if (mode == SIDE_BY_SIDE) {
            // Position 0 keeps the left half and any other position the right half, so a lens
            // cannot pick up features from its neighbour. In a frame 3840 wide, columns 1920 to
            // 3839 are blanked for position 0.
            const int half = copy.cols / 2;
            const cv::Rect blank = i == 0 ? cv::Rect(half, 0, half, copy.rows) : cv::Rect(0, 0, half, copy.rows);
            copy(blank).setTo(cv::Scalar::all(0));
        }
        space.warpers[i].warpImage(copy, result.warpedImages[i], cv::BORDER_CONSTANT, cv::INTER_CUBIC);
        result.masks[i] = space.warpers[i].getMask().readonly_mat();
    }
    const auto t0 = std::chrono::system_clock::now();
    makeMatchingPairs(result.warpedImages, result.masks, result.spacePoints, result.pairMatches);
    const auto t1 = std::chrono::system_clock::now();
    const double ms
        = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()) / 1000000.0 * 1000;
    printf_output(kSource, "matchSpace", __LINE__, "[cpu timer] matching_pair %.2f ms\n", ms);

    result.cameraPoints.assign(n, std::vector<cv::Point2f>());
    std::vector<std::vector<bool>> keep(n);
    bool anyLost = false;
    for (size_t l = 0; l < n && l < result.spacePoints.size(); ++l) {
        for (const cv::Point2f& p : result.spacePoints[l]) {
            // A point that cannot be mapped back still gets the entry (-1, -1), so the camera
            // points stay aligned with the space points and match indices until dropPoints removes
            // it from both.
            float x = -1.f, y = -1.f;
            const bool ok = space.warpers[l].backwardPixel(p.x, p.y, x, y);
            keep[l].push_back(ok);
            anyLost = anyLost || !ok;
            result.cameraPoints[l].emplace_back(x, y);
        }
    }
    if (anyLost)
        dropPoints(result, keep);
    return result;
}

// Detects features in each warped image and matches each pair of images. points is indexed like
// warped, while new entries are appended to pairs without clearing it.
void WarpingMatcher::makeMatchingPairs(const std::vector<cv::Mat>& warped, const std::vector<cv::Mat>& masks,
    std::vector<std::vector<cv::Point2f>>& points, std::vector<PairMatches>& pairs)
{
    const size_t m = warped.size();
    points.resize(m);
    cvFeatureMatch feature;
    feature.init(cvFeatureMatch::SURF | cvFeatureMatch::SIFT | cvFeatureMatch::BRISK, cvFeatureMatch::SURF);
    std::vector<std::vector<cv::Mat>> descriptors(m);
    // The images are independent: each is detected and described on its own
    // thread with its own engines (the scale-space blurs inside the detector
    // run on one thread, so two images at once take about half as long).
    cv::parallel_for_(
        cv::Range(0, static_cast<int>(m)),
        [&](const cv::Range& range) {
            // Each task writes only to the points and descriptors of its own index, and both
            // vectors got their size beforehand, so no lock is needed.
            for (int i = range.start; i < range.end; ++i) {
                const size_t e = static_cast<size_t>(i);
                cvFeatureMatch own;
                own.init(cvFeatureMatch::SURF | cvFeatureMatch::SIFT | cvFeatureMatch::BRISK, cvFeatureMatch::SURF);
                std::vector<cv::KeyPoint> list;
                own.detectKeypoints(warped[e], e < masks.size() ? masks[e] : cv::Mat(), list);
                // The shuffle picks a random subset, so the cap does not favour the order in which
                // the detector lists keypoints: of 5000 keypoints, 2000 arbitrary ones remain. It
                // comes before the descriptors are computed, which spares that work for the rest.
                if (list.size() > kMaxKeypoints) {
                    std::mt19937 engine = makeRandomEngine();
                    std::vector<size_t> order(list.size());
                    std::iota(order.begin(), order.end(), 0);
                    std::shuffle(order.begin(), order.end(), engine);
                    std::vector<cv::KeyPoint> capped;
                    capped.reserve(kMaxKeypoints);
                    for (size_t k = 0; k < kMaxKeypoints; ++k)
                        capped.push_back(list[order[k]]);
                    list.swap(capped);
                }
                own.computeFeatures(warped[e], list, descriptors[e]);
                // The points are taken from the same list as the descriptors and in its order,
                // because match indices are later used directly as indices into points.
                points[e].clear();
                for (const cv::KeyPoint& k : list)
                    points[e].push_back(k.pt);
            }
        },
        static_cast<double>(m));
    // Each pair is visited once with f below g; three images give 0-1, 0-2 and 1-2.
    for (size_t f = 0; f < m; ++f) {
        for (size_t g = f + 1; g < m; ++g) {
            std::vector<std::vector<cv::DMatch>> lists;
            feature.findMatches(descriptors[f], descriptors[g], lists);
            std::vector<cv::DMatch> good;
            feature.voteGoodMatches(lists, static_cast<int>(points[g].size()), good);
            std::printf("feature matching: # matches = %zu", good.size());
            cvFeatureMatch::screenOverlapDistance(points[f], points[g], good, 0.8f, 50, 200);
            std::printf("outlier removal:  # matches = %zu", good.size());
            std::fflush(stdout);
            // Few matches only cause a message; the pair is recorded all the same, even with no
            // match in it.
            if (good.size() < 10) {
                std::fprintf(stderr, "only %zu match(es) found", good.size());
                std::fflush(stderr);
            }
            PairMatches pair;
            // first and second are positions in the space, not camera numbers; cacheSpaceMatches
            // translates them through cameraIndices.
            pair.first = static_cast<int64_t>(f);
            pair.second = static_cast<int64_t>(g);
            for (const cv::DMatch& d : good)
                pair.matches.emplace_back(d.queryIdx, d.trainIdx);
            pairs.push_back(std::move(pair));
        }
    }
}

// Drops the images, their modes and their matches together, while cameras and spaces stay ready
// for the next groups.
void WarpingMatcher::clearGroupImages()
{
    groupImageModes.clear();
    groupImages.clear();
    groupMatches.clear();
}

void WarpingMatcher::addGroupImage(const std::vector<cv::Mat>& images, bool match)
{
    // Mode and images must both be stored before matching, since matchLastFrames reads the last
    // entry of each list. With match false no entry is added to groupMatches, so its indices can
    // differ from those of groupImages.
    groupImageModes.push_back(PER_LENS);
    groupImages.push_back(images);
    if (match)
        matchLastFrames();
}

void WarpingMatcher::addGroupImage(const cv::Mat& image, bool match)
{
    groupImageModes.push_back(SIDE_BY_SIDE);
    // The one frame is stored twice so that cameras 0 and 1 each find an image under their index;
    // matchSpace then blanks the half that is not theirs.
    groupImages.push_back({ image, image });
    if (match)
        matchLastFrames();
}

// Here images holds one frame per space, in the order of the spaces, not one per camera.
void WarpingMatcher::addGroupImage3Lens(const std::vector<cv::Mat>& images, bool match)
{
    groupImageModes.push_back(THREE_LENS);
    groupImages.push_back(images);
    if (match)
        matchLastFrames3Lens();
}

void WarpingMatcher::matchLastFrames()
{
    if (spaces.empty() || groupImageModes.empty() || groupImages.empty())
        return;
    const std::vector<cv::Mat>& images = groupImages.back();
    const ImageMode mode = groupImageModes.back();
    std::vector<SpaceMatches> results(spaces.size());
    const int count = static_cast<int>(spaces.size());
#pragma omp parallel for schedule(static)
    // Each round touches its own space and its own slot of results, which was sized before the
    // loop. The group is appended afterwards by a single thread, so its records follow the order
    // of the spaces.
    for (int h = 0; h < count; ++h) {
        logSpaceHead("matchLastFrames", h, spaces[static_cast<size_t>(h)], false);
        results[static_cast<size_t>(h)] = matchSpace(spaces[static_cast<size_t>(h)], images, mode, h, true);
    }
    groupMatches.push_back(results);
}

void WarpingMatcher::matchLastFrames3Lens()
{
    if (groupImageModes.empty() || groupImages.empty())
        return;
    const std::vector<cv::Mat>& images = groupImages.back();
    const ImageMode mode = groupImageModes.back();
    std::vector<SpaceMatches> results(spaces.size());
    const int count = static_cast<int>(spaces.size());
#pragma omp parallel for schedule(static)
    for (int t = 0; t < count; ++t) {
        const MatchingSpace& space = spaces[static_cast<size_t>(t)];
        logSpaceHead("matchLastFrames3Lens", t, space, true);
        if (static_cast<size_t>(t) >= images.size()) {
            // A group short of a frame for this space: nothing to match.
            results[static_cast<size_t>(t)].spaceIndex = t;
            results[static_cast<size_t>(t)].imageMode = mode;
            results[static_cast<size_t>(t)].byCameraIndex = false;
            continue;
        }
        // Both positions see the same frame t, so the lookup goes by position and not by camera
        // number. A space of more than two cameras would find no image for its third position and
        // return an empty record.
        const std::vector<cv::Mat> pair { images[static_cast<size_t>(t)], images[static_cast<size_t>(t)] };
        results[static_cast<size_t>(t)] = matchSpace(spaces[static_cast<size_t>(t)], pair, mode, t, false);
    }
    groupMatches.push_back(results);
}

// Records matches given in camera pixels, points0 for position 0 of the space and points1 for
// position 1. It adds a record to the group and does not replace an earlier one for the same
// space. Bad indices or lists of different length are ignored.
void WarpingMatcher::addMatchesAtSpace(int group, int space, const std::vector<cv::Mat>& images, ImageMode mode,
    const std::vector<cv::Point2f>& points0, const std::vector<cv::Point2f>& points1)
{
    if (group < 0 || space < 0 || space >= static_cast<int>(spaces.size()) || points0.size() != points1.size())
        return;
    MatchingSpace& s = spaces[static_cast<size_t>(space)];
    if (s.warpers.size() < 2 || s.cameraIndices.size() < 2)
        return;
    SpaceMatches record;
    record.spaceIndex = space;
    record.imageMode = mode;
    record.byCameraIndex = true;
    record.images = images;
    // Only pairs whose two points both map into the space are kept.
    record.cameraPoints.assign(2, std::vector<cv::Point2f>());
    record.spacePoints.assign(2, std::vector<cv::Point2f>());
    PairMatches pair;
    pair.first = 0;
    pair.second = 1;
    for (size_t k = 0; k < points0.size(); ++k) {
        float x0, y0, x1, y1;
        if (!s.warpers[0].forwardPixel(points0[k].x, points0[k].y, x0, y0)
            || !s.warpers[1].forwardPixel(points1[k].x, points1[k].y, x1, y1))
            continue;
        // All four lists grow together, so one index serves both ends of the match. If the third
        // of five pairs falls outside the space, the rest are stored as (0, 0) to (3, 3).
        const int32_t j = static_cast<int32_t>(record.cameraPoints[0].size());
        record.cameraPoints[0].push_back(points0[k]);
        record.cameraPoints[1].push_back(points1[k]);
        record.spacePoints[0].emplace_back(x0, y0);
        record.spacePoints[1].emplace_back(x1, y1);
        pair.matches.emplace_back(j, j);
    }
    if (pair.matches.size() != points0.size())
        printf_output(kSource, "addMatchesAtSpace", __LINE__, "%zu of %zu matches fall outside space #%d\n",
            points0.size() - pair.matches.size(), points0.size(), space);
    record.pairMatches.push_back(std::move(pair));
    record.warpedImages.resize(2);
    for (size_t i = 0; i < 2; ++i) {
        const cv::Mat& image = imageOf(record, s, i);
        if (!image.empty())
            s.warpers[i].warpImage(image, record.warpedImages[i], cv::BORDER_CONSTANT, cv::INTER_CUBIC);
    }
    // Groups skipped on the way are created empty: adding to group 3 when there is one group makes
    // 1 and 2 without records.
    if (groupMatches.size() <= static_cast<size_t>(group))
        groupMatches.resize(static_cast<size_t>(group) + 1);
    groupMatches[static_cast<size_t>(group)].push_back(record);
    cacheSpaceMatches(group, space, s, record, "");
}

// Carries existing matches over to new camera parameters: the camera points stay fixed and the
// space points are computed anew. It needs cacheDir to be set; with it empty, cameras, spaces and
// matches stay as they were.
void WarpingMatcher::updateMatchingSpaces(const std::vector<CameraParameter>& newCameras)
{
    if (cacheDir.empty())
        return;
    printf_output(kSource, "updateMatchingSpaces", __LINE__, "updating matching space warpers ...");
    cameras = newCameras;
    numCameras = static_cast<int32_t>(cameras.size());
    // The spaces are rebuilt first because the loop below maps the points with their new warpers.
    for (size_t s = 0; s < spaces.size(); ++s)
        setObservationForSpace(static_cast<int>(s), spaces[s].observation);
    for (auto& list : groupMatches) {
        for (SpaceMatches& m : list) {
            if (m.spaceIndex < 0 || m.spaceIndex >= static_cast<int>(spaces.size()))
                continue;
            MatchingSpace& S = spaces[static_cast<size_t>(m.spaceIndex)];
            const size_t k = S.cameraIndices.size();
            m.warpedImages.resize(k);
            m.masks.resize(k);
            for (size_t i = 0; i < k && i < S.warpers.size(); ++i) {
                const cv::Mat& image = imageOf(m, S, i);
                if (!image.empty() && S.warpers[i].inited())
                    S.warpers[i].warpImage(image, m.warpedImages[i], cv::BORDER_CONSTANT, cv::INTER_CUBIC);
                m.masks[i] = S.warpers[i].getMask().readonly_mat();
            }
            std::vector<std::vector<bool>> keep(m.cameraPoints.size());
            bool anyLost = false;
            for (size_t i = 0; i < k && i < m.cameraPoints.size(); ++i) {
                if (m.spacePoints.size() <= i)
                    m.spacePoints.resize(i + 1);
                m.spacePoints[i].resize(m.cameraPoints[i].size());
                for (size_t j = 0; j < m.cameraPoints[i].size(); ++j) {
                    float x = -1.f, y = -1.f;
                    const bool ok = i < S.warpers.size()
                        && S.warpers[i].forwardPixel(m.cameraPoints[i][j].x, m.cameraPoints[i][j].y, x, y);
                    // A point that the new warper cannot place is removed for good by dropPoints,
                    // together with its matches, so a later update with other cameras does not
                    // bring it back.
                    keep[i].push_back(ok);
                    anyLost = anyLost || !ok;
                    m.spacePoints[i][j] = cv::Point2f(x, y);
                }
            }
            if (anyLost)
                dropPoints(m, keep);
        }
    }
    printf_output(kSource, "updateMatchingSpaces", __LINE__, "[done]\n");
}

// Writes three pictures per pair into the folder of the group, for example /group-03 under
// cacheDir. With space 1, cameras 0 and 2 and the suffix _refined, the merged one is
// warped_merge_space.01_00.02_refined.png.
void WarpingMatcher::cacheSpaceMatches(
    int group, int space, const MatchingSpace& matchingSpace, const SpaceMatches& matches, std::string suffix)
{
    if (cacheDir.empty())
        return;
    char folderName[64];
    std::snprintf(folderName, sizeof(folderName), "/group-%02d%s", group, "");
    const std::string folder = cacheDir + folderName;
    boost::system::error_code ec;
    // The error_code forms report failure without throwing. The directory test decides, because
    // create_directories also returns false when the folder already exists.
    boost::filesystem::create_directories(boost::filesystem::path(folder), ec);
    if (!boost::filesystem::is_directory(boost::filesystem::path(folder), ec))
        return;
    for (const PairMatches& pair : matches.pairMatches) {
        const size_t i = static_cast<size_t>(pair.first), j = static_cast<size_t>(pair.second);
        if (i >= matchingSpace.cameraIndices.size() || j >= matchingSpace.cameraIndices.size()
            || i >= matches.warpedImages.size() || j >= matches.warpedImages.size() || i >= matches.spacePoints.size()
            || j >= matches.spacePoints.size())
            continue;
        const int a = matchingSpace.cameraIndices[i], b = matchingSpace.cameraIndices[j];
        const cv::Mat& wi = matches.warpedImages[i];
        const cv::Mat& wj = matches.warpedImages[j];
        std::vector<MatchPair> pairs;
        for (const auto& m : pair.matches)
            pairs.push_back(MatchPair { m.first, m.second });
        char name[256];
        cv::Mat merged;
        // The merged drawing is made only for two images of equal size and type; the left and
        // right pictures do not depend on it.
        if (!wi.empty() && wi.size() == wj.size() && wi.type() == wj.type()) {
            drawMatchingMerged(wi, matches.spacePoints[i], wj, matches.spacePoints[j], pairs, merged);
            std::snprintf(name, sizeof(name), "/warped_merge_space.%02d_%02d.%02d%s.png", space, a, b, suffix.c_str());
            writeImage(folder + name, merged);
        }
        std::snprintf(name, sizeof(name), "/warped_left_space.%02d_%02d.%02d%s.png", space, a, b, suffix.c_str());
        writeImage(folder + name, wi);
        std::snprintf(name, sizeof(name), "/warped_right_space.%02d_%02d.%02d%s.png", space, a, b, suffix.c_str());
        writeImage(folder + name, wj);
    }
}

void WarpingMatcher::cacheSpaceMatches(std::string suffix)
{
    for (size_t g = 0; g < groupMatches.size(); ++g)
        for (size_t j = 0; j < groupMatches[g].size(); ++j) {
            const SpaceMatches& record = groupMatches[g][j];
            if (record.spaceIndex < 0 || record.spaceIndex >= static_cast<int>(spaces.size()))
                continue;
            // The number in the file name is the record's position in its group, so two records of
            // one space get separate files. The space itself is looked up by spaceIndex, which
            // supplies the camera numbers.
            cacheSpaceMatches(static_cast<int>(g), static_cast<int>(j),
                spaces[static_cast<size_t>(record.spaceIndex)], record, suffix);
        }
}

void WarpingMatcher::cacheRefinedSpaceMatches()
{
    // The suffix keeps these pictures beside the ones written without it, so both sets can be
    // compared in the same folder.
    cacheSpaceMatches("_refined");
}

} // namespace opencv
} // namespace velmor
