// Estimator::relativePoseGv: OpenGV's central relative-pose RANSAC with
// Nistér's five-point solver over bearing pairs.
#include "ve_cv_core/vio/estimator/estimator.h"

#include "base/velog.h"

#include <opengv/relative_pose/CentralRelativeAdapter.hpp>
#include <opengv/relative_pose/methods.hpp>
#include <opengv/sac/Ransac.hpp>
#include <opengv/sac_problems/relative_pose/CentralRelativePoseSacProblem.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

namespace velmor {

namespace {
// 1 − cos of about 0.0620 degrees between an observed and a reprojected bearing.
constexpr double kRansacThreshold = 5.859371566274696e-07;
constexpr int kRansacIterations = 100;
// Fewer pairs than one eight-point sample leave the consensus unchecked; the
// result is then no model, whatever sample size the library draws.
constexpr size_t kMinPairs = 8;

// The five-point solver's root bracketing throws std::length_error on some
// degenerate samples (nearly coincident bearings). Such a sample is skipped
// like any other that yields no model, instead of ending the whole consensus.
class GuardedRelativePoseProblem : public opengv::sac_problems::relative_pose::CentralRelativePoseSacProblem {
public:
    using CentralRelativePoseSacProblem::CentralRelativePoseSacProblem;

    bool computeModelCoefficients(const std::vector<int>& indices, model_t& outModel) const override
    {
        try {
            return CentralRelativePoseSacProblem::computeModelCoefficients(indices, outModel);
        } catch (const std::exception& e) {
            logD("Estimator", "relativePoseGv", __LINE__, "five-point sample skipped: %s", e.what());
            return false;
        }
    }
};

// The pairs whose second bearing, turned by R, lies within 1 − cos ≤ limit of
// the first.
std::vector<int> rotationInliers(
    const opengv::relative_pose::CentralRelativeAdapter& adapter, const opengv::rotation_t& R, double limit)
{
    std::vector<int> inliers;
    for (size_t i = 0; i < adapter.getNumberCorrespondences(); ++i) {
        if (1.0 - adapter.getBearingVector1(i).dot(R * adapter.getBearingVector2(i)) <= limit)
            inliers.push_back(static_cast<int>(i));
    }
    return inliers;
}

// The best sample's model leaves the rotation about its own translation
// direction unobserved when the frames differ by a pure rotation (the usual
// case of a hand-held 360 camera between two frames), which costs up to a
// milliradian. When a rotation alone explains nearly all (90 %) of the model's
// inliers within the RANSAC threshold it is fitted to the pairs it explains;
// otherwise the model is refined over its inliers by nonlinear least squares.
// A refinement that is not finite is dropped.
void refineOnInliers(opengv::relative_pose::CentralRelativeAdapter& adapter, const std::vector<int>& inliers,
    opengv::transformation_t& model)
{
    if (inliers.size() < kMinPairs)
        return;
    // From the sample's rotation, with a wider gate (four times the angle)
    // first, since that rotation may be a milliradian off.
    std::vector<int> explained = rotationInliers(adapter, model.block<3, 3>(0, 0), 16 * kRansacThreshold);
    opengv::rotation_t R = model.block<3, 3>(0, 0);
    for (int pass = 0; pass < 2 && explained.size() >= kMinPairs; ++pass) {
        R = opengv::relative_pose::rotationOnly(adapter, explained);
        if (!R.allFinite())
            break;
        explained = rotationInliers(adapter, R, kRansacThreshold);
    }
    if (R.allFinite() && explained.size() >= kMinPairs && explained.size() * 10 >= inliers.size() * 9) {
        model.block<3, 3>(0, 0) = opengv::relative_pose::rotationOnly(adapter, explained);
        return;
    }
    adapter.setR12(model.block<3, 3>(0, 0));
    adapter.sett12(model.col(3));
    const opengv::transformation_t refined = opengv::relative_pose::optimize_nonlinear(adapter, inliers);
    if (refined.allFinite())
        model = refined;
}

} // namespace

bool Estimator::relativePoseGv(const std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>& pairs,
    Eigen::Matrix3d& rotation, Eigen::Vector3d& translation)
{
    using Problem = GuardedRelativePoseProblem;
    opengv::bearingVectors_t first, second;
    first.reserve(pairs.size());
    second.reserve(pairs.size());
    for (const auto& p : pairs) {
        first.push_back(p.first);
        second.push_back(p.second);
    }
    opengv::relative_pose::CentralRelativeAdapter adapter(first, second);
    opengv::sac::Ransac<Problem> ransac;
    // A fixed seed: the same frames give the same bias estimate on every run
    // (the library's default seeds from the clock).
    auto problem = std::make_shared<Problem>(adapter, Problem::NISTER, false);
    ransac.sac_model_ = problem;
    ransac.threshold_ = kRansacThreshold;
    ransac.max_iterations_ = kRansacIterations;

    const auto start = std::chrono::steady_clock::now();
    bool found = false;
    if (pairs.size() >= kMinPairs) {
        found = ransac.computeModel(0) && ransac.model_coefficients_.allFinite();
    } else {
        std::cerr << "[sm::RandomSampleConsensus::computeModel] No samples could be selected!" << std::endl;
    }
    if (found)
        refineOnInliers(adapter, ransac.inliers_, ransac.model_coefficients_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!found) {
        ransac.model_coefficients_.setZero();
        ransac.model_coefficients_.block<3, 3>(0, 0).setIdentity();
        ransac.inliers_.clear();
    }

    std::cout << "the ransac threshold is: " << ransac.threshold_ << std::endl;
    std::cout << "the ransac results is: " << std::endl << ransac.model_coefficients_ << std::endl << std::endl;
    const Eigen::Vector3d column = ransac.model_coefficients_.col(3);
    std::cout << "the normalized translation is: " << std::endl << column / column.norm() << std::endl << std::endl;
    std::cout << "Ransac needed " << ransac.iterations_ << " iterations and " << seconds << " seconds" << std::endl
              << std::endl;
    std::cout << "the number of inliers is: " << ransac.inliers_.size() << std::endl << std::endl;
    std::cout << "the found inliers are: " << std::endl;
    for (int index : ransac.inliers_)
        std::cout << index << " ";
    std::cout << std::endl << std::endl;

    rotation = ransac.model_coefficients_.block<3, 3>(0, 0);
    translation = ransac.model_coefficients_.col(3);
    if (!found) {
        logW("Estimator", "relativePoseGv", __LINE__, "no relative pose from %zu bearing pairs: identity used",
            pairs.size());
    }
    return found;
}

} // namespace velmor
