/*
 * Fits one gyroscope-bias correction by linear least squares. Consecutive image records supply
 * normal equations that sum into A and b, a 3×3 solve gives the correction, and the corrected bias
 * is then fed back into the pre-integrations, so their deltas change as a side effect.
 */
#include "ve_cv_core/vio/estimator/initial/gyro_bias.h"

#include "ve_cv_core/vio/estimator/integration_base.h"
#include "ve_cv_core/vio/parameters.h"

#include <Eigen/Cholesky>
#include <Eigen/Geometry>

#include <iostream>
#include <iterator>

namespace velmor {

namespace {
// Conjugate over squared norm; the zero quaternion when the norm is not positive.
Eigen::Quaterniond inverseOf(const Eigen::Quaterniond& q)
{
    const double n2 = q.squaredNorm();
    // The negated comparison also catches a NaN norm.
    if (!(n2 > 0))
        return Eigen::Quaterniond(0, 0, 0, 0);
    Eigen::Quaterniond c = q.conjugate();
    c.coeffs() /= n2;
    return c;
}
} // namespace

Eigen::Vector3d solveGyroscopeBias(std::map<double, ImageFrame>& frames, Eigen::Vector3d* biases)
{
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    // std::next on the begin iterator of an empty map is undefined, hence the guard here and
    // before the second loop.
    if (!frames.empty()) {
        for (auto i = frames.begin(), j = std::next(frames.begin()); j != frames.end(); ++i, ++j) {
            if (!j->second.preint)
                continue;
            const IntegrationBase& P = *j->second.preint;
            const Eigen::Quaterniond qij(i->second.rotation.transpose() * j->second.rotation);
            std::cout << "visual q_ij " << qij.w() << " " << qij.vec() << std::endl;
            std::cout << "imu q_ij " << P.delta_rot.w() << " " << P.delta_rot.vec() << std::endl;
            std::cout << "-------------" << std::endl;
            const Eigen::Matrix3d tmpA = P.state_jacobian.block<3, 3>(3, 12);
            const Eigen::Vector3d tmpB = 2 * (inverseOf(P.delta_rot) * qij).vec();
            A += tmpA.transpose() * tmpA;
            b += tmpA.transpose() * tmpB;
        }
    }
    const Eigen::Vector3d correction = A.ldlt().solve(b);
    std::cout << "gyroscope bias initial calibration " << correction;
    for (int k = 0; k <= WINDOW_SIZE; ++k)
        biases[k] += correction;
    if (!frames.empty()) {
        for (auto it = std::next(frames.begin()); it != frames.end(); ++it) {
            if (it->second.preint)
                it->second.preint->reintegrate(Eigen::Vector3d::Zero(), biases[0]);
        }
    }
    return correction;
}

} // namespace velmor
