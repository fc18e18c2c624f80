#pragma once
// Helpers shared by the camera rectifier, the Gaussian-window stabilisers and
// the stereo handles: rotation matrices of quaternions in single precision,
// spherical interpolation with an explicit linear threshold, bracketing of a
// time in a sample list, the window-gradient limit, grids of map points, the
// conversion of a runtime stereo rig into the older rig model, and a
// processing-time line.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <chrono>
#include <vector>

namespace velmor {

class Rig;
namespace opencv {
class Rig;
}

// Row-major rotation matrix of q = (x, y, z, w) by the unit-quaternion
// formula, applied unchanged to a quaternion that is not of unit length.
std::array<float, 9> quatToMatrixF(const Eigen::Quaternionf& q);
std::array<double, 9> quatToMatrixD(const Eigen::Quaterniond& q);

// w0·a + w1·b with the spherical weights for the fraction u (any real u, also
// outside [0, 1]); linear weights when |dot| >= linearDot; the second weight is
// negated for a negative dot product. Not normalised.
Eigen::Quaterniond blendQuat(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double u, double linearDot);
Eigen::Quaternionf blendQuat(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b, float u, float linearDot);

// Linear threshold of the library's slerp rule.
constexpr double kSlerpLinearDot = 0.9999999999999998;

// Row pair (k, k + 1) and fraction u of a source row: t = row·scale limited to
// [0, n − 1]; k = trunc(t) but at most maxK and at least 0. A row that is not
// a number gives k = 0, u = 0.
void pickRowPair(double row, double scale, int n, int maxK, int& k, double& u);

// Bracket of t in an increasing list of N >= 2 times: a in [0, N − 2] and
// u = (t − T[a]) / (T[a+1] − T[a] + 1e-6). A time after the last sample keeps
// a = N − 2 and gives u > 1. False for fewer than two times. The walk starts
// at the proportional guess, or at the newest pair with fromEnd (which only
// matters for a list that is not increasing).
bool bracketTime(const std::vector<double>& times, double t, int& a, double& u, bool fromEnd = false);

// Limits the change between neighbouring entries to `limit`: a forward then a
// backward pass of v[k] = min(v[k], v[k∓1] + limit). Values only decrease.
void gradientLimit(Eigen::VectorXd& v, double limit);

// Points (c·stepX, r·stepY) of a grid of ceil(width/stepX) + 1 columns and
// ceil(height/stepY) + 1 rows, row-major. False (nothing changed) when any
// argument is below 1.
bool buildGrid(int width, int height, int stepX, int stepY, std::vector<float>& xs, std::vector<float>& ys,
    int& columns, int& rows);

// The older stereo rig of a runtime rig of four cameras: focal fx, principal
// point, intrinsic matrix, rotation and translation, the fixed radial
// coefficients, no rotation for the lenses (0, 1), no distortion for the
// rectified views (2, 3), and the principal point x of cameras 1 and 3 moved
// into their half of the side-by-side image. False (out untouched) unless the
// rig holds exactly four cameras.
bool convertStereoRig(const opencv::Rig& rig, Rig& out);

// Processing time of one step, printed as "<what> took <ms> ms" through the
// logger's printf output when end() is called. Each measurement is its own
// object, so measurements on different threads never meet.
class StepTimer {
public:
    StepTimer();
    void restart();
    double elapsedMs() const;
    void end(const char* file, const char* what);

private:
    std::chrono::steady_clock::time_point start;
};

} // namespace velmor
