/*
 * Feeds the estimator from two sources: the clip's IMU record, stored up front, and grey frames
 * that pass through the feature tracker one at a time. For each frame after the first, handOverImu
 * integrates the stored samples up to the frame's time, and then processImage gets the tracked
 * features. initTracker has to accept the projectors before frames are taken. An exception during
 * tracking or estimation sets failed, which turns frames away until resetVIO.
 */
#include "ve_cv_core/vio/vio.h"

#include "base/velog.h"
#include "ve_cv_core/equirectangular_projector.h"
#include "ve_cv_core/vio/parameters.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace velmor {

namespace {
const char* const kTag = "VIO";

// Process-wide running means, in milliseconds.
double trackerSum = 0;
long trackerCount = 0;
double vioSum = 0;
long vioCount = 0;

double msFrom(int64 start)
{
    return double(cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();
}
} // namespace

VIO::VIO()
{
    readFeatureTrackerParameters();
    readParameters();
}

VIO::~VIO() = default;

bool VIO::initTracker(std::vector<std::shared_ptr<Projector>> projectors)
{
    projectors_ok = projectors.size() >= 2 && projectors[1] && projectors[1]->roi.size() >= 2
        && dynamic_cast<const EquirectangularProjector*>(projectors[1].get()) != nullptr;
    if (!projectors_ok) {
        logE(kTag, "initTracker", __LINE__, "no equirectangular projector with a crop rectangle at index 1 (%zu given)",
            projectors.size());
    }
    // The tracker gets the list even when the check fails; projectors_ok then keeps frames away
    // from it in inputImage.
    tracker.setProjector(projectors);
    return projectors_ok;
}

void VIO::initEstimater()
{
    estimator.setParameter();
}

void VIO::inputAllIMU(std::vector<double>& times, std::vector<Eigen::Vector3d>& accelerations,
    std::vector<Eigen::Vector3d>& angularVelocities)
{
    // Lets the new record's first sample in whatever its time, so a second clip may start earlier
    // than the last one ended. integrated_until is not touched here: a new clip needs resetVIO as
    // well.
    imu_first_sample = true;
    const size_t n = std::min(times.size(), std::min(accelerations.size(), angularVelocities.size()));
    if (n != times.size() || n != accelerations.size() || n != angularVelocities.size())
        logW(kTag, "inputAllIMU", __LINE__, "IMU lists of unequal length; %zu samples used", n);
    imu_times.clear();
    imu_accelerations.clear();
    imu_angular_velocities.clear();
    imu_times.reserve(n);
    imu_accelerations.reserve(n);
    imu_angular_velocities.reserve(n);
    imu_cursor = 0;
    for (size_t i = 0; i < n; ++i)
        inputImu(times[i], accelerations[i], angularVelocities[i]);
}

void VIO::inputImu(double t, Eigen::Vector3d& acceleration, Eigen::Vector3d& angularVelocity)
{
    // Keeps the stored times strictly increasing, which the binary search and the forward walk in
    // handOverImu rely on. After the first sample, a repeated, earlier or NaN time is dropped.
    if (imu_first_sample) {
        imu_first_sample = false;
    } else if (!(t > stored_until)) {
        return;
    }
    stored_until = t;
    imu_times.push_back(t);
    imu_accelerations.push_back(acceleration);
    imu_angular_velocities.push_back(angularVelocity);
}

// The IMU record and its cursor survive. The -1 in integrated_until makes the next hand-over
// search for its starting sample, so the same record can be replayed from an earlier time.
void VIO::resetVIO()
{
    tracker.resetTracker();
    estimator.clearState();
    first_image = true;
    integrated_until = -1;
    failed = false;
}

bool VIO::inputImage(double t, cv::Mat image)
{
    if (failed)
        return false;
    if (!projectors_ok) {
        logE(kTag, "inputImage", __LINE__, "frame at %f refused: the tracker has no usable projector", t);
        return false;
    }
    if (image.empty() || image.type() != CV_8UC1) {
        logE(kTag, "inputImage", __LINE__, "frame at %f refused: not an 8-bit grey image", t);
        return false;
    }
    try {
        const int64 trackStart = cv::getTickCount();
        tracker.readImage(image, t);
        trackerSum += msFrom(trackStart);
        ++trackerCount;
        std::printf("tracker time :%lf\n", trackerSum / trackerCount);

        for (unsigned int i = 0; tracker.updateID(i); ++i) { }

        FeatureFrame featureFrame;
        for (size_t i = 0; i < tracker.feature_ids.size(); ++i) {
            if (tracker.track_lengths[i] < 2)
                continue;
            FeatureVector v;
            const cv::Point3f& b = tracker.bearings[i];
            const cv::Point2f& p = tracker.current_points[i];
            const cv::Point3f& s = tracker.bearing_velocities[i];
            // Eight values told apart by position alone: bearing, pixel position, bearing
            // velocity.
            v << b.x, b.y, b.z, p.x, p.y, s.x, s.y, s.z;
            featureFrame[tracker.feature_ids[i]].emplace_back(0, v);
        }

        // The first frame after a reset only primes the tracker: its features do not reach the
        // estimator and no IMU is handed over, yet it counts as used.
        if (first_image) {
            first_image = false;
            return true;
        }

        const int64 vioStart = cv::getTickCount();
        handOverImu(t);
        estimator.processImage(featureFrame, t);
        vioSum += msFrom(vioStart);
        ++vioCount;
        std::printf("vio time :%lf\n", vioSum / vioCount);
        return true;
    } catch (const cv::Exception& e) {
        // Tracker and estimator may have stopped half-way through an update, so the sequence
        // cannot go on from here. The assertions in handOverImu end up here too.
        failed = true;
        logE(kTag, "inputImage", __LINE__, "frame at %f: %s; no estimate until the next reset", t, e.what());
    } catch (const std::exception& e) {
        failed = true;
        logE(kTag, "inputImage", __LINE__, "frame at %f: %s; no estimate until the next reset", t, e.what());
    }
    return false;
}

void VIO::handOverImu(double t)
{
    const int N = static_cast<int>(imu_times.size());
    if (N == 0) {
        logW(kTag, "inputImage", __LINE__, "no IMU samples: frame at %f has no IMU step", t);
        return;
    }
    const double td = estimator.time_offset;
    const double thr = t + td - 0.5;
    const double T = t + td;
    int c = std::min(imu_cursor, N - 1);
    if (integrated_until < 0) {
        // Nothing handed over since the reset: start at the first sample at or
        // after thr, moving back when an earlier range left the cursor beyond it.
        c = static_cast<int>(std::lower_bound(imu_times.begin(), imu_times.end(), thr) - imu_times.begin());
        // The search gives N when the whole record lies before thr; the last sample is used then.
        c = std::min(c, N - 1);
    } else if (thr > imu_times[c]) {
        // After a gap between frames, samples more than half a second before T are skipped; the
        // next dt then spans the skipped stretch.
        while (c < N - 1 && thr > imu_times[c])
            ++c;
    }

    std::vector<int> selection;
    // Stopping at N - 1 leaves a sample for the push below, so the selection is never empty, even
    // with a record of one sample.
    while (c < N - 1 && imu_times[c] < T) {
        selection.push_back(c);
        ++c;
    }
    // The cursor stays on the last selected sample. If that lies beyond T, the next frame starts
    // with it again and integrates only the rest of the interval.
    imu_cursor = c;
    selection.push_back(c);

    for (int index : selection) {
        const double s = imu_times[index];
        const Eigen::Vector3d& a = imu_accelerations[index];
        const Eigen::Vector3d& w = imu_angular_velocities[index];
        if (s <= T) {
            // The first sample after a reset only sets the starting time, so its dt is 0.
            if (integrated_until < 0)
                integrated_until = s;
            const double dt = s - integrated_until;
            CV_Assert(dt >= 0);
            integrated_until = s;
            handed_acc = a;
            handed_gyr = w;
            estimator.processIMU(dt, a, w);
        } else {
            if (integrated_until < 0) {
                // No earlier value to blend with: the integration starts at T
                // with this sample's values.
                integrated_until = T;
                handed_acc = a;
                handed_gyr = w;
                estimator.processIMU(0.0, a, w);
                continue;
            }
            const double dt_1 = T - integrated_until;
            const double dt_2 = s - T;
            integrated_until = T;
            // dt_1 is negative when T lies before integrated_until, as when frame times go
            // backwards. The throw makes inputImage mark the sequence as failed.
            CV_Assert(dt_1 >= 0);
            CV_Assert(dt_2 >= 0);
            CV_Assert(dt_1 + dt_2 > 0);
            // Linear interpolation to T, the nearer value weighing more. With the last hand-over
            // at 0.020, T at 0.022 and the sample at 0.030, dt_1 is 0.002 and dt_2 is 0.008: the
            // earlier value weighs 0.8, the new one 0.2.
            const double w1 = dt_2 / (dt_1 + dt_2);
            const double w2 = dt_1 / (dt_1 + dt_2);
            handed_acc = w1 * handed_acc + w2 * a;
            handed_gyr = w1 * handed_gyr + w2 * w;
            estimator.processIMU(dt_1, handed_acc, handed_gyr);
        }
    }
}

bool VIO::getBias(Eigen::Vector3d& bias) const
{
    if (failed || estimator.bias_solves == 0) {
        bias.setZero();
        return false;
    }
    bias = estimator.win_gyr_bias[WINDOW_SIZE];
    return true;
}

} // namespace velmor
