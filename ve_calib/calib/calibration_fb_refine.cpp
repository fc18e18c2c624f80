// Scheme-driven refinement: parameter blocks, reprojection residuals, the
// solve step and the refined cameras as schema messages.
#include "ve_calib/calib/calibration_fb.h"
#include "ve_calib/calib/calibration_fb_blocks.h"

#include "base/velog.h"
#include "ve_cv_core/velmor.pb.h"

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

namespace velmor {
namespace surround360 {

namespace {
constexpr const char* kModule = "velmor::surround360::FBCalibration";
// Thread request and cap are atomics, so they can be set on one thread while another reads them
// for a solve.
std::atomic<int> gRequestedThreads { 16 };
std::atomic<bool> gCapThreads { true };
// Running total over all solves in the process; solveProblem adds to it and nothing resets it.
std::atomic<int64_t> gSolverIterations { 0 };
} // namespace

namespace detail {

// Copies the cameras into plain double arrays that Ceres can change in place. The vectors get
// their final size here, and resizing one while a Problem uses it would leave the Problem with
// dangling addresses.
ParameterBlocks::ParameterBlocks(const std::vector<Camera>& cams)
{
    const size_t n = cams.size();
    position.resize(n);
    rotation.resize(n);
    principal.resize(n);
    focal.resize(n);
    distortion.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Camera& c = cams[i];
        Eigen::Map<Camera::Vector3>(position[i].data()) = c.origin;
        // Three rotation values stand in for the nine of the matrix; cameraFromParameters turns
        // them back into a camera.
        Eigen::Map<Camera::Vector3>(rotation[i].data()) = c.getRotation();
        Eigen::Map<Camera::Vector2>(principal[i].data()) = c.principal;
        focal[i][0] = c.getScalarFocal();
        Eigen::Map<Eigen::Vector4d>(distortion[i].data()) = c.distortion;
    }
}

// Reads focal and distortion through the index functions because only the representative's block
// took part in the solve. If cameras 0, 1 and 2 share representative 0, all three receive
// focal[0], and blocks 1 and 2 are ignored.
void ParameterBlocks::writeBack(std::vector<Camera>& cams, const std::function<int(int)>& focalOf,
    const std::function<int(int)>& distortionOf) const
{
    for (size_t i = 0; i < cams.size(); ++i) {
        // Both indices are looked up before cams[i] is replaced, since the lookup may read that
        // camera's group.
        const size_t f = static_cast<size_t>(focalOf(static_cast<int>(i)));
        const size_t d = static_cast<size_t>(distortionOf(static_cast<int>(i)));
        cams[i] = cameraFromParameters(cams[i], Eigen::Map<const Camera::Vector3>(position[i].data()),
            Eigen::Map<const Camera::Vector3>(rotation[i].data()),
            Eigen::Map<const Camera::Vector2>(principal[i].data()), focal.at(f)[0],
            Eigen::Map<const Eigen::Vector4d>(distortion.at(d).data()));
    }
}

// Rebuilds a trial camera for each evaluation, with the stored camera as the base for what the
// blocks do not cover. Returning false on a NaN or infinite pixel tells Ceres that the evaluation
// failed, so the value never enters the cost.
bool ReprojectionFunctor::operator()(const double* position, const double* rotation, const double* principal,
    const double* focal, const double* distortion, const double* point, double* residuals) const
{
    const Camera c = cameraFromParameters(*camera, Eigen::Map<const Camera::Vector3>(position),
        Eigen::Map<const Camera::Vector3>(rotation), Eigen::Map<const Camera::Vector2>(principal), focal[0],
        Eigen::Map<const Eigen::Vector4d>(distortion));
    const Camera::Vector2 pixel = c.rigToPixel(Eigen::Map<const Camera::Vector3>(point));
    residuals[0] = pixel.x() - observed.x();
    residuals[1] = pixel.y() - observed.y();
    return std::isfinite(residuals[0]) && std::isfinite(residuals[1]);
}

// Builds both trial cameras with the same focal length and takes distortion from the stored
// cameras, so the solver cannot alter it here.
bool Match2LensDirectionFunctor::operator()(const double* principalA, const double* principalB, const double* positionA,
    const double* positionB, const double* rotationA, const double* rotationB, const double* focal,
    double* residuals) const
{
    const Camera a = cameraFromParameters(*cameraA, Eigen::Map<const Camera::Vector3>(positionA),
        Eigen::Map<const Camera::Vector3>(rotationA), Eigen::Map<const Camera::Vector2>(principalA), focal[0],
        cameraA->distortion);
    const Camera b = cameraFromParameters(*cameraB, Eigen::Map<const Camera::Vector3>(positionB),
        Eigen::Map<const Camera::Vector3>(rotationB), Eigen::Map<const Camera::Vector2>(principalB), focal[0],
        cameraB->distortion);
    directionResiduals(a, b, keypointA, keypointB, residuals);
    return std::isfinite(residuals[0]) && std::isfinite(residuals[1]);
}

void addReprojectionResidual(ceres::Problem& problem, const Camera& camera, const Camera::Vector2& observed,
    ParameterBlocks& b, int i, int f, int d, double* point)
{
    // The numbers are 2 residuals, then the block sizes: position 3, rotation 3, principal 2,
    // focal 1, distortion 4, point 3. They must keep the order of the functor's arguments and of
    // the AddResidualBlock call. The problem takes ownership of cost and loss, and the cost owns
    // the functor, but the camera is only borrowed and must outlive the problem.
    auto* cost = new ceres::NumericDiffCostFunction<ReprojectionFunctor, ceres::CENTRAL, 2, 3, 3, 2, 1, 4, 3>(
        new ReprojectionFunctor { &camera, observed });
    // Huber leaves errors up to 1 pixel squared and lets larger ones grow linearly. An error of 3
    // pixels counts as 2 * 3 - 1 = 5 instead of 9, so a bad match pulls less. A null loss means
    // plain least squares.
    ceres::LossFunction* loss = FLAGS_robust ? new ceres::HuberLoss(1.0) : nullptr;
    problem.AddResidualBlock(cost, loss, b.position[i].data(), b.rotation[i].data(), b.principal[i].data(),
        b.focal[f].data(), b.distortion[d].data(), point);
}

void addDirectionResidual(ceres::Problem& problem, const Camera& a, const Camera& bcam, const Camera::Vector2& ka,
    const Camera::Vector2& kb, ParameterBlocks& b, int ia, int ib, int f)
{
    // Block sizes run in pairs for cameras A and B: principal 2 and 2, position 3 and 3, rotation
    // 3 and 3, then one focal. ia and ib must differ, because Ceres does not accept the same block
    // twice in one residual.
    auto* cost = new ceres::NumericDiffCostFunction<Match2LensDirectionFunctor, ceres::CENTRAL, 2, 2, 2, 3, 3, 3, 3, 1>(
        new Match2LensDirectionFunctor { &a, &bcam, ka, kb });
    // These residuals are radians, so the threshold of 1.0 lies at about 57 degrees and smaller
    // errors stay purely quadratic.
    ceres::LossFunction* loss = FLAGS_robust ? new ceres::HuberLoss(1.0) : nullptr;
    problem.AddResidualBlock(cost, loss, b.principal[ia].data(), b.principal[ib].data(), b.position[ia].data(),
        b.position[ib].data(), b.rotation[ia].data(), b.rotation[ib].data(), b.focal[f].data());
}

void setBounds(ceres::Problem& problem, double* block, int k, double lowFactor, double highFactor)
{
    // For a value of -10 with factors 0.998 and 1.002 the products are -9.98 and -10.02, so they
    // are sorted before use as bounds.
    const double a = block[k] * lowFactor, b = block[k] * highFactor;
    const double lo = std::min(a, b), hi = std::max(a, b);
    // Written as a negation so that NaN, which fails every comparison, also leaves the block
    // unbounded.
    if (!(lo < hi))
        return; // a value of 0 has no relative range
    problem.SetParameterLowerBound(block, k, lo);
    problem.SetParameterUpperBound(block, k, hi);
}

// Ceres aborts when asked to hold a block it has never seen. The check lets callers loop over all
// cameras, including those without a residual.
void setConstant(ceres::Problem& problem, double* block)
{
    if (problem.HasParameterBlock(block))
        problem.SetParameterBlockConstant(block);
}

int groupBlock(const std::unordered_map<std::string, int>& groupIndex, const std::vector<Camera>& cams, int i)
{
    const auto it = groupIndex.find(cams[i].group);
    // An unknown group, or an index that fits no camera, falls back to the camera's own block, so
    // the result is a valid index whenever i is.
    if (it == groupIndex.end() || it->second < 0 || it->second >= static_cast<int>(cams.size()))
        return i;
    return it->second;
}

// The group order follows the unordered_map and is not defined. Two groups with the same index
// yield it twice, which does no harm as holding or bounding a block again before the solve changes
// nothing.
std::vector<int> blockIndices(const std::unordered_map<std::string, int>& groupIndex, size_t count, bool perGroup)
{
    std::vector<int> out;
    if (perGroup) {
        for (const auto& g : groupIndex)
            if (g.second >= 0 && g.second < static_cast<int>(count))
                out.push_back(g.second);
    } else {
        for (size_t i = 0; i < count; ++i)
            out.push_back(static_cast<int>(i));
    }
    return out;
}

} // namespace detail

using detail::blockIndices;
using detail::groupBlock;
using detail::ParameterBlocks;
using detail::setBounds;

// A request of 16 on a machine with 8 hardware threads gives 8, or 16 with the cap off. Requests
// below 1 become 1, and so does the result when the hardware count is unknown and reported as 0.
int calibrationSolverThreads()
{
    const int requested = std::max(1, gRequestedThreads.load());
    if (!gCapThreads)
        return requested;
    const unsigned hw = std::thread::hardware_concurrency();
    return std::min(requested, hw == 0 ? 1 : static_cast<int>(hw));
}

// Takes effect from the next solve, because fillSolverOptions asks for the thread count anew for
// each one.
void setCalibrationSolverThreads(int requested, bool capToHardware)
{
    gRequestedThreads = requested;
    gCapThreads = capToHardware;
}

int64_t calibrationSolverIterations()
{
    return gSolverIterations.load();
}

void detail::fillSolverOptions(ceres::Solver::Options& options)
{
    options.max_num_iterations = 200;
    options.num_threads = calibrationSolverThreads();
    options.use_inner_iterations = true;
    options.minimizer_progress_to_stdout = false;
    // "JACOBI" picks the direct dense Schur solver; any other value of the flag, misspelt ones
    // included, picks the iterative one.
    if (FLAGS_solver == "JACOBI") {
        options.linear_solver_type = ceres::DENSE_SCHUR;
        options.preconditioner_type = ceres::JACOBI;
    } else {
        options.linear_solver_type = ceres::ITERATIVE_SCHUR;
        options.preconditioner_type = ceres::SCHUR_JACOBI;
    }
}

// Runs Ceres on the blocks in place and reports whether the result can be used. A problem without
// residuals counts as success, so a pass that found nothing to do does not stop the calibration.
bool solveProblem(ceres::Problem& problem)
{
    if (problem.NumResidualBlocks() == 0)
        return true;
    ceres::Solver::Options options;
    detail::fillSolverOptions(options);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    // The list includes the starting evaluation as iteration 0, so a solve adds one more than the
    // number of steps it tried.
    gSolverIterations += static_cast<int64_t>(summary.iterations.size());
    LOG(INFO) << summary.BriefReport();
    // Reaching the iteration limit is no failure: Ceres calls that no convergence and still deems
    // the solution usable.
    const bool failed = summary.termination_type == ceres::FAILURE || summary.termination_type == ceres::USER_FAILURE
        || !summary.IsSolutionUsable();
    if (failed) {
        logE(kModule, __FUNCTION__, __LINE__, "bundle adjustment solve failed: %s", summary.message.c_str());
        return false;
    }
    return true;
}

// Chooses the list of steps that refine works through, one per pass, and returns its length. None
// of the steps defined here frees position or distortion, so refine holds both throughout under
// these schemes.
int FBCalibration::setupCalibScheme_SfM(int mode, int iteration)
{
    const size_t n = cameras.size();
    // Starts as an identity matrix: a camera is marked only against itself.
    cameraMasks.assign(n, std::vector<int>(n, 0));
    for (size_t i = 0; i < n; ++i)
        cameraMasks[i][i] = 1;

    // focal, principal, position, rotation, distortion, focalShared
    constexpr CalibSchemeStep FR_SF { 1, 0, 0, 1, 0, 1 };
    constexpr CalibSchemeStep FPR_SF { 1, 1, 0, 1, 0, 1 };
    constexpr CalibSchemeStep PR_SF { 0, 1, 0, 1, 0, 1 };
    constexpr CalibSchemeStep FR { 1, 0, 0, 1, 0, 0 };
    constexpr CalibSchemeStep FPR { 1, 1, 0, 1, 0, 0 };
    constexpr CalibSchemeStep R { 0, 0, 0, 1, 0, 0 };
    constexpr CalibSchemeStep F { 1, 0, 0, 0, 0, 0 };
    constexpr CalibSchemeStep P { 0, 1, 0, 0, 0, 0 };
    // Mode 3 depends on the iteration: 0 runs the two shared-focal steps, later ones the six
    // single-parameter steps of mode 2. Modes not listed get the six-step default at the end.
    if (mode == 1)
        calibScheme = { FR_SF, FR_SF, FR, FR, FPR, FPR };
    else if (mode == 2 || (mode == 3 && iteration != 0))
        calibScheme = { R, F, P, R, F, P };
    else if (mode == 3)
        calibScheme = { FR_SF, FPR_SF };
    else if (mode == 4)
        calibScheme = { FR_SF, PR_SF, R, F, P, R, F, P };
    else
        calibScheme = { FR_SF, FPR_SF, FR, FPR, P, FPR };
    schemeCount = static_cast<int>(calibScheme.size());
    return schemeCount;
}

// Common frame of the refinement schemes: take the run lock, reset if asked, then run the passes
// in order until one fails. Exceptions from a pass, such as the out_of_range of cameraOfImage, are
// logged and become false, so they do not reach the caller.
bool FBCalibration::runPasses(const char* who, bool resetRefined, const std::function<bool(int)>& runPass)
{
    // Held until the method returns. If the lock is not obtained, nothing has been changed yet.
    CalibrationRunLock lock(who);
    if (!lock.owns())
        return false;
    try {
        // Makes camera 0 the representative of group "0", replacing an earlier entry for that
        // group.
        groupIndex["0"] = 0;
        // The passes write into refinedCameras, so cameras stays the untouched reference that
        // rmseReport compares with. After a failed pass, the results of earlier ones remain there.
        if (resetRefined)
            refinedCameras = cameras;
        for (int64_t pass = 0; pass < FLAGS_pass_count; ++pass) {
            if (!runPass(static_cast<int>(pass))) {
                logE(kModule, who, __LINE__, "pass %lld failed; calibration stopped", static_cast<long long>(pass));
                return false;
            }
        }
    } catch (const std::exception& e) {
        logE(kModule, who, __LINE__, "calibration stopped: %s", e.what());
        return false;
    }
    return true;
}

// Last part of a pass. Call it after all residuals are added, since holding camera 0 has no effect
// on blocks the problem does not contain.
bool FBCalibration::finishPass(ceres::Problem& problem, detail::ParameterBlocks& blocks, std::vector<Camera>& cams,
    const std::function<int(int)>& focalOf, const std::function<int(int)>& distortionOf, const KeypointMap& keypoints,
    const std::vector<Trace>& traces, int pass, bool holdFirstCamera, bool drawReprojections)
{
    // Moving or turning the whole rig together with its points leaves the reprojection errors
    // unchanged. Holding camera 0 takes away that freedom.
    if (holdFirstCamera && !cams.empty()) {
        detail::setConstant(problem, blocks.position[0].data());
        detail::setConstant(problem, blocks.rotation[0].data());
    }
    const bool solved = solveProblem(problem);
    // Runs whatever the solve returned, and even for an empty problem, so shared focal and
    // distortion values are spread over their groups in either case.
    blocks.writeBack(cams, focalOf, distortionOf);
    // Drawn on the last pass only, with the cameras just written back.
    if (drawReprojections && FLAGS_debug_error_scale != 0 && pass == FLAGS_pass_count - 1)
        showReprojections(cams, keypoints, traces, FLAGS_debug_error_scale);
    return solved;
}

// Needs a scheme beforehand, for example from setupCalibScheme_SfM: without a step for a pass,
// refine returns true without solving. The printed report measures the distance from the starting
// cameras, not the pixel error.
bool FBCalibration::refineCameras_SfM()
{
    return runPasses(__FUNCTION__, true, [this](int pass) {
        const bool ok = refine(refinedCameras, keypointMap, overlaps, pass, std::string());
        std::cout << "pass " << pass << ": " << rmseReport() << std::endl;
        return ok;
    });
}

// Filters twice, because the first triangulation still contains the bad matches. The second round
// judges the rest by points computed without those removed. Newly assembled traces need
// triangulating again, and the last triangulation gives the solver its starting points.
std::vector<Trace> FBCalibration::prepareTraces(
    std::vector<Camera>& cams, KeypointMap& keypoints, std::vector<Overlap>& pairs)
{
    std::vector<Trace> traces = buildMatchTraces(pairs);
    triangulateTraces(traces, keypoints, cams);
    removeOutliers(pairs, keypoints, traces, cams, FLAGS_outlier_factor);
    traces = assembleTraces(keypoints, pairs);
    triangulateTraces(traces, keypoints, cams);
    removeOutliers(pairs, keypoints, traces, cams, FLAGS_outlier_factor);
    traces = assembleTraces(keypoints, pairs);
    triangulateTraces(traces, keypoints, cams);
    return traces;
}

// Turns an image name into an index that is valid for cams, or throws. Index 4 with 4 cameras is
// already refused.
int FBCalibration::cameraOfImage(const std::string& image, size_t cameraCount)
{
    const int i = getCameraIndex(image);
    if (i < 0 || i >= static_cast<int>(cameraCount))
        throw std::out_of_range(
            "image " + image + " names camera " + std::to_string(i) + " of " + std::to_string(cameraCount));
    return i;
}

// Runs one step of the scheme, with pass as the index into calibScheme. Keypoints and pairs are
// copies, so the filtering in prepareTraces starts from the full set again in the next pass.
bool FBCalibration::refine(std::vector<Camera>& cams, KeypointMap keypoints, std::vector<Overlap> pairs, int pass,
    const std::string& debugFolder)
{
    std::vector<Trace> traces = prepareTraces(cams, keypoints, pairs);
    showMatches(cams, keypoints, pairs, traces, debugFolder, pass);

    ParameterBlocks blocks(cams);
    // Passes beyond the scheme succeed without solving: with 6 steps and a pass count of 10,
    // passes 6 to 9 change nothing.
    if (traces.empty() || pass < 0 || pass >= schemeCount || pass >= static_cast<int>(calibScheme.size()))
        return true;
    const CalibSchemeStep& step = calibScheme[static_cast<size_t>(pass)];
    // Both the flag and the step must ask for it. The same choice drives focalOf and focalBlocks
    // below, so the blocks being held or bounded match those in the residuals.
    const bool sharedFocal = FLAGS_share_focal && step.focalShared == 1;
    const auto focalOf = [&](int i) { return sharedFocal ? groupBlock(groupIndex, cams, i) : i; };
    const auto distortionOf = [&](int i) { return FLAGS_shared_distortion ? groupBlock(groupIndex, cams, i) : i; };

    ceres::Problem problem;
    for (Trace& trace : traces) {
        for (const auto& ref : trace.references) {
            const Keypoint& k = keypoints.at(ref.first).at(static_cast<size_t>(ref.second));
            const int i = cameraOfImage(ref.first, cams.size());
            // All observations of a trace refer to one position, which ties the cameras together.
            // Ceres writes to it directly, so traces must stay as it is until the solve ends.
            Trace& owner = traces.at(static_cast<size_t>(k.index));
            detail::addReprojectionResidual(
                problem, cams[i], k.position, blocks, i, focalOf(i), distortionOf(i), owner.position.data());
        }
    }

    std::string freed = "calib: ";
    if (step.focal)
        freed += sharedFocal ? "focal(shared) " : "focal ";
    if (step.principal)
        freed += "principal ";
    if (step.position)
        freed += "position ";
    if (step.rotation)
        freed += "rotation ";
    if (step.distortion)
        freed += "distortion ";
    LOG(INFO) << freed;

    const size_t n = cams.size();
    const std::vector<int> focalBlocks = blockIndices(groupIndex, n, sharedFocal);
    if (!step.focal || FLAGS_lock_focal)
        for (int f : focalBlocks)
            detail::setConstant(problem, blocks.focal[f].data());
    // Allows 0.3 percent either way, so 1000 may move between 997 and 1003. The range is relative
    // to the start of this pass, and a second pass could reach about 1006.
    if (FLAGS_constrain_focal)
        for (int f : focalBlocks)
            if (problem.HasParameterBlock(blocks.focal[f].data()))
                setBounds(problem, blocks.focal[f].data(), 0, 0.997, 1.003);
    if (!step.principal)
        for (size_t i = 0; i < n; ++i)
            detail::setConstant(problem, blocks.principal[i].data());
    // Works per coordinate with 0.2 percent: a value of 500 stays between 499 and 501.
    if (FLAGS_constrain_principals)
        for (size_t i = 0; i < n; ++i)
            if (problem.HasParameterBlock(blocks.principal[i].data()))
                for (int k = 0; k < 2; ++k)
                    setBounds(problem, blocks.principal[i].data(), k, 0.998, 1.002);
    // Even when positions are free, the first two stay held. Scaling all positions and points
    // together does not change a pixel, so one fixed camera pins the origin and the second fixes
    // the scale. The minimum covers rigs with a single camera.
    const size_t heldPositions = step.position ? std::min<size_t>(2, n) : n;
    for (size_t i = 0; i < heldPositions; ++i)
        detail::setConstant(problem, blocks.position[i].data());
    if (!step.rotation)
        for (size_t i = 0; i < n; ++i)
            detail::setConstant(problem, blocks.rotation[i].data());
    if (!step.distortion)
        for (int d : blockIndices(groupIndex, n, FLAGS_shared_distortion))
            detail::setConstant(problem, blocks.distortion[d].data());
    return finishPass(problem, blocks, cams, focalOf, distortionOf, keypoints, traces, pass, FLAGS_fix_firstcam, true);
}

// Converts refinedCameras into messages in camera order, replacing what out held before. getFov
// counts from the axis, so pi / 2 is sent as 180 degrees.
void FBCalibration::getRefinedCameras(std::vector<CameraParameter>& out) const
{
    out.clear();
    const size_t n = refinedCameras.size();
    for (size_t i = 0; i < n; ++i) {
        const Camera& c = refinedCameras[i];
        int fi = static_cast<int>(i);
        // Takes the focal length of the group's representative, so a group reports one common
        // value.
        if (FLAGS_share_focal)
            fi = groupBlock(groupIndex, refinedCameras, fi);
        const double focal = refinedCameras[static_cast<size_t>(fi)].getScalarFocal();
        CameraParameter m;
        m.set_width(static_cast<int32_t>(c.resolution.x()));
        m.set_height(static_cast<int32_t>(c.resolution.y()));
        m.set_focal(static_cast<float>(focal));
        // The message carries the full field of view in degrees, 0 for none.
        m.set_fov(c.isDefaultFov() ? 0.f : static_cast<float>(2 * c.getFov() / M_PI * 180.0));
        m.add_principal(static_cast<float>(c.principal.x()));
        m.add_principal(static_cast<float>(c.principal.y()));
        m.set_lens_type(CameraParameter::FTHETA);
        m.set_distortion_type(CameraParameter::THETA_DISTORTION);
        for (int k = 0; k < 4; ++k)
            m.add_distortion(static_cast<float>(c.distortion[k]));
        // Negates the second and third rows, which flips the camera's y and z axes for the
        // message. The loop below stores the result row by row.
        const Camera::Matrix3 R = Eigen::Vector3d(1, -1, -1).asDiagonal() * c.rotation;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                m.add_rotation(static_cast<float>(R(r, k)));
        // Uses the flipped R, so that R * x + t takes a rig point to camera axes and the camera's
        // origin lands on zero.
        const Camera::Vector3 t = -R * c.origin;
        for (int k = 0; k < 3; ++k)
            m.add_translation(static_cast<float>(t[k]));
        out.push_back(std::move(m));
        printf_output(__FILE__, "getRefinedCameras", __LINE__, "  focal = %.2f, principal = [%.2f, %.2f]", focal,
            c.principal.x(), c.principal.y());
        printf_output(__FILE__, "getRefinedCameras", __LINE__, ", position = [%.2f, %.2f, %.2f]\n", c.origin.x(),
            c.origin.y(), c.origin.z());
    }
}

// Measures how far refinement has moved the cameras from their starting values. Cameras are
// compared by index, up to the shorter of the two lists.
std::string FBCalibration::rmseReport() const
{
    const size_t n = std::min(cameras.size(), refinedCameras.size());
    const double N = static_cast<double>(n);
    double pos = 0, rot = 0, principal = 0, distortion = 0, focal = 0;
    for (size_t i = 0; i < n; ++i) {
        const Camera& r = refinedCameras[i];
        const Camera& c = cameras[i];
        pos += (r.origin - c.origin).squaredNorm();
        // Adds up the squared differences of all nine matrix entries. The report divides by 3 * N,
        // which makes it a mean over matrix rows.
        rot += (r.rotation - c.rotation).squaredNorm();
        principal += (r.principal - c.principal).squaredNorm();
        distortion += (r.distortion - c.distortion).squaredNorm();
        focal += (r.focal - c.focal).squaredNorm();
    }
    double angleSum = 0;
    int angleCount = 0;
    // Visits each pair of cameras once and compares the angle between their matching axes before
    // and after. Three cameras give 3 pairs with 3 axes, so at most 9 samples. Turning the whole
    // rig does not change these angles.
    for (size_t k = 0; k < n; ++k) {
        for (size_t l = 0; l < k; ++l) {
            for (int row = 0; row < 3; ++row) {
                const auto angle = [row](const Camera& a, const Camera& b) {
                    return std::acos(std::clamp(a.rotation.row(row).dot(b.rotation.row(row)), -1.0, 1.0));
                };
                const double a0 = angle(cameras[k], cameras[l]);
                // Only axes that started within 1 radian, about 57 degrees, of each other count.
                // Testing the starting angle keeps the set of samples the same from pass to pass.
                if (a0 <= 1.0) {
                    const double a1 = angle(refinedCameras[k], refinedCameras[l]);
                    angleSum += (a1 - a0) * (a1 - a0);
                    ++angleCount;
                }
            }
        }
    }
    std::ostringstream s;
    s << "RMSEs: "
      << "Pos " << std::sqrt(pos / N) << " "
      << "Rot " << std::sqrt(rot / (3 * N)) << " "
      << "Principal " << std::sqrt(principal / N) << " "
      << "Distortion " << std::sqrt(distortion / N) << " "
      << "Focal " << std::sqrt(focal / N) << " "
      << "Angle " << std::sqrt(angleSum / angleCount) << " ";
    return s.str();
}

} // namespace surround360
} // namespace velmor
