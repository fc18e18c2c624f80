/*
 * Follows corners from image to image and keeps their positions, ids, track lengths and bearings
 * in parallel vectors, where one index means one feature. readImage drives the whole sequence:
 * flow from the current to the incoming image, removal of lost points, thinning by setMask,
 * detection of new corners in the free area, then bearings and their velocities. New corners carry
 * id −1 until the caller runs updateID, which has to happen before the next image for them to be
 * followed by id.
 */
#include "ve_cv_core/vio/feature_tracker.h"

#include "base/velog.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/vio/parameters.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <tuple>

namespace velmor {

// Static, so all trackers draw from one counter, and resetTracker on one of them restarts it for
// all.
int FeatureTracker::n_id = 0;

namespace {
const char* const kTag = "FeatureTracker";

// Compacts in place and keeps the order; j never passes i, so no unread element is overwritten.
// {a, b, c} with status {1, 0, 1} becomes {a, c}. Elements beyond the end of status are dropped.
template <typename T> void reduce(std::vector<T>& v, const std::vector<unsigned char>& status)
{
    size_t j = 0;
    for (size_t i = 0; i < v.size() && i < status.size(); ++i) {
        if (status[i])
            v[j++] = v[i];
    }
    v.resize(j);
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

void reduceVector(std::vector<cv::Point2f>& v, const std::vector<unsigned char>& status)
{
    reduce(v, status);
}

void reduceVector(std::vector<cv::Point3f>& v, const std::vector<unsigned char>& status)
{
    reduce(v, status);
}

void reduceVector(std::vector<int>& v, const std::vector<unsigned char>& status)
{
    reduce(v, status);
}

FeatureTracker::FeatureTracker() = default;

// Must be called before an image that yields points, since backWardToPoint raises an error without
// entry 1.
void FeatureTracker::setProjector(std::vector<std::shared_ptr<Projector>> list)
{
    projectors = std::move(list);
}

bool FeatureTracker::inBorder(const cv::Point2f& pt) const
{
    // Nearest integer with ties to even (the default rounding mode).
    const long x = std::lrint(pt.x), y = std::lrint(pt.y);
    // Leaves out the outermost pixel on each side. At width 640, x may round to 1 through 638:
    // 638.5 rounds to 638 and passes, 0.5 rounds to 0 and fails.
    return 1 <= x && x <= image_size.width - 2 && 1 <= y && y <= image_size.height - 2;
}

void FeatureTracker::readImage(const cv::Mat& image, double time)
{
    current_time = time;
    image_size = cv::Size(image.cols, image.rows);
    // On the first image current_image is set too, because setMask takes the mask size from it.
    // Assigning a cv::Mat shares the pixels, so the caller must not overwrite the buffer before
    // the next call has used it. Successive images must have the same size.
    if (incoming_image.empty()) {
        incoming_image = image;
        current_image = image;
    } else {
        incoming_image = image;
    }
    incoming_points.clear();

    if (!current_points.empty()) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<unsigned char> status;
        std::vector<float> error;
        // Searches a 41×41 window on pyramid levels 0 to 3, the coarsest at one eighth of the
        // size, stopping after 30 iterations or a move below 0.01 pixel.
        cv::calcOpticalFlowPyrLK(current_image, incoming_image, current_points, incoming_points, status, error,
            cv::Size(41, 41), 3, cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
        for (size_t i = 0; i < incoming_points.size(); ++i) {
            if (status[i] && !inBorder(incoming_points[i]))
                status[i] = 0;
        }
        // The same status goes through all the parallel vectors, or their indices would no longer
        // match. bearing_velocities is left out because undistortedPoints rebuilds it.
        reduceVector(current_points, status);
        reduceVector(incoming_points, status);
        reduceVector(feature_ids, status);
        reduceVector(bearings, status);
        reduceVector(track_lengths, status);
        logD(kTag, "readImage", __LINE__, "temporal optical flow costs: %fms", msSince(start));
    }

    // Runs before addPoints, which starts new corners at 1, so the value is the number of images a
    // feature was seen in.
    for (int& n : track_lengths)
        ++n;

    logD(kTag, "readImage", __LINE__, "set mask begins");
    auto start = std::chrono::steady_clock::now();
    setMask();
    logD(kTag, "readImage", __LINE__, "set mask costs %fms", msSince(start));
    logD(kTag, "readImage", __LINE__, "detect feature begins");
    start = std::chrono::steady_clock::now();
    // Counted after setMask, which may have removed points.
    const int tracked = static_cast<int>(incoming_points.size());
    // goodFeaturesToTrack takes a limit of zero or less as no limit, so it must not be called when
    // the quota is full. With MAX_CNT 100 and 80 points left it may return up to 20.
    if (MAX_CNT > tracked) {
        if (detection_mask.empty())
            std::cout << "mask is empty " << std::endl;
        if (detection_mask.type() != CV_8UC1)
            std::cout << "mask type wrong " << std::endl;
        if (detection_mask.size() != incoming_image.size())
            std::cout << "wrong size " << std::endl;
        cv::goodFeaturesToTrack(incoming_image, new_corners, MAX_CNT - tracked, 0.01, static_cast<double>(MIN_DIST),
            detection_mask, 3, false, 0.04);
    } else {
        // Otherwise addPoints would append the corners of the previous image again.
        new_corners.clear();
    }
    logD(kTag, "readImage", __LINE__, "detect feature costs: %fms", msSince(start));
    logD(kTag, "readImage", __LINE__, "add feature begins");
    start = std::chrono::steady_clock::now();
    addPoints();
    logD(kTag, "readImage", __LINE__, "selectFeature costs: %fms", msSince(start));

    current_image = incoming_image;
    // setMask has reordered the incoming lists but not current_points or bearings; this copy and
    // undistortedPoints bring them back in line.
    current_points = incoming_points;
    undistortedPoints();
    // Updated last, because undistortedPoints needs the old value for its time step.
    previous_time = current_time;
}

void FeatureTracker::setMask()
{
    detection_mask = cv::Mat(current_image.size(), CV_8UC1, cv::Scalar(255));
    std::vector<std::tuple<int, cv::Point2f, int>> records;
    records.reserve(incoming_points.size());
    for (size_t i = 0; i < incoming_points.size(); ++i)
        records.emplace_back(track_lengths[i], incoming_points[i], feature_ids[i]);
    // Longest tracks first, so that where features crowd together the oldest one survives; equal
    // lengths keep their order.
    std::stable_sort(
        records.begin(), records.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    incoming_points.clear();
    feature_ids.clear();
    track_lengths.clear();
    for (const auto& r : records) {
        const cv::Point2f& p = std::get<1>(r);
        const cv::Point c(cvRound(p.x), cvRound(p.y));
        if (c.x < 0 || c.y < 0 || c.x >= detection_mask.cols || c.y >= detection_mask.rows)
            continue;
        // The pixel is already covered by the disc of a feature with a track at least as long.
        // With MIN_DIST 30 and a kept feature at x = 100, one at 120 on the same row is dropped
        // and one at 140 stays.
        if (detection_mask.at<unsigned char>(c.y, c.x) != 255)
            continue;
        incoming_points.push_back(p);
        feature_ids.push_back(std::get<2>(r));
        track_lengths.push_back(std::get<0>(r));
        // The filled disc also keeps goodFeaturesToTrack from finding new corners next to this
        // feature.
        cv::circle(detection_mask, c, MIN_DIST, cv::Scalar(0), -1, cv::LINE_8);
    }
}

void FeatureTracker::addPoints()
{
    for (const cv::Point2f& p : new_corners) {
        incoming_points.push_back(p);
        feature_ids.push_back(-1);
        track_lengths.push_back(1);
    }
}

void FeatureTracker::undistortedPoints()
{
    bearings.clear();
    bearing_by_id.clear();
    for (size_t i = 0; i < current_points.size(); ++i) {
        Eigen::Vector3d P;
        backWardToPoint(Eigen::Vector2d(current_points[i].x, current_points[i].y), P);
        const Eigen::Vector3d n = P / P.norm();
        const cv::Point3f b(static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z()));
        bearings.push_back(b);
        // emplace keeps the first of several features with id −1; that entry is not used, as the
        // velocity loop skips −1.
        bearing_by_id.emplace(feature_ids[i], b);
    }
    bearing_velocities.assign(current_points.size(), cv::Point3f(0, 0, 0));
    if (!previous_bearing_by_id.empty()) {
        const double dt = current_time - previous_time;
        for (size_t i = 0; i < current_points.size(); ++i) {
            if (feature_ids[i] == -1)
                continue;
            auto it = previous_bearing_by_id.find(feature_ids[i]);
            // A corner new in the last image was stored under −1, so its velocity stays zero here
            // and is first computed in the third image it appears in.
            if (it == previous_bearing_by_id.end())
                continue;
            const cv::Point3f d = bearings[i] - it->second;
            // Change of the unit bearing per second: a shift of 0.01 in 0.05 s gives 0.2. Equal
            // times would divide by zero.
            bearing_velocities[i]
                = cv::Point3f(static_cast<float>(d.x / dt), static_cast<float>(d.y / dt), static_cast<float>(d.z / dt));
        }
    }
    previous_bearing_by_id = bearing_by_id;
}

void FeatureTracker::backWardToPoint(const Eigen::Vector2d& p, Eigen::Vector3d& P) const
{
    CV_Assert(projectors.size() >= 2 && projectors[1] && projectors[1]->roi.size() >= 2);
    const Projector& projector = *projectors[1];
    // Shifts the pixel by the origin of the crop rectangle: (10, 20) with an origin of (100, 50)
    // becomes (110, 70).
    const float u = static_cast<float>(p.x() + projector.roi[0]);
    const float v = static_cast<float>(p.y() + projector.roi[1]);
    float X = 0, Y = 0, Z = 0;
    (void)projector.backward2Point(u, v, X, Y, Z);
    P = Eigen::Vector3d(X, Y, Z);
}

bool FeatureTracker::updateID(unsigned int i)
{
    if (i >= feature_ids.size())
        return false;
    // A feature that has an id keeps it, so repeated calls are harmless and use up no numbers.
    if (feature_ids[i] == -1)
        feature_ids[i] = n_id++;
    return true;
}

void FeatureTracker::resetTracker()
{
    detection_mask.release();
    current_image.release();
    // An empty incoming_image is what makes readImage treat the next image as the first. The
    // projectors are kept.
    incoming_image.release();
    new_corners.clear();
    current_points.clear();
    incoming_points.clear();
    bearing_velocities.clear();
    bearings.clear();
    feature_ids.clear();
    track_lengths.clear();
    bearing_by_id.clear();
    previous_bearing_by_id.clear();
    current_time = -1;
    previous_time = -1;
    n_id = 0;
    image_size = cv::Size();
}

} // namespace velmor
