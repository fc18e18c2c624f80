#pragma once
// Sampling of time series and small rotations, shared by the metadata parser,
// the IMU processing and the stabilisation code.
//
// Time vectors are ascending. The hinted searches take an index that the caller
// keeps between the calls of one pass over a series; it is set to the lower
// bracketing index, so ascending queries find their bracket in a step or two.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <vector>

namespace velmor {

// Index of the sample nearest to `value`, walking from `hint` (clamped into the
// vector) towards the value while the distance decreases; -1 for an empty vector.
int findNearestNeighbourIndex(double value, const std::vector<double>& x, int hint);

// Resampling: one value per query time, on the line through the sample nearest
// to the query and the sample after it (the last two samples for the last one).
// Queries outside the samples extrapolate the first or last line. Empty when x, y
// or xq is empty; with a single sample every query gets that sample's value.
std::vector<double> interp1(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& xq);

// Linear interpolation at `q` between the two samples around it; the first value
// before the first time, the last value after the last time; the lower value when
// the two times are less than 1e-6 apart. 0 for an empty series.
double interp1(const std::vector<double>& times, const std::vector<double>& values, double q, int& hint);

// As the hinted interp1 on the rows of a table (columns 0 to 2).
Eigen::Vector3d interpT1(const std::vector<double>& times, const Eigen::MatrixXd& table, double q, int& hint);
Eigen::Vector3d interpT1(const std::vector<double>& times, const Eigen::MatrixXd& table, double q);

Eigen::Vector3d interpVec3(const std::vector<double>& times, const std::vector<Eigen::Vector3d>& values, double q,
                           int& hint);
Eigen::Vector4d interpVec4(const std::vector<double>& times, const std::vector<Eigen::Vector4d>& values, double q,
                           int& hint);

// Spherical interpolation between the two orientations around `q`. The search
// starts at the hint itself; a negative hint returns the first orientation.
Eigen::Quaterniond interpQuternion(const std::vector<double>& times, const std::vector<Eigen::Quaterniond>& values,
                                   double q, int& hint);

// The n - 1 consecutive differences.
std::vector<double> diff_sub(const std::vector<double>& v);

// n evenly spaced values from a to b, both included (n = 1 gives {a}).
std::vector<double> line_space(double a, double b, double n);

// R = I + A [w]x + B [w]x^2.
void rodriguesSo3Exp(const Eigen::Vector3d& w, double A, double B, Eigen::Matrix3d& R);
// Rotation matrix of the rotation vector w (angle |w| about w / |w|).
void sO3FromMu(const Eigen::Vector3d& w, Eigen::Matrix3d& R);

} // namespace velmor
