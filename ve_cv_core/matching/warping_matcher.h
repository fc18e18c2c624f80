// Feature matching between the lenses of a rig in common projections.
//
// Raw fisheye images of two lenses look too different to match directly, so
// the lenses that share a field of view are warped into one projection (a
// matching space) where the shared scene looks alike; features are matched
// there with several engines that must agree, and the matches are mapped back
// to each lens's own pixels for the bundle adjustment.
//
// Use: setCameraParameters, optionally setObservationForMatching, one or more
// generateMatchingSpace calls, then addGroupImage(…, true) per captured frame
// (matching every space in parallel); manual matches through
// findSpaceIndexForCamera, setObservationForSpace and addMatchesAtSpace; after
// a refinement updateMatchingSpaces. Results are in groupMatches[group][space].
// Points a warper cannot map between a lens and a space are dropped (with the
// matches that use them), so every stored point has both positions.
#pragma once

#include "ve_cv_core/velmor.pb.h"
#include "ve_cv_core/warper.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmor {
namespace opencv {

enum MATCHING_FLAG : int32_t {
    SEQ_2X = 0, // consecutive camera pairs
    SEQ_3X = 1, // consecutive camera triples, or the two neighbours of each camera
    FULL_EQUI = 2, // full equirectangular sphere
    FULL_EQUI_ROT_X = 3, // full sphere turned by R(0, -pi/2, 0)
    FULL_EQUI_ROT_ZY = 4, // full sphere turned by R(pi/2, 0, pi)
    H_MIDDLE_BAND = 5, // 270 x 30 degree band, 2880 x 320
    H_MIDDLE_WINDOW = 6, // 150 x 150 degree window, 1600 x 1600
    H_MIDDLE_WINDOW_VERTICAL = 7, // the same, vertical equirectangular
    STEREO_PAIR = 8, // window aligned with the baseline of two cameras
};

enum ImageMode : int32_t {
    PER_LENS = 0, // one image per camera
    SIDE_BY_SIDE = 1, // one frame of two cameras: the first camera of a space sees its left half, the others the right
    THREE_LENS = 2, // one side-by-side frame per matching space
};

struct MatchingSpace {
    std::vector<int32_t> cameraIndices;
    std::vector<velmor::Warper> warpers; // warper i: camera cameraIndices[i] -> observation
    ObservationParameter observation;
    std::string name;
};

struct PairMatches {
    int64_t first = 0; // positions within the space's cameras, first < second
    int64_t second = 0;
    std::vector<std::pair<int32_t, int32_t>> matches; // (point of first, point of second)
};

struct SpaceMatches {
    int32_t spaceIndex = 0;
    ImageMode imageMode = PER_LENS;
    // true: space camera i's image is images[cameraIndices[i]]; false: images[i].
    bool byCameraIndex = true;
    std::vector<cv::Mat> images;
    std::vector<cv::Mat> warpedImages; // per space camera
    std::vector<cv::Mat> masks; // per space camera, the warper's mask
    std::vector<std::vector<cv::Point2f>> spacePoints; // per space camera, in space pixels
    std::vector<std::vector<cv::Point2f>> cameraPoints; // the same points in camera pixels
    std::vector<PairMatches> pairMatches;
};

class WarpingMatcher {
public:
    struct Config {
        ObservationParameter_ObservationType observationType = ObservationParameter::EQUIRECTANGULAR;
        int32_t width = 1920;
        int32_t height = 960;
        bool useCommonObservation = false;
        ObservationParameter commonObservation;
    };

    WarpingMatcher();
    ~WarpingMatcher();

    void setCameraParameters(std::vector<CameraParameter> cameras);
    void setObservationForMatching(const ObservationParameter& observation);
    void setObservationForSpace(int index, const ObservationParameter& observation);
    // A 1280 x 960 (with the default config) equirectangular projection of
    // 160 x 120 degrees about the mean orientation of a and b.
    static ObservationParameter makeObservationForMatching(
        CameraParameter& a, const CameraParameter& b, Config config);

    void generateMatchingSpace(
        MATCHING_FLAG flag, std::vector<int> cameras, std::string name, bool buildMapGpu, int skipMiddle);
    void generateMatchingSpace_Seq2x();
    void generateMatchingSpace_Seq3x(bool skipMiddle);
    void generateMatchingSpace_FullEqui(MATCHING_FLAG flag, std::vector<int> cameras, std::string name);
    void generateMatchingSpace_HMiddleEqui(MATCHING_FLAG flag, std::vector<int> cameras, std::string name);
    void generateMatchingSpace_YorthStereo(MATCHING_FLAG flag, std::vector<int> cameras, std::string name);
    // The space holding exactly these cameras (in any order), appended
    // without warpers when there is none.
    int findSpaceIndexForCamera(std::vector<int> cameras);
    // Rebuilds every warper from refined cameras and moves the stored
    // matches' space points and warped images with them. Needs cacheDir.
    void updateMatchingSpaces(const std::vector<CameraParameter>& newCameras);

    // One group: warp, match every camera pair, map back to camera pixels.
    static SpaceMatches matchSpace(
        MatchingSpace& space, const std::vector<cv::Mat>& images, ImageMode mode, int spaceIndex, bool byCameraIndex);
    // Detects (at most 2,000 points an image), describes and matches every
    // pair of warped images; points in space pixels.
    static void makeMatchingPairs(const std::vector<cv::Mat>& warped, const std::vector<cv::Mat>& masks,
        std::vector<std::vector<cv::Point2f>>& points, std::vector<PairMatches>& pairs);

    void clearGroupImages();
    void addGroupImage(const std::vector<cv::Mat>& images, bool match);
    void addGroupImage(const cv::Mat& image, bool match);
    void addGroupImage3Lens(const std::vector<cv::Mat>& images, bool match);
    void matchLastFrames();
    void matchLastFrames3Lens();
    // Stores given point matches (camera pixels of the space's first and
    // second camera) in result list `group`.
    void addMatchesAtSpace(int group, int space, const std::vector<cv::Mat>& images, ImageMode mode,
        const std::vector<cv::Point2f>& points0, const std::vector<cv::Point2f>& points1);
    // Debug images (merged matches, both warped images) under cacheDir/group-NN.
    void cacheSpaceMatches(
        int group, int space, const MatchingSpace& matchingSpace, const SpaceMatches& matches, std::string suffix);
    void cacheSpaceMatches(std::string suffix);
    void cacheRefinedSpaceMatches();

    Config config;
    int32_t numCameras = 0;
    std::vector<CameraParameter> cameras;
    std::vector<ImageMode> groupImageModes;
    std::vector<std::vector<cv::Mat>> groupImages;
    std::vector<MatchingSpace> spaces;
    std::vector<std::vector<SpaceMatches>> groupMatches;
    std::string cacheDir;
    bool buildMapGpu = false;

private:
    velmor::Options warperOptions() const;
    void addWarper(MatchingSpace& space, int camera, const velmor::Options& options) const;
    void appendSpace(std::vector<int> cameraList, const ObservationParameter& observation, std::string name);
};

// Drops the points marked false in `keep` (per space camera) from both point
// lists and the pairs that use them; the remaining pairs are renumbered.
void dropPoints(SpaceMatches& matches, const std::vector<std::vector<bool>>& keep);

} // namespace opencv
} // namespace velmor
