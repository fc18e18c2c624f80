#pragma once
// Helpers shared by the frame-orientation routines and the older calculators:
// trapezoidal accumulation of rates into angles, the per-frame rotation chain
// of an angle table and the levelling rotation of a gravity reading.

#include "ve_cv_core/orvane/interp_utils.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace velmor {
namespace frame_angles {

// One row per sample: the trapezoidal sum of rates from the first sample (row 0
// zero). Each column is its own running sum, so the result does not depend on
// the number of threads.
inline Eigen::MatrixXd accumulate(const std::vector<double>& t, const std::vector<Eigen::Vector3d>& rates)
{
    const Eigen::Index n = static_cast<Eigen::Index>(std::min(t.size(), rates.size()));
    Eigen::MatrixXd theta = Eigen::MatrixXd::Zero(n, 3);
#pragma omp parallel for schedule(static) num_threads(3)
    for (int axis = 0; axis < 3; ++axis) {
        double sum = 0.0;
        for (Eigen::Index k = 1; k < n; ++k) {
            const size_t i = static_cast<size_t>(k);
            sum += (t[i] - t[i - 1]) * (rates[i - 1][axis] + rates[i][axis]) / 2.0;
            theta(k, axis) = sum;
        }
    }
    return theta;
}

// Angles of the table at each frame time (+ offset), hint starting at 0.
inline std::vector<Eigen::Vector3d> atFrames(
    const std::vector<double>& t, const Eigen::MatrixXd& theta, const std::vector<double>& frameTimes, double offset)
{
    std::vector<Eigen::Vector3d> out;
    out.reserve(frameTimes.size());
    int hint = 0;
    for (double f : frameTimes) {
        out.push_back(interpT1(t, theta, f + offset, hint));
    }
    return out;
}

// R[0] = start, R[i] = R[i-1] exp(increment[i]) for i >= 1.
inline std::vector<Eigen::Matrix3d> chain(const std::vector<Eigen::Vector3d>& increments, const Eigen::Matrix3d& start)
{
    std::vector<Eigen::Matrix3d> out;
    out.reserve(increments.size());
    Eigen::Matrix3d running = start;
    for (size_t i = 0; i < increments.size(); ++i) {
        if (i > 0) {
            Eigen::Matrix3d R;
            sO3FromMu(increments[i], R);
            running = running * R;
        }
        out.push_back(running);
    }
    return out;
}

// Frame-to-frame differences of per-frame angles (element 0 zero).
inline std::vector<Eigen::Vector3d> differences(const std::vector<Eigen::Vector3d>& a)
{
    std::vector<Eigen::Vector3d> d(a.size(), Eigen::Vector3d::Zero());
    for (size_t i = 1; i < a.size(); ++i) {
        d[i] = a[i] - a[i - 1];
    }
    return d;
}

// Shortest-arc rotation taking the normalised v onto (0, -1, 0).
inline Eigen::Quaterniond levelling(const Eigen::Vector3d& v)
{
    Eigen::Quaterniond q;
    q.setFromTwoVectors(v.normalized(), Eigen::Vector3d(0.0, -1.0, 0.0));
    return q;
}

} // namespace frame_angles
} // namespace velmor
