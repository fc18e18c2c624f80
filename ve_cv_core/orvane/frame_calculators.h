#pragma once
// Simpler stabilisation and anti-shake calculators of the IMU processor: they
// fill ImuInfo's per-frame rotation series from the accumulated gyroscope
// angles (prepareFrameTheta first) or from given per-frame orientations (such
// as calcGyroQuaternions gives). A frame's time is ImuInfo::frame_times plus
// the metadata's time offset. Without frames or samples the series are
// cleared and a line is logged.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace velmor {

struct OrvaneMetadata;
struct ImuInfo;

// Levelling of the first frame, then the accumulated angles frame to frame.
void calcFullStabilizationTheta_v1(OrvaneMetadata& metadata, ImuInfo& imu);
// As v1, times the per-frame levelling averaged over 1,001 frames.
void calcFullStabilizationTheta_v2(OrvaneMetadata& metadata, ImuInfo& imu);
// gravity_rotation = g, stab_rotations = the normalised q (corrections unused).
void calcFullStabilizationTheta_v3(OrvaneMetadata& metadata, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q,
    Eigen::Quaterniond& g, std::vector<Eigen::Quaterniond>& corrections);
// The frame increments minus their exponential average, from the levelling of the first frame.
void calcAntiShakeTheta_v1(OrvaneMetadata& metadata, ImuInfo& imu);
// q against its 61-frame mean, each component pulled by at most 0.08.
void calcAntiShakeTheta_v2(OrvaneMetadata& metadata, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q,
    Eigen::Quaterniond& g, std::vector<Eigen::Quaterniond>& corrections);
// anti_shake_nog_rotations: the gyroscope minus its Gaussian blur (1201 taps,
// sigma 442.8992 samples) accumulated frame to frame; no levelling.
void calcAntiShakeNoG(OrvaneMetadata& metadata, ImuInfo& imu);
// Per-frame levelling corrections of q averaged on key frames 20 s apart and
// interpolated between them (also written to gravity_rotations); g levels the
// first frame.
void calcGravityCorrection(OrvaneMetadata& metadata, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q,
    Eigen::Quaterniond& g, std::vector<Eigen::Quaterniond>& corrections);

} // namespace velmor

// out = m v with m a row-major 3x3 matrix.
void matrix3MultiplyVec(const double* m, const double* v, double* out);
// 1 - exp(-1 / (a b)): the smoothing factor of a sample rate and a time constant.
double get_alpha(double a, double b);
