#pragma once
// Window arithmetic shared by the offline and the online Gaussian-window
// stabilisers of the older stereo record: Gaussian weights, rotation vectors
// of the samples around a centre sample, the smoothed rotation of a window,
// orientations and rolling-shutter rows at a time, the exposure at a frame
// time, and the crop-contour test through the camera rectifier.
//
// Units: seconds, radians. Quaternions are Eigen's (coefficients x, y, z, w).
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <vector>

namespace velmor {

struct OrvanoMetaData;
class CamRectifier;
class Rig;

// Points of a crop contour in lens-image pixels on the rectangle
// [cW, (1 - c)W] x [cH, (1 - c)H]: the top edge at nx + 1 evenly spaced x
// (none for a negative nx, the left corner alone for 0), the bottom edge at
// the same x, then for ny > 1 the left and the right edge at the ny - 1 inner
// rows.
std::vector<Eigen::Vector2d> sparseContour(int width, int height, float ratio, int nx, int ny);

// Gaussian weights exp(-(i/n)^2), each in single precision, normalised to a
// sum of 1: symmetric (2n + 1 weights, i = -n..n) or one-sided (n + 1 weights,
// i = 0..n). [1] for n <= 0.
Eigen::VectorXd gaussianWeights(int n, bool symmetric);

// Quaternion of a rotation vector (the normalised first-order form below 1e-4
// rad) and the rotation vector of a unit quaternion (zero below 1e-4).
Eigen::Quaterniond quatOfRotationVector(const Eigen::Vector3d& v);
Eigen::Vector3d rotationVectorOf(const Eigen::Quaterniond& q);

// Rotation increment of sample k: its rate times the step from the sample
// before; the first step's length outside the list.
Eigen::Vector3d sampleIncrement(const OrvanoMetaData& record, int k);

// length x 3 rotation vectors of the samples centre - length/2 .. around
// `centre` relative to it (row length/2 is zero), from the per-sample
// orientations or, without them, by integrating the gyroscope outwards.
// Indices outside the record are clamped. `levelled` relates the levelled
// orientations to the centre instead (the offline stabiliser's gravity path).
Eigen::MatrixXd relativeRotationVectors(const OrvanoMetaData& record, int centre, int length, bool levelled);

// Smoothed rotation of the window with `weights` around (sample, fraction):
// the conjugate of the quaternion of the weighted mean rotation vector (not
// conjugated when levelled). cacheIn (when it has at least as many rows as
// weights) replaces the rotation vectors by its centred block; cacheOut
// receives the rotation vectors used.
Eigen::Quaterniond windowRotation(const Eigen::VectorXd& weights, int sample, double fraction,
    const OrvanoMetaData& record, const Eigen::MatrixXd* cacheIn, Eigen::MatrixXd* cacheOut, bool levelled);

// Orientation at (sample, fraction) between two per-sample orientations
// (indices clamped); the record must hold orientations.
Eigen::Quaterniond orientationAt(const OrvanoMetaData& record, int sample, double fraction);

// `count` rolling-shutter rows spread from centre - ts/2 to centre + ts/2:
// the rotation from the orientation at the centre (sample a, fraction u) to
// the orientation at each row time, from the orientations or by chaining gyro
// increments. Identity rows when the record has fewer than two times.
void rollingShutterRows(const OrvanoMetaData& record, double centre, int a, double u, double ts, int count,
    std::vector<Eigen::Quaterniond>& rows);

// Exposure at time t from the exposure table (time stamps T, durations D,
// equally long, not empty): linear between the samples around t, the first
// value before and the last after.
double exposureAt(const std::vector<double>& T, const std::vector<double>& D, double t);

// Whether the contour of the output view, turned by the rotation q (x, y, z, w)
// and the rolling-shutter row rotation at each point's source row, stays inside
// both lens frames of the rectifier. The row pair at a source row is k and
// k + 1 with k at most rows - 1 - lastPairBack. Expects the rectifier's crop
// at the full frame.
bool contourInsideLenses(const CamRectifier& rectifier, const Rig& rig, const std::vector<Eigen::Vector2d>& contour,
    const std::array<double, 4>& q, const std::vector<std::array<double, 4>>& rows, int lastPairBack);

} // namespace velmor
