#pragma once
// Estimates, per segment of a video, the time offset td between the IMU clock
// and the frame times and the rolling-shutter line time ts (readout of one
// whole frame) from pairs of feature observations: the ray of a feature in
// frame 2 is carried by the gyroscope rotation between the two rows' exposure
// instants into frame 1 and projected; the mean distance to the observed
// pixel there is the cost, minimised by a coordinate pattern search and grid
// scans.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace velmor {

struct OrvaneMetadata;
class Projector;
namespace opencv {
class Camera;
}

// Camera model of the calibration: project a ray to a pixel, back-project a
// pixel to a ray. Both report false where the lens has no answer.
class Pinhole_Intrinsic {
public:
    virtual ~Pinhole_Intrinsic() = default;
    virtual bool project(const Eigen::Vector3d& point, Eigen::Vector2d& pixel) const = 0;
    virtual bool unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& point) const = 0;
};

// The camera's own lens projector behind the camera model (single precision).
class Pinhole_Intrinsic_Fisheye_OrvaneProj : public Pinhole_Intrinsic {
public:
    explicit Pinhole_Intrinsic_Fisheye_OrvaneProj(const opencv::Camera& camera);
    bool project(const Eigen::Vector3d& point, Eigen::Vector2d& pixel) const override;
    bool unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& point) const override;
    bool valid() const { return projector != nullptr; }

    double fx = 0, fy = 0, cx = 0, cy = 0;
    int width = 0, height = 0;
    std::shared_ptr<Projector> projector;
};

// Feature observation: x1, y1, x2, y2 (pixels in frames 1 and 2), t1, t2
// (frame times, s, the video's clock), two unused values.
using FeatureObservation = Eigen::Matrix<double, 8, 1>;
// Cost curves of one segment, points (td, ts, cost): search history, td scan,
// ts scan, reference ts scan at the initial td.
using CalibrationCurves = std::vector<std::vector<Eigen::Vector3d>>;

class IMU_OPT {
public:
    // x1, y1, x2, y2, t1, t2 and the ray (X, Y, Z) of (x2, y2).
    using Record = std::array<double, 9>;

    void set_initial_td_ts(int width, int height, double td, double ts, int mode);
    void set_range(int start, int end);
    void set_gyro_quternion(const std::vector<double>& times, const std::vector<Eigen::Quaterniond>& quaternions);
    // Mean residual of the records range_start .. range_end whose prediction
    // lands inside the image; +infinity when none does.
    double objectiveFunction(double td, double ts) const;
    // Pattern search and scans of the current segment. False (with a log
    // line, results NaN) when no scan evaluation gave a finite cost.
    bool do_optimization();
    void get_result(double& td, double& ts, std::pair<double, double>& range, CalibrationCurves& curves) const;

    std::shared_ptr<Pinhole_Intrinsic> camera;
    std::vector<Record> observations;
    int mode = 2; // 0: ts only, 1: td only, other: both
    int width = 0, height = 0;
    int range_start = 0, range_end = -1;
    double td = 0, ts = 0;
    std::vector<double> gyro_times;
    std::vector<Eigen::Quaterniond> gyro_quaternions;
    double result_td = 0, result_ts = 0;
    CalibrationCurves curves;

private:
    // Residual of one record; false when the prediction is off the image.
    bool residual(const Record& r, double td, double ts, double& out) const;
};

class IMUCalibration {
public:
    // One td, ts, time range (relative to the video start) and curve set per
    // segment. The observations are not changed (mid-exposure correction
    // works on a copy). False with a log line when the inputs cannot be used
    // (no rig camera, no observations, fewer than two gyro samples or a
    // quaternion count other than the IMU sample count) or a segment's scan
    // failed (that segment's td and ts are NaN).
    [[nodiscard]] static bool doCalibration(const std::vector<std::vector<FeatureObservation>>& observations,
        int segments, const OrvaneMetadata& metadata, const std::vector<Eigen::Quaterniond>& gyroQuaternions,
        std::vector<double>& tdOut, std::vector<double>& tsOut, std::vector<std::pair<double, double>>& rangesOut,
        std::vector<CalibrationCurves>& curvesOut);
};

} // namespace velmor
