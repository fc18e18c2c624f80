// Reprojection errors of the matches and the diagnostic renders.
#include "ve_calib/calib/calibration_fb.h"

#include "base/velog.h"
#include "ve_cv_core/utils/files.h"

#include <boost/filesystem/path.hpp>
#include <glog/logging.h>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmor {
namespace surround360 {

namespace {

constexpr const char* kModule = "velmor::surround360::FBCalibration";
// Distance along a pixel's ray for points that matter only by direction: so far out that the
// offset between two lenses hardly changes where the point lands in the other one.
constexpr double kFar = 1000000;
// Colours are given in OpenCV's blue, green, red order, so (0, 0, 255) is red.
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kGreen(0, 255, 0);

// The frame of an image name, read from the folder of the frames option.
// Names that would leave that folder are not read.
cv::Mat loadFrameImage(const std::string& name)
{
    const boost::filesystem::path relative(name);
    if (!FLAGS_frames.empty()) {
        if (relative.is_absolute()) {
            logE(kModule, __FUNCTION__, __LINE__, "frame name %s is not inside the frames folder", name.c_str());
            return cv::Mat();
        }
        // Iterating a path yields its components, so a name is refused for a whole ".." part:
        // "a/../b.png" is refused, "a..b.png" is not.
        for (const auto& part : relative)
            if (part == "..") {
                logE(kModule, __FUNCTION__, __LINE__, "frame name %s is not inside the frames folder", name.c_str());
                return cv::Mat();
            }
    }
    const boost::filesystem::path path = boost::filesystem::path(FLAGS_frames) / relative;
    return velmor::opencv::readImage(path.string(), cv::IMREAD_COLOR); // within the still budget
}

// Rounds to the nearest pixel. std::clamp lets a NaN through, so both callers test projected
// points with allFinite before they come here.
cv::Point toPoint(const Camera::Vector2& p)
{
    // Far-off end points are clipped by the line drawing; keep them in int range.
    const auto clampRound = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
    return cv::Point(clampRound(p.x()), clampRound(p.y()));
}

// A variable that is set but empty counts as no display. Asking first lets a run without a screen
// log one line instead of starting a window backend.
bool canShowWindows()
{
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Shows an image without waiting for a key: the calibration thread is the
// render thread and must not block on a person.
void showWithoutWaiting(const char* window, const cv::Mat& image)
{
    if (!canShowWindows()) {
        logI(kModule, __FUNCTION__, __LINE__, "no display; window \"%s\" not shown", window);
        return;
    }
    try {
        cv::imshow(window, image);
        // imshow alone does not paint; the window is drawn while waitKey runs the event loop, here
        // for about one millisecond.
        cv::waitKey(1);
    } catch (const cv::Exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "window \"%s\" not shown: %s", window, e.what());
    }
}

cv::Mat halve(const cv::Mat& image)
{
    // cv::resize throws on an empty image, so an empty one is handed back as it is.
    if (image.empty())
        return image;
    cv::Mat half;
    cv::resize(image, half, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    return half;
}

} // namespace

// Gives one error per match, in the order of overlap.matches, with NaN for a pair that cannot be
// judged. removeOutliers relies on this and pairs errors[i] with matches[i], so a skipped match
// must still push an entry.
std::vector<double> FBCalibration::reprojectionErrors(const Overlap& overlap, const KeypointMap& keypoints,
    const std::vector<Trace>& traces, const std::vector<Camera>& cams)
{
    // Should the camera number be negative, the cast makes it huge and at() throws instead of
    // reading outside the vector.
    const Camera& c0 = cams.at(static_cast<size_t>(cameraOfImage(overlap.images[0], cams.size())));
    const Camera& c1 = cams.at(static_cast<size_t>(cameraOfImage(overlap.images[1], cams.size())));
    const std::vector<Keypoint>& list0 = keypoints.at(overlap.images[0]);
    const std::vector<Keypoint>& list1 = keypoints.at(overlap.images[1]);
    std::vector<double> errors;
    errors.reserve(overlap.matches.size());
    for (const auto& m : overlap.matches) {
        const Keypoint& k0 = list0.at(static_cast<size_t>(m.first));
        const Keypoint& k1 = list1.at(static_cast<size_t>(m.second));
        // With this option each keypoint, pushed far out along its ray, must be visible to the
        // other camera. A match that fails in either direction gets NaN, which removeOutliers
        // counts as invisible.
        if (FLAGS_discard_outside_fov) {
            if (!c1.sees(c0.pixelToRig(k0.position, kFar)) || !c0.sees(c1.pixelToRig(k1.position, kFar))) {
                errors.push_back(std::numeric_limits<double>::quiet_NaN());
                continue;
            }
        }
        // assembleTraces gives both keypoints of a match the same trace index. Differing indices
        // mean that the traces were not built from this match, so no common rig point can be
        // looked up.
        const int trace = k0.index;
        if (trace != k1.index) {
            LOG(ERROR) << "Check failed: trace == keypoints[1].get()[match[1]].index";
            errors.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        // Without a trace (index -1) the point is triangulated from these two observations alone.
        // Otherwise the trace's stored position is used, so triangulateTraces must have run after
        // the last change of the cameras for the error to reflect them.
        const Camera::Vector3 x = trace < 0 ? triangulatePoint({ { &c0, k0.position }, { &c1, k1.position } })
                                            : traces.at(static_cast<size_t>(trace)).position;
        const double e0 = (k0.position - c0.rigToPixel(x)).squaredNorm();
        const double e1 = (k1.position - c1.rigToPixel(x)).squaredNorm();
        // Root mean square of the two pixel distances: 3 pixels in one camera and 4 in the other
        // give sqrt((9 + 16) / 2), about 3.54.
        errors.push_back(std::sqrt((e0 + e1) / 2));
    }
    return errors;
}

// Builds b's picture as camera a would see it. The loop runs over a's pixels and looks each one up
// in b, which leaves no holes as pushing b's pixels forward could. Pixels that b does not cover
// stay black.
cv::Mat projectImageBetweenCamerasNearest(const Camera& a, const Camera& b, const cv::Mat& imageB)
{
    const int width = static_cast<int>(a.resolution.x());
    const int height = static_cast<int>(a.resolution.y());
    cv::Mat result(std::max(height, 0), std::max(width, 0), CV_8UC3, cv::Scalar::all(0));
    for (int i = 0; i < result.rows; ++i) {
        for (int j = 0; j < result.cols; ++j) {
            // The half added to each index aims the ray through the pixel's centre; the truncation
            // further down then picks the pixel of b that contains the hit, so q.x = 12.7 reads
            // column 12.
            const Camera::Vector3 p = a.pixelToRig(Camera::Vector2(j + 0.5, i + 0.5), kFar);
            if (!b.isInsideFov(p))
                continue;
            const Camera::Vector2 q = b.rigToPixel(p);
            if (!b.isInsideImage(q))
                continue;
            // Without an image the covered area is painted white, so the render still shows where
            // the two cameras overlap.
            if (imageB.empty()) {
                result.at<cv::Vec3b>(i, j) = cv::Vec3b(255, 255, 255);
                continue;
            }
            const int x = static_cast<int>(q.x()), y = static_cast<int>(q.y());
            // The image on disk may be smaller than the camera's resolution or of another type;
            // such pixels stay black instead of being read out of bounds.
            if (x < imageB.cols && y < imageB.rows && imageB.type() == CV_8UC3)
                result.at<cv::Vec3b>(i, j) = imageB.at<cv::Vec3b>(y, x);
        }
    }
    return result;
}

cv::Mat blend(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat out;
    // With no first image the second is still dimmed to half, the weight it has in a real blend.
    // addWeighted needs equal sizes and channel counts, which renderOverlap checks before it
    // passes two images.
    if (a.empty()) {
        b.convertTo(out, b.type(), 0.5);
        return out;
    }
    cv::addWeighted(a, 0.5, b, 0.5, 0, out);
    return out;
}

// Draws in the pixels of the first camera. A red line runs from the first keypoint to the
// projected rig point, a green one from the second keypoint, carried over as if it were far away,
// to the same projected point. Short lines mean good agreement.
cv::Mat FBCalibration::renderOverlap(const Overlap& overlap, const KeypointMap& keypoints,
    const std::vector<Trace>& traces, const std::vector<Camera>& cams)
{
    const Camera& c0 = cams.at(static_cast<size_t>(cameraOfImage(overlap.images[0], cams.size())));
    const Camera& c1 = cams.at(static_cast<size_t>(cameraOfImage(overlap.images[1], cams.size())));
    const std::vector<Keypoint>& list0 = keypoints.at(overlap.images[0]);
    const std::vector<Keypoint>& list1 = keypoints.at(overlap.images[1]);
    const cv::Mat image0 = loadFrameImage(overlap.images[0]);
    const cv::Mat image1 = loadFrameImage(overlap.images[1]);
    const cv::Mat resampled = projectImageBetweenCamerasNearest(c0, c1, image1);
    // An unreadable or differently sized first frame leaves the resampled one alone.
    cv::Mat result = (image0.empty() || image0.size() != resampled.size() || image0.type() != resampled.type())
        ? blend(cv::Mat(), resampled)
        : blend(image0, resampled);
    for (const auto& m : overlap.matches) {
        const Keypoint& k0 = list0.at(static_cast<size_t>(m.first));
        const Keypoint& k1 = list1.at(static_cast<size_t>(m.second));
        if (k0.index != k1.index) {
            LOG(ERROR) << "Check failed: trace == keypoints1[match[1]].index";
            continue;
        }
        const Camera::Vector3 x = k0.index < 0 ? triangulatePoint({ { &c0, k0.position }, { &c1, k1.position } })
                                               : traces.at(static_cast<size_t>(k0.index)).position;
        const Camera::Vector2 q = c0.rigToPixel(x);
        const Camera::Vector2 q1 = c0.rigToPixel(c1.pixelToRig(k1.position, kFar));
        // A projection can be non-finite, and such a value has no pixel to round to, so the match
        // is left undrawn.
        if (!q.allFinite() || !q1.allFinite())
            continue;
        cv::line(result, toPoint(k0.position), toPoint(q), kRed, 2, cv::LINE_8);
        cv::line(result, toPoint(q1), toPoint(q), kGreen, 2, cv::LINE_8);
    }
    return result;
}

// Share of a's image that b can see, sampled on a 10 by 10 grid of far points. It is measured from
// a's side, so swapping the cameras can change the result.
double overlapFraction(const Camera& a, const Camera& b)
{
    int count = 0;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            // Dividing by 9.0 makes the grid run from 0 to the full resolution, borders included,
            // and avoids integer division: j = 3 at width 1800 gives x = 600.
            const Camera::Vector2 pixel(j / 9.0 * a.resolution.x(), i / 9.0 * a.resolution.y());
            if (b.sees(a.pixelToRig(pixel, kFar)))
                ++count;
        }
    // The grid has 100 samples, so 37 visible ones give 0.37.
    return count / 100.0;
}

void FBCalibration::showMatches(const std::vector<Camera>& cams, const KeypointMap& keypoints,
    const std::vector<Overlap>& pairs, const std::vector<Trace>& traces, const std::string& folder, int pass)
{
    for (const Overlap& overlap : pairs) {
        const Camera& a = cams.at(static_cast<size_t>(cameraOfImage(overlap.images[0], cams.size())));
        const Camera& b = cams.at(static_cast<size_t>(cameraOfImage(overlap.images[1], cams.size())));
        // The overlap must exceed the limit; a pair exactly at it is skipped. The test comes
        // before the costly per-pixel render.
        if (!(overlapFraction(a, b) > FLAGS_debug_matches_overlap))
            continue;
        const cv::Mat image = halve(renderOverlap(overlap, keypoints, traces, cams));
        if (FLAGS_save_debug_images) {
            const std::string path = folder + "/" + "pass" + std::to_string(pass) + "_" + cameraKeyOf(overlap.images[0])
                + "-" + cameraKeyOf(overlap.images[1]) + ".png";
            // Stays false both when writeImage returns false and when it throws, so one message
            // below names the path in either case.
            bool written = false;
            try {
                written = velmor::opencv::writeImage(path, image);
            } catch (const cv::Exception& e) {
                logE(kModule, __FUNCTION__, __LINE__, "%s", e.what());
            }
            if (!written)
                logE(kModule, __FUNCTION__, __LINE__, "cannot write %s", path.c_str());
        } else {
            showWithoutWaiting("overlap", image);
        }
    }
}

// Draws, for each image, how far its keypoints lie from their projected traces. Keypoints without
// a trace are left out, and the trace positions must already be triangulated.
void FBCalibration::showReprojections(
    const std::vector<Camera>& cams, const KeypointMap& keypoints, const std::vector<Trace>& traces, double scale)
{
    for (const auto& entry : keypoints) {
        const Camera& camera = cams.at(static_cast<size_t>(cameraOfImage(entry.first, cams.size())));
        cv::Mat canvas = loadFrameImage(entry.first);
        if (canvas.empty()) {
            // Nothing to draw on: a black canvas of the camera's size.
            canvas = cv::Mat(static_cast<int>(camera.resolution.y()), static_cast<int>(camera.resolution.x()), CV_8UC3,
                cv::Scalar::all(0));
        } else {
            // Dimming the frame to half makes the coloured lines stand out.
            canvas.convertTo(canvas, canvas.type(), 0.5);
        }
        for (const Keypoint& k : entry.second) {
            // The upper bound guards against keypoints whose index came from a longer trace list
            // than the one passed in.
            if (k.index < 0 || k.index >= static_cast<int>(traces.size()))
                continue;
            const Camera::Vector2 p = camera.rigToPixel(traces[static_cast<size_t>(k.index)].position);
            if (!p.allFinite())
                continue;
            cv::line(canvas, toPoint(k.position), toPoint(p), kRed, 2, cv::LINE_8);
            // Extends the error beyond the projection, magnified by scale: a keypoint at x = 100
            // projected to 102 with scale 10 gives a green line from 122 back to 102.
            cv::line(canvas, toPoint(p + scale * (p - k.position)), toPoint(p), kGreen, 2, cv::LINE_8);
        }
        // The images share one window name, so each replaces the one before and the last stays
        // visible.
        showWithoutWaiting("reprojections", halve(canvas));
    }
}

} // namespace surround360
} // namespace velmor
