/*
 * Holds a list of cameras, feeds captured frames to the feature matcher and refines the cameras on
 * the matches it finds. Frames and matching spaces come first; a refinement then copies cameras
 * and matches into a fresh bundle adjustment and takes the result back only on success. Matches
 * can also be read from text files. The agreement figures are computed by mapping the matched
 * points onto a panorama with the present cameras, and can be written out as a table. Camera
 * indices tie the camera list, the matching spaces and the image names together, so their order
 * must not change in between.
 */
#include "ve_calib/calib/feature_calibration.h"

#include "base/velog.h"
#include "ve_calib/calib/calibration_fb.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/schema_data.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/string_utils.h"
#include "ve_cv_core/warper.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/filesystem.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace velmor {

namespace {

constexpr const char* kSource = "ve_calib/calib/feature_calibration";
// Adds the calling function and line to each message, which is why it is a macro.
#define FC_LOG(...) printf_output(kSource, __func__, __LINE__, __VA_ARGS__)

// Turns one half of a frame upright by its lens flip.
void flipHalf(cv::Mat half, CameraParameter_LensFlip flip)
{
    // The Mat is passed by value but shares its pixels with the frame it was cut from, so flipping
    // it in place changes that frame. Code 0 swaps top and bottom, 1 swaps left and right, and -1
    // does both.
    switch (flip) {
    case CameraParameter::AROUND_X:
        cv::flip(half, half, 0);
        break;
    case CameraParameter::AROUND_Y:
        cv::flip(half, half, 1);
        break;
    case CameraParameter::BOTH_XY:
        cv::flip(half, half, -1);
        break;
    default:
        break;
    }
}

// A camera number of a manual-match file name: a decimal integer 1..count.
bool parseCameraNumber(const std::string& text, int count, int& index)
{
    // Four characters at most keep atoi far from overflow; leading zeros are fine, so "0003" gives
    // index 2.
    if (text.empty() || text.size() > 4)
        return false;
    // Checked by hand because atoi would accept signs, leading blanks and trailing text.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const int n = std::atoi(text.c_str());
    if (n < 1 || n > count)
        return false;
    // File names count cameras from 1, the camera list from 0.
    index = n - 1;
    return true;
}

// One line "x0 y0 x1 y1" of finite numbers and nothing else.
bool parseMatchLine(const std::string& line, cv::Point2f& a, cv::Point2f& b)
{
    std::istringstream in(line);
    double v[4];
    for (double& x : v)
        if (!(in >> x) || !std::isfinite(x) || std::fabs(x) > 1e6)
            return false;
    // A fifth item makes the line invalid, while trailing blanks or a carriage return are skipped
    // by the extraction and do no harm.
    std::string rest;
    if (in >> rest)
        return false;
    a = cv::Point2f(static_cast<float>(v[0]), static_cast<float>(v[1]));
    b = cv::Point2f(static_cast<float>(v[2]), static_cast<float>(v[3]));
    return true;
}

bool isBlank(const std::string& line)
{
    // The carriage return is in the set so that an empty line of a file with Windows line ends
    // still counts as blank.
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

} // namespace

// Group 0 and camera 1 give "00-01". The number in front is what isSameFrameOverlap compares, and
// the three-lens refinement selects overlaps by these exact names, so the format must stay in step
// with both.
std::string calibrationImageName(int group, int camera)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d", group, camera);
    return text;
}

// Signed distance of cx from the nearest of three places: the middle, the quarter and the
// three-quarter point of the width. The latter two are the centres of the halves of a side-by-side
// frame. For cx = 970 and width 3840 the distances are -950, 10 and -1910, so the result is 10.
float principalOffsetX(float cx, int width)
{
    float offset = cx - static_cast<float>(width / 2);
    const float quarter = cx - static_cast<float>(width / 4);
    if (std::fabs(quarter) < std::fabs(offset))
        offset = quarter;
    const float threeQuarters = cx - static_cast<float>(3 * (width / 4));
    if (std::fabs(threeQuarters) < std::fabs(offset))
        offset = threeQuarters;
    return offset;
}

float principalOffsetY(float cy, int height)
{
    return cy - static_cast<float>(height / 2);
}

// The borders of the thirds come from integer division: width 3840 gives 1280 and 2560, width 1000
// gives 333 and 666.
MatchStatsAccumulator::MatchStatsAccumulator(int width, bool parallax)
    : width_(width)
    , parallax_(parallax)
    , t1_(static_cast<float>(width / 3))
    , t2_(static_cast<float>(2 * (width / 3)))
{
}

// Takes one matched pair in panorama pixels. A pair can raise the total without falling in any
// third: at width 3840, xa = 1270 and xb = 1290 lie on either side of the first border.
void MatchStatsAccumulator::add(float xa, float ya, float xb, float yb)
{
    if (xa < t1_ && xb < t1_)
        ++counts_.match_count_left;
    if (xa >= t1_ && xa < t2_ && xb >= t1_ && xb < t2_)
        ++counts_.match_count_mid;
    if (xa >= t2_)
        ++counts_.match_count_right;
    ++counts_.match_count;
    // The two modes fill separate sums: mean distances here, counts of pairs beyond a limit below.
    if (!parallax_) {
        sumX_ += std::fabs(xa - xb);
        sumY_ += std::fabs(ya - yb);
        return;
    }
    // The panorama joins up at its left and right edges, so the difference is also taken with the
    // first point moved one width to the right, and the smaller one wins. For width 3840, xa = 5
    // and xb = 3835 these are -3830 and 10, so 10 is used.
    const float d = xa - xb;
    const float dw = xa + static_cast<float>(width_) - xb;
    const float taken = std::fabs(dw) > std::fabs(d) ? d : dw;
    if (taken < -0.5f)
        ++countX_;
    // The limits 480 and 1440 bound the middle half of a panorama 1920 high, the height
    // calcXYStatsOnEqui uses in parallax mode.
    if (ya > 480.f && ya < 1440.f && std::fabs(ya - yb) > 7.5f)
        ++countY_;
}

// Turns the counts and sums into figures without changing the accumulator. The figures of the mode
// that was not measured become -1, and with no pairs the measured ones become 1, so neither can be
// read as a perfect 0.
void MatchStatsAccumulator::finish(Stats& stats) const
{
    stats.match_count = counts_.match_count;
    stats.match_count_left = counts_.match_count_left;
    stats.match_count_mid = counts_.match_count_mid;
    stats.match_count_right = counts_.match_count_right;
    const int n = counts_.match_count;
    const float fn = static_cast<float>(n);
    if (!parallax_) {
        stats.x_err_pixel = n > 0 ? sumX_ / fn : 1.0f;
        stats.y_err_pixel = n > 0 ? sumY_ / fn : 1.0f;
        stats.x_err_parallax = stats.y_err_parallax = -1.f;
    } else {
        // A share between 0 and 1: 30 of 200 pairs give 0.15.
        stats.x_err_parallax = n > 0 ? static_cast<float>(countX_) / fn : 1.0f;
        stats.y_err_parallax = n > 0 ? static_cast<float>(countY_) / fn : 1.0f;
        stats.x_err_pixel = stats.y_err_pixel = -1.f;
    }
}

FeatureCalibration::FeatureCalibration() = default;
FeatureCalibration::~FeatureCalibration() = default;

void FeatureCalibration::prepareMatchingSpace(
    opencv::MATCHING_FLAG flag, std::vector<int> cameras, std::string name, bool buildMapGpu, int skipMiddle)
{
    feature_matcher_.generateMatchingSpace(flag, std::move(cameras), std::move(name), buildMapGpu, skipMiddle);
}

// Keeps camera_count_ equal to the list's size, which the index checks in this class rely on. The
// matcher is not told about the new camera here.
void FeatureCalibration::addCamera(const CameraParameter& camera)
{
    cameras_.push_back(camera);
    camera_count_ = static_cast<int32_t>(cameras_.size());
}

void FeatureCalibration::clearCamera()
{
    cameras_.clear();
    camera_count_ = 0;
}

// Replaces the whole camera list by the rig's cameras in their order, then hands the finished list
// to the matcher once.
void FeatureCalibration::setCameraRig(const opencv::Rig& rig, bool resetTranslation)
{
    clearCamera();
    RigParameter msg;
    CameraFactory::cvtRigOpenCV2Proto(rig, msg);
    for (const CameraParameter& c : msg.camera()) {
        CameraParameter camera = c;
        if (resetTranslation) {
            // Translation is a repeated field, so it must be cleared first or the three values
            // would be appended to the old ones. With the reset, each camera gets (0, 0, -1).
            camera.clear_translation();
            camera.add_translation(0.f);
            camera.add_translation(0.f);
            camera.add_translation(-1.f);
        }
        addCamera(camera);
    }
    feature_matcher_.setCameraParameters(cameras_);
}

// Writes the present cameras into the caller's rig, replacing what it held. Zeroing the
// translation affects the copy and not the stored cameras.
void FeatureCalibration::getCameraRig(opencv::Rig& rig, bool zeroTranslation) const
{
    rig.num_cams = camera_count_;
    rig.cams.clear();
    for (const CameraParameter& msg : cameras_) {
        opencv::Camera camera;
        CameraFactory::cvtProto2CameraOpenCV(msg, camera);
        if (zeroTranslation)
            camera.T = cv::Vec3d(0, 0, 0);
        rig.cams.push_back(camera);
    }
}

void FeatureCalibration::setCommonObservation(const ObservationParameter& observation)
{
    feature_matcher_.setObservationForMatching(observation);
}

bool FeatureCalibration::setCommonObservation(std::string)
{
    feature_matcher_.setObservationForMatching(ObservationParameter());
    return true;
}

// The matcher receives the present cameras before its refined matches are cached. The two-camera
// and three-lens refinements make the same two calls themselves; after refineCameras_SfM they are
// left to the caller.
void FeatureCalibration::updateMatchingSpaceWarpers()
{
    feature_matcher_.updateMatchingSpaces(cameras_);
    feature_matcher_.cacheRefinedSpaceMatches();
}

void FeatureCalibration::cacheMatchingSpaceWarpers(std::string suffix)
{
    feature_matcher_.cacheSpaceMatches(std::move(suffix));
}

void FeatureCalibration::addCapturedImage(const cv::Mat& frame, bool match)
{
    // The frame belongs to the caller (a render worker keeps and saves it):
    // the halves are turned upright on a copy, on every call, so that the
    // matcher always sees the same upright frame.
    cv::Mat upright = frame.clone();
    // The first matching space says which camera fills which half, so prepareMatchingSpace has to
    // come before the frames; without a space of two cameras the frame goes on unflipped.
    if (!feature_matcher_.spaces.empty() && feature_matcher_.spaces[0].cameraIndices.size() >= 2 && !upright.empty()) {
        const auto& list = feature_matcher_.spaces[0].cameraIndices;
        // With an odd width the right half takes the extra column: 1921 splits into 960 and 961.
        const int half = upright.cols / 2;
        const int c0 = list[0], c1 = list[1];
        if (c0 >= 0 && c0 < camera_count_)
            flipHalf(upright(cv::Rect(0, 0, half, upright.rows)), cameras_[static_cast<size_t>(c0)].lens_flip());
        if (c1 >= 0 && c1 < camera_count_)
            flipHalf(upright(cv::Rect(half, 0, upright.cols - half, upright.rows)),
                cameras_[static_cast<size_t>(c1)].lens_flip());
    }
    lens_flips_applied_ = true;
    image_modes_.push_back(opencv::SIDE_BY_SIDE);
    // Both entries share the pixels of one whole frame, one entry for each lens, so that
    // cacheFullyWarpedFrames can pair entry j with camera j.
    captured_images_.push_back({ upright, upright });
    feature_matcher_.addGroupImage(upright, match);
}

// The images are stored and matched as they come, with no flipping. Copying a cv::Mat shares its
// pixels, so the caller must not overwrite these frames afterwards.
void FeatureCalibration::addCapturedImage(const std::vector<cv::Mat>& images, bool match)
{
    image_modes_.push_back(opencv::PER_LENS);
    captured_images_.push_back(images);
    feature_matcher_.addGroupImage(images, match);
}

// Expects two frames, one for each matching space, with two lenses side by side in each. A wrong
// count returns before anything is stored, so the lists of modes, images and matcher groups do not
// get out of step.
void FeatureCalibration::addCapturedImage3Lens(const std::vector<cv::Mat>& src_imgs, bool match)
{
    if (src_imgs.size() != 2) {
        FC_LOG("src_imgs.size() == 2 failed\n");
        return;
    }
    if (src_imgs.size() != feature_matcher_.spaces.size()) {
        FC_LOG("src_imgs.size() == feature_matcher_.matching_spaces().size() failed\n");
        return;
    }
    std::vector<cv::Mat> images;
    for (size_t n = 0; n < src_imgs.size(); ++n) {
        // The flips below work in place, so they are done on a copy and the caller's frame stays
        // as it was.
        cv::Mat upright = src_imgs[n].clone();
        const auto& list = feature_matcher_.spaces[n].cameraIndices;
        if (list.size() >= 2 && !upright.empty()) {
            const int half = upright.cols / 2;
            // Side 0 is the left half and belongs to the space's first camera, side 1 the right
            // half and its second. Here a half is turned for AROUND_X; with another lens flip it
            // is left as it is.
            for (int side = 0; side < 2; ++side) {
                const int c = list[static_cast<size_t>(side)];
                if (c < 0 || c >= camera_count_
                    || cameras_[static_cast<size_t>(c)].lens_flip() != CameraParameter::AROUND_X)
                    continue;
                const cv::Rect r = side == 0 ? cv::Rect(0, 0, half, upright.rows)
                                             : cv::Rect(half, 0, upright.cols - half, upright.rows);
                flipHalf(upright(r), CameraParameter::AROUND_X);
            }
        }
        images.push_back(upright);
    }
    lens_flips_applied_ = true;
    image_modes_.push_back(opencv::THREE_LENS);
    captured_images_.push_back(images);
    feature_matcher_.addGroupImage3Lens(images, match);
}

// Modes, images and the matcher's groups describe the same frames by position, so they are emptied
// together. Cameras and matching spaces stay.
void FeatureCalibration::clearCapturedImage()
{
    feature_matcher_.clearGroupImages();
    image_modes_.clear();
    captured_images_.clear();
}

// Reads one file for each camera pair, named like "1_2.txt" with numbers counted from 1. A refused
// file makes the result false but does not stop the others, whose matches are still added. A
// folder without such files gives true.
bool FeatureCalibration::loadManualMatches(std::string folder)
{
    // The last captured frame is passed along with the points further down, so at least one must
    // exist.
    if (feature_matcher_.groupImages.empty() || feature_matcher_.groupImageModes.empty()) {
        FC_LOG("no captured frames: manual matches from %s refused\n", folder.c_str());
        return false;
    }
    ObservationParameter observation;
    observation.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    // The coordinates in the files are read as pixels of a panorama 1920 wide and 960 high.
    observation.mutable_equirectangular_parameter()->set_width(1920.f);
    observation.mutable_equirectangular_parameter()->set_height(960.f);

    bool allTaken = true;
    for (const std::string& path : ListFiles(folder, ".txt")) {
        const boost::filesystem::path file(path);
        FC_LOG("add manual matches from %s\n", file.filename().string().c_str());
        std::vector<std::string> pieces;
        split(file.stem().string(), '_', pieces);
        std::vector<int> list;
        bool nameOk = pieces.size() == 2;
        // The loop ends at the first bad number. The test for equal numbers that follows reads
        // list[1] only if both pieces parsed, so it stays within the list.
        for (size_t k = 0; nameOk && k < pieces.size(); ++k) {
            int index = 0;
            nameOk = parseCameraNumber(pieces[k], camera_count_, index);
            list.push_back(index);
        }
        if (nameOk && list[0] == list[1])
            nameOk = false;
        if (!nameOk) {
            FC_LOG("%s refused: the name must be two different camera numbers 1 to %d joined by '_'\n",
                file.filename().string().c_str(), camera_count_);
            allTaken = false;
            continue;
        }
        std::ifstream in(path);
        if (!in) {
            FC_LOG("%s refused: cannot be read\n", file.filename().string().c_str());
            allTaken = false;
            continue;
        }
        // The points are collected first and given to the matcher after the last line, so a file
        // with one bad line adds none of its matches.
        std::vector<cv::Point2f> points0, points1;
        std::string line;
        int lineNumber = 0;
        bool linesOk = true;
        while (std::getline(in, line)) {
            ++lineNumber;
            if (isBlank(line))
                continue;
            cv::Point2f a, b;
            // The limit of 100000 points bounds what one file can add; a further line ends the
            // reading as a malformed one does.
            if (!parseMatchLine(line, a, b) || points0.size() >= 100000) {
                linesOk = false;
                break;
            }
            points0.push_back(a);
            points1.push_back(b);
        }
        if (!linesOk) {
            FC_LOG(
                "%s refused: line %d is not four numbers x0 y0 x1 y1\n", file.filename().string().c_str(), lineNumber);
            allTaken = false;
            continue;
        }
        const int space = feature_matcher_.findSpaceIndexForCamera(list);
        feature_matcher_.setObservationForSpace(space, observation);
        // Point lists follow the order of the space's cameras.
        const auto& order = feature_matcher_.spaces[static_cast<size_t>(space)].cameraIndices;
        // For a file named "2_1" the list is {1, 0}. If the space holds its cameras as {0, 1}, the
        // first entries differ and the point lists change places, so that each goes to its own
        // camera.
        if (!order.empty() && order[0] != list[0])
            std::swap(points0, points1);
        feature_matcher_.addMatchesAtSpace(
            0, space, feature_matcher_.groupImages.back(), feature_matcher_.groupImageModes.back(), points0, points1);
    }
    return allTaken;
}

// Copies the matcher's results into the bundle adjustment. Each camera of a group becomes an image
// named by calibrationImageName, its points become keypoints, and the matches link two such
// images.
void FeatureCalibration::addMatches2fbCalib(surround360::FBCalibration& calibration)
{
    const auto& results = feature_matcher_.groupMatches;
    for (size_t g = 0; g < results.size(); ++g) {
        for (const opencv::SpaceMatches& r : results[g]) {
            if (r.spaceIndex < 0 || static_cast<size_t>(r.spaceIndex) >= feature_matcher_.spaces.size())
                continue;
            const opencv::MatchingSpace& space = feature_matcher_.spaces[static_cast<size_t>(r.spaceIndex)];
            // One image can receive points from several spaces. Match indices count from the start
            // of this result's own points, so the number addKeypoints returns is kept for each
            // camera and handed on to addMatches.
            std::vector<int> offsets(r.cameraPoints.size(), 0);
            for (size_t k = 0; k < r.cameraPoints.size() && k < space.cameraIndices.size(); ++k) {
                const int c = space.cameraIndices[k];
                const std::string name = calibrationImageName(static_cast<int>(g), c);
                offsets[k] = calibration.addKeypoints(name, r.cameraPoints[k]);
                calibration.setCameraIndex(name, c);
            }
            for (const opencv::PairMatches& p : r.pairMatches) {
                const size_t i = static_cast<size_t>(p.first), j = static_cast<size_t>(p.second);
                // Also catches negative numbers, which the casts above turned into very large
                // ones.
                if (i >= space.cameraIndices.size() || j >= space.cameraIndices.size() || i >= offsets.size()
                    || j >= offsets.size())
                    continue;
                const std::vector<std::pair<int, int>> matches(p.matches.begin(), p.matches.end());
                calibration.addMatches(calibrationImageName(static_cast<int>(g), space.cameraIndices[i]),
                    calibrationImageName(static_cast<int>(g), space.cameraIndices[j]), matches, offsets[i], offsets[j],
                    space.name);
            }
        }
    }
}

// The preparation shared by the refinement recipes: cameras first, in list order, so that the
// camera numbers set with the keypoints fit, then the matches. On false the recipe stops and
// cameras_ is untouched.
bool FeatureCalibration::newCalibration(surround360::FBCalibration& calibration, const char* recipe)
{
    for (const CameraParameter& c : cameras_)
        if (!calibration.addCamera(c, 0)) {
            FC_LOG("%s: a camera is refused by the bundle adjustment; the cameras are kept\n", recipe);
            return false;
        }
    addMatches2fbCalib(calibration);
    size_t matches = 0;
    for (const auto& results : feature_matcher_.groupMatches)
        for (const opencv::SpaceMatches& r : results)
            for (const opencv::PairMatches& p : r.pairMatches)
                matches += p.matches.size();
    // With no matches there is nothing to pull the cameras into agreement, so the run ends before
    // any option is set.
    if (matches == 0) {
        FC_LOG("%s failed: no matched points to refine on; the cameras are kept\n", recipe);
        return false;
    }
    return true;
}

// Takes over the refined cameras, or none: the size is compared before the first one is replaced.
bool FeatureCalibration::writeBackRefined(const surround360::FBCalibration& calibration)
{
    std::vector<CameraParameter> refined;
    calibration.getRefinedCameras(refined);
    if (refined.size() != cameras_.size()) {
        FC_LOG("refinement returned %d cameras for %d\n", static_cast<int>(refined.size()), camera_count_);
        return false;
    }
    for (size_t i = 0; i < refined.size(); ++i) {
        CameraParameter message = refined[i];
        // The field of view and the lens flip are carried over from the old camera, whatever the
        // refined message holds in their place.
        message.set_fov(cameras_[i].fov());
        message.set_lens_flip(cameras_[i].lens_flip());
        cameras_[i] = message;
    }
    return true;
}

// Refines the cameras and writes them back on success. The matcher still works with the old ones
// afterwards; updateMatchingSpaceWarpers passes the new ones on.
bool FeatureCalibration::refineCameras_SfM(int iteration, int scheme, bool shareFocal, bool fixFirstCamera,
    bool constrainFocal, bool constrainPrincipals, bool lockFocal)
{
    FC_LOG("refinement by SfM\n");
    surround360::FBCalibration calibration;
    if (!newCalibration(calibration, "refinement by SfM"))
        return false;
    // These options are shared by the whole process and keep their values after the call, so each
    // recipe sets the ones it depends on before it solves. The focal length is shared in iteration
    // 0 at most, even if the caller asks for it later.
    surround360::FLAGS_share_focal = shareFocal && iteration == 0;
    surround360::FLAGS_constrain_focal = constrainFocal;
    surround360::FLAGS_constrain_principals = constrainPrincipals;
    surround360::FLAGS_lock_focal = lockFocal;
    // The number of passes depends on the scheme and the iteration, and is asked of the
    // calibration that newCalibration has just filled.
    surround360::FLAGS_pass_count = calibration.setupCalibScheme_SfM(scheme, iteration);
    surround360::FLAGS_fix_firstcam = fixFirstCamera;
    surround360::FLAGS_solver = "JACOBI";
    FC_LOG("solver: JACOBI|DENSE_SCHUR\n");
    if (!calibration.refineCameras_SfM()) {
        FC_LOG("refinement by SfM failed; the cameras are kept\n");
        return false;
    }
    return writeBackRefined(calibration);
}

bool FeatureCalibration::refine2Cameras_Equi()
{
    FC_LOG("refinement by stretching equi\n");
    surround360::FBCalibration calibration;
    if (!newCalibration(calibration, "refinement by stretching equi"))
        return false;
    // In mode 1 the principal points and focal lengths stay fixed. Distortion and positions are
    // locked in either mode, so mode 1 leaves little but the rotations to move.
    surround360::FLAGS_lock_principals = refine_mode_ == 1;
    surround360::FLAGS_lock_focal = refine_mode_ == 1;
    surround360::FLAGS_lock_distortion = true;
    surround360::FLAGS_lock_positions = true;
    surround360::FLAGS_share_focal = true;
    surround360::FLAGS_pass_count = 2;
    surround360::FLAGS_solver = "SCHUR_JACOBI";
    FC_LOG("solver: SCHUR_JACOBI|ITERATIVE_SCHUR\n");
    // The cameras are written back only if the solve succeeded, because the second call is skipped
    // when the first one fails.
    if (!calibration.refine2Cameras_Equi() || !writeBackRefined(calibration)) {
        FC_LOG("refinement by stretching equi failed; the cameras are kept\n");
        return false;
    }
    // Reached after the write-back, so the matcher's spaces and cached matches follow the refined
    // cameras.
    feature_matcher_.updateMatchingSpaces(cameras_);
    feature_matcher_.cacheRefinedSpaceMatches();
    return true;
}

namespace {
// Used by both three-lens recipes so that they solve under the same conditions: distortion and
// positions locked, principal points and focal lengths free and not shared, ten passes.
void setThreeLensOptions()
{
    surround360::FLAGS_lock_principals = false;
    surround360::FLAGS_lock_focal = false;
    surround360::FLAGS_share_focal = false;
    surround360::FLAGS_lock_distortion = true;
    surround360::FLAGS_lock_positions = true;
    surround360::FLAGS_pass_count = 10;
    surround360::FLAGS_solver = "JACOBI";
}
} // namespace

// Solves in two steps on one calibration object, so the second starts from what the first left in
// it. Camera 1 is matched with camera 0 first and with camera 2 after that. cameras_ is written
// once at the end, so a failure in the second step also discards the first.
bool FeatureCalibration::refine2Cameras_3Lens()
{
    FC_LOG("refine 3 lens\n");
    surround360::FBCalibration calibration;
    if (!newCalibration(calibration, "refine 3 lens"))
        return false;
    setThreeLensOptions();
    FC_LOG("solver: JACOBI|DENSE_SCHUR\n");
    // The others are switched off before each step, so one overlap at a time drives the solve. The
    // names refer to group 0, the first captured group.
    calibration.disableOverlapsAll();
    calibration.enableOverlap("00-01", "00-00");
    bool ok = calibration.refine2Cameras_3Lens({ 0, 0, 1 }, false);
    if (ok) {
        calibration.disableOverlapsAll();
        calibration.enableOverlap("00-01", "00-02");
        ok = calibration.refine2Cameras_3Lens({ 1, 1, 0 }, true);
    }
    if (!ok || !writeBackRefined(calibration)) {
        FC_LOG("refine 3 lens failed; the cameras are kept\n");
        return false;
    }
    feature_matcher_.updateMatchingSpaces(cameras_);
    feature_matcher_.cacheRefinedSpaceMatches();
    return true;
}

// Unlike refine2Cameras_3Lens, this enables the overlaps together and solves them in a single
// step.
bool FeatureCalibration::refine2Cameras_3Lens_sfm()
{
    FC_LOG("refine 3 lens sfm\n");
    surround360::FBCalibration calibration;
    if (!newCalibration(calibration, "refine 3 lens sfm"))
        return false;
    setThreeLensOptions();
    FC_LOG("solver: JACOBI|DENSE_SCHUR\n");
    calibration.enableOverlapsAll();
    if (!calibration.refine2Cameras_3Lens({ 0, 0, 0 }, false) || !writeBackRefined(calibration)) {
        FC_LOG("refine 3 lens sfm failed; the cameras are kept\n");
        return false;
    }
    feature_matcher_.updateMatchingSpaces(cameras_);
    feature_matcher_.cacheRefinedSpaceMatches();
    return true;
}

// Maps both points of each match onto a panorama with the present cameras and collects how far
// apart they land. The figures in stats_ are replaced on each call, so it has to run again after a
// refinement.
void FeatureCalibration::calcXYStatsOnEqui(bool parallax)
{
    opencv::Rig rig;
    getCameraRig(rig, false);

    ObservationParameter target;
    int width = 3840;
    bool haveTarget = true;
    // Parallax mode measures on a fixed 3840 by 1920 panorama turned by the rig's rotation.
    // Otherwise the target is the first space's own observation, and the thirds follow its width.
    if (parallax) {
        target.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
        EquirectangularParameter* p = target.mutable_equirectangular_parameter();
        p->set_width(3840.f);
        p->set_height(1920.f);
        if (!rig.cams.empty()) {
            const cv::Matx33d r = CameraFactory::getRigRotation(rig);
            for (int k = 0; k < 9; ++k)
                p->add_rotation(static_cast<float>(r.val[k]));
        }
    } else if (!feature_matcher_.spaces.empty()) {
        target = feature_matcher_.spaces[0].observation;
        width
            = target.has_equirectangular_parameter() ? static_cast<int>(target.equirectangular_parameter().width()) : 0;
    } else {
        // Nothing was matched in any space: the figures of "no pair".
        haveTarget = false;
    }
    if (cameras_.empty())
        width = 3840;

    std::vector<Warper> warpers(cameras_.size());
    // Stays false for a camera whose warper cannot be set up; pairs that touch such a camera are
    // counted as dropped.
    std::vector<bool> usable(cameras_.size(), false);
    if (haveTarget)
        for (size_t c = 0; c < cameras_.size(); ++c)
            usable[c] = warpers[c].initFromObservations(CameraFactory::makeObservation(cameras_[c], -1.f), target);

    MatchStatsAccumulator figures(width, parallax);
    int dropped = 0;
    if (haveTarget) {
        for (const auto& results : feature_matcher_.groupMatches) {
            for (const opencv::SpaceMatches& r : results) {
                if (r.spaceIndex < 0 || static_cast<size_t>(r.spaceIndex) >= feature_matcher_.spaces.size())
                    continue;
                const auto& list = feature_matcher_.spaces[static_cast<size_t>(r.spaceIndex)].cameraIndices;
                for (const opencv::PairMatches& pair : r.pairMatches) {
                    const size_t i = static_cast<size_t>(pair.first), j = static_cast<size_t>(pair.second);
                    if (i >= list.size() || j >= list.size() || i >= r.cameraPoints.size()
                        || j >= r.cameraPoints.size())
                        continue;
                    // A negative camera number becomes very large in the cast and fails the bounds
                    // check that follows.
                    const size_t ci = static_cast<size_t>(list[i]), cj = static_cast<size_t>(list[j]);
                    if (ci >= usable.size() || cj >= usable.size() || !usable[ci] || !usable[cj]) {
                        dropped += static_cast<int>(pair.matches.size());
                        continue;
                    }
                    for (const auto& m : pair.matches) {
                        // The indices come from match results or files read earlier, so both are
                        // checked against the point lists before use.
                        if (m.first < 0 || m.second < 0 || static_cast<size_t>(m.first) >= r.cameraPoints[i].size()
                            || static_cast<size_t>(m.second) >= r.cameraPoints[j].size()) {
                            ++dropped;
                            continue;
                        }
                        const cv::Point2f a = r.cameraPoints[i][static_cast<size_t>(m.first)];
                        const cv::Point2f b = r.cameraPoints[j][static_cast<size_t>(m.second)];
                        float xa = 0, ya = 0, xb = 0, yb = 0;
                        // A point the refined cameras cannot map has no place on
                        // the panorama: it is left out rather than counted at (0, 0).
                        if (!warpers[ci].forwardPixel(a.x, a.y, xa, ya) || !warpers[cj].forwardPixel(b.x, b.y, xb, yb)
                            || !std::isfinite(xa) || !std::isfinite(ya) || !std::isfinite(xb) || !std::isfinite(yb)) {
                            ++dropped;
                            continue;
                        }
                        figures.add(xa, ya, xb, yb);
                    }
                }
            }
        }
    }
    if (dropped > 0)
        FC_LOG("%d matched pairs left out: not mappable onto the panorama\n", dropped);
    // If no pair was added, this writes the figures for no pairs: 1 for the measured mode and -1
    // for the other.
    figures.finish(stats_);
    for (int k = 0; k < camera_count_; ++k)
        FC_LOG("cam #%d (%d pairs: %d left, %d mid, %d right), [avg diff x]: %.2f, [avg diff y]: %.2f, [diff x < "
               "-0.5]%%: %.2f, [abs diff y > 7.5]%%: %.2f\n",
            k, stats_.match_count, stats_.match_count_left, stats_.match_count_mid, stats_.match_count_right,
            static_cast<double>(stats_.x_err_pixel), static_cast<double>(stats_.y_err_pixel),
            static_cast<double>(stats_.x_err_parallax), static_cast<double>(stats_.y_err_parallax));
}

// Writes a comma-separated table with one row for each camera. The match figures describe the
// whole set and repeat in each row; the camera number, principal point and offsets differ. An
// empty path or a file that cannot be opened ends the call silently.
void FeatureCalibration::saveStatsToFile(std::string path) const
{
    if (path.empty())
        return;
    opencv::Rig rig;
    getCameraRig(rig, false);
    const auto stream = FileStream::getOutputFileStreamStr(path);
    std::ofstream& out = *stream;
    if (!out)
        return;
    out << "camera_idx, match_count, match_count_left, match_count_mid, match_count_right, "
        << "x_err_pixel, y_err_pixel, x_err_parallax, y_err_parallax, cx, cy, offset_x, offset_y\n";
    for (int i = 0; i < camera_count_; ++i) {
        const opencv::Camera& c = rig.cams[static_cast<size_t>(i)];
        // The principal point sits in the third column of the camera matrix, x in the first row
        // and y in the second.
        const float cx = static_cast<float>(c.K(0, 2)), cy = static_cast<float>(c.K(1, 2));
        out << i << ", " << stats_.match_count << ", " << stats_.match_count_left << ", " << stats_.match_count_mid
            << ", " << stats_.match_count_right << ", " << stats_.x_err_pixel << ", " << stats_.y_err_pixel << ", "
            << stats_.x_err_parallax << ", " << stats_.y_err_parallax << ", " << cx << ", " << cy << ", "
            << principalOffsetX(cx, c.width) << ", " << principalOffsetY(cy, c.height) << ", \n";
    }
}

// The folder is copied before it is moved; the other way round, cache_dir_ would receive a
// moved-from string.
void FeatureCalibration::setCacheDir(std::string folder)
{
    cache_dir_ = folder;
    feature_matcher_.cacheDir = std::move(folder);
}

// Warps each captured image onto a full panorama with its camera and saves it for viewing. Run
// once before and once after a refinement, it leaves both versions side by side, as the file names
// differ by refined.
void FeatureCalibration::cacheFullyWarpedFrames(bool buildMapGpu, bool refined)
{
    if (cache_dir_.empty()) {
        FC_LOG("no cache folder: fully warped frames not written\n");
        return;
    }
    FC_LOG("cache warped full image ...");
    ObservationParameter target;
    target.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    target.mutable_equirectangular_parameter()->set_width(3840.f);
    target.mutable_equirectangular_parameter()->set_height(1920.f);
    Options options;
    options["build_map_gpu"] = buildMapGpu ? "on" : "off";
    std::vector<Warper> warpers(cameras_.size());
    // One table for each camera is built up front and reused for the images of every group.
    for (size_t c = 0; c < cameras_.size(); ++c)
        if (warpers[c].initFromObservations(CameraFactory::makeObservation(cameras_[c], -1.f), target))
            warpers[c].buildWarpingTable(options);
    for (size_t g = 0; g < captured_images_.size(); ++g) {
        char folder[64];
        std::snprintf(folder, sizeof folder, "group-%02d", static_cast<int>(g));
        // With an error code the call does not throw when the folder cannot be made.
        boost::system::error_code ec;
        boost::filesystem::create_directories(boost::filesystem::path(cache_dir_) / folder, ec);
        // Image j is warped with camera j, so the loop stops at the shorter of the two lists.
        for (size_t j = 0; j < captured_images_[g].size() && j < warpers.size(); ++j) {
            cv::Mat warped;
            warpers[j].warpImage(captured_images_[g][j], warped, cv::BORDER_CONSTANT, cv::INTER_CUBIC);
            char name[64];
            // Camera 1 of group 0 gives "group-00/warped_full_01_original.jpg" before refinement
            // and "group-00/warped_full_01.jpg" after it.
            std::snprintf(name, sizeof name, "warped_full_%02d%s.jpg", static_cast<int>(j), refined ? "" : "_original");
            opencv::writeImage((boost::filesystem::path(cache_dir_) / folder / name).string(), warped);
        }
    }
    FC_LOG("[done]\n");
}

void FeatureCalibration::calibrate2LensWithSingleImage(const cv::Mat&, const opencv::Rig&, std::string, int) { }

} // namespace velmor
