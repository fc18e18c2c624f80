// Lens-pair schemes: the two-lens direction scheme and the three-lens scheme
// that mixes direction and reprojection residuals.
#include "ve_calib/calib/calibration_fb.h"
#include "ve_calib/calib/calibration_fb_blocks.h"

#include "base/velog.h"

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <algorithm>
#include <cmath>

namespace velmor {
namespace surround360 {

namespace {

// Distance along a viewing ray, in the units of Camera::origin. At this length the camera's own
// place hardly turns the direction seen from the rig origin: an offset of 0.1 shifts it by at most
// about 1e-7 radians.
constexpr double kFar = 1000000;

// Runs the projection backwards: pixel to sensor, sensor to a ray in camera axes, then into rig
// axes. Camera::rotation maps rig to camera, so its transpose is the inverse.
Camera::Vector3 farPointOfKeypoint(const Camera& c, const Camera::Vector2& keypoint)
{
    const Camera::Vector3 ray = c.sensorToCamera(c.pixelToSensor(keypoint));
    return c.origin + kFar * (c.rotation.transpose() * ray);
}

} // namespace

// Compares the far points as seen from the rig origin and gives two angles in radians: the polar
// angle from the z axis, then the azimuth. With A at azimuth 170 degrees and B at -170, the atan2
// form yields -20 degrees, where plain subtraction would give 340.
void directionResiduals(const Camera& a, const Camera& b, const Camera::Vector2& keypointA,
    const Camera::Vector2& keypointB, double residuals[2])
{
    const Camera::Vector3 pa = farPointOfKeypoint(a, keypointA);
    const Camera::Vector3 pb = farPointOfKeypoint(b, keypointB);
    // Rounding can push z / norm slightly past 1, where acos returns NaN.
    // Match2LensDirectionFunctor would then reject the whole evaluation, hence the clamp.
    const auto polar = [](const Camera::Vector3& p) { return std::acos(std::clamp(p.z() / p.norm(), -1.0, 1.0)); };
    residuals[0] = polar(pa) - polar(pb);
    // Azimuth of A minus azimuth of B, wrapped into (-pi, pi]: smooth across
    // the y axis and across the negative x axis alike.
    residuals[1] = std::atan2(pb.x() * pa.y() - pb.y() * pa.x(), pa.x() * pb.x() + pa.y() * pb.y());
}

// Restarts from the unrefined cameras, while later passes go on from the result of the pass
// before. Keypoints and overlaps are handed over by value, so a pass works on its own copies.
bool FBCalibration::refine2Cameras_Equi()
{
    return runPasses(__FUNCTION__, true,
        [this](int pass) { return refine2Lens(refinedCameras, keypointMap, overlaps, pass, std::string()); });
}

// One pass on viewing directions alone. A direction residual needs no 3D point, so nothing is
// triangulated here and the outlier removal of prepareTraces is not run.
bool FBCalibration::refine2Lens(
    std::vector<Camera>& cams, KeypointMap keypoints, std::vector<Overlap> pairs, int pass, const std::string&)
{
    const std::vector<Trace> traces = buildMatchTraces(pairs);
    if (traces.empty())
        return true;
    detail::ParameterBlocks blocks(cams);
    const auto focalOf = [&](int i) { return FLAGS_share_focal ? detail::groupBlock(groupIndex, cams, i) : i; };
    const auto distortionOf
        = [&](int i) { return FLAGS_shared_distortion ? detail::groupBlock(groupIndex, cams, i) : i; };

    ceres::Problem problem;
    for (const Trace& t : traces) {
        // A direction residual compares exactly two keypoints, so longer traces add nothing in
        // this scheme.
        if (t.references.size() != 2)
            continue;
        const auto& r0 = t.references[0];
        const auto& r1 = t.references[1];
        const Keypoint& k0 = keypoints.at(r0.first).at(static_cast<size_t>(r0.second));
        const Keypoint& k1 = keypoints.at(r1.first).at(static_cast<size_t>(r1.second));
        const int a = cameraOfImage(r0.first, cams.size());
        const int b = cameraOfImage(r1.first, cams.size());
        // The residual has a single focal parameter, taken from the block of camera a and used for
        // both lenses. It also keeps pointers to cams[a] and cams[b], so cams must not be resized
        // before the solve is over.
        detail::addDirectionResidual(problem, cams[a], cams[b], k0.position, k1.position, blocks, a, b, focalOf(a));
    }

    const size_t n = cams.size();
    const std::vector<int> focalBlocks = detail::blockIndices(groupIndex, n, FLAGS_share_focal);
    // Pass 0 settles rotations and principal points with positions and focal lengths held. Those
    // two join from pass 1 on, unless their lock flags are set.
    if (pass == 0) {
        for (size_t i = 0; i < n; ++i)
            detail::setConstant(problem, blocks.position[i].data());
        for (int f : focalBlocks)
            detail::setConstant(problem, blocks.focal[f].data());
    } else if (FLAGS_lock_positions) {
        for (size_t i = 0; i < n; ++i)
            detail::setConstant(problem, blocks.position[i].data());
    }
    if (FLAGS_lock_focal)
        for (int f : focalBlocks)
            detail::setConstant(problem, blocks.focal[f].data());
    if (FLAGS_lock_principals)
        for (size_t i = 0; i < n; ++i)
            detail::setConstant(problem, blocks.principal[i].data());
    // Distortion is no parameter of this problem, so the solver leaves it alone. With
    // FLAGS_shared_distortion the write-back still gives a camera the coefficients of its group's
    // representative.
    return finishPass(problem, blocks, cams, focalOf, distortionOf, keypoints, traces, pass, FLAGS_fix_firstcam, true);
}

bool FBCalibration::refine2Cameras_3Lens(std::vector<int> fixed, bool keep)
{
    // keep continues from the previous call's result (when it fits the rig).
    const bool reset = !keep || refinedCameras.size() != cameras.size();
    // Capturing fixed by reference is enough because runPasses finishes before this method
    // returns. refine3Lens takes a copy and can resize it freely.
    return runPasses(__FUNCTION__, reset, [this, &fixed](int pass) {
        return refine3Lens(refinedCameras, keypointMap, overlaps, fixed, pass, std::string());
    });
}

// Mixes two residual kinds in one problem: directions for two-image traces of "equi" overlaps,
// reprojection for the other accepted traces. Blocks are held only after all residuals are in,
// since setConstant ignores a block the problem does not know yet.
bool FBCalibration::refine3Lens(std::vector<Camera>& cams, KeypointMap keypoints, std::vector<Overlap> pairs,
    std::vector<int> fixed, int pass, const std::string&)
{
    std::vector<Trace> traces = prepareTraces(cams, keypoints, pairs);
    if (traces.empty())
        return true;
    detail::ParameterBlocks blocks(cams);
    const size_t n = cams.size();
    // A short list is padded with 0, meaning not fixed, and a long one is cut to the number of
    // cameras.
    fixed.resize(n, 0);
    std::vector<bool> used(n, false);
    bool hasReprojection = false;
    const auto focalOf = [&](int i) { return FLAGS_share_focal ? detail::groupBlock(groupIndex, cams, i) : i; };
    const auto distortionOf
        = [&](int i) { return FLAGS_shared_distortion ? detail::groupBlock(groupIndex, cams, i) : i; };

    ceres::Problem problem;
    for (Trace& trace : traces) {
        if (trace.references.size() < 2)
            continue;
        const std::string& image0 = trace.references[0].first;
        const std::string& image1 = trace.references[1].first;
        // The label and enabled flag come from the member overlaps, not from the local pairs. The
        // image order must match too: an overlap stored as (B, A) is not found for a trace that
        // starts with A, B.
        const auto overlap = std::find_if(overlaps.begin(), overlaps.end(),
            [&](const Overlap& o) { return o.images[0] == image0 && o.images[1] == image1; });
        if (overlap == overlaps.end() || !overlap->enabled)
            continue;
        // A trace with three references goes to reprojection even if its first two images form an
        // "equi" overlap.
        if (trace.references.size() == 2 && overlap->label == "equi") {
            const auto& r0 = trace.references[0];
            const auto& r1 = trace.references[1];
            const Keypoint& k0 = keypoints.at(r0.first).at(static_cast<size_t>(r0.second));
            const Keypoint& k1 = keypoints.at(r1.first).at(static_cast<size_t>(r1.second));
            const int a = cameraOfImage(r0.first, n);
            const int b = cameraOfImage(r1.first, n);
            detail::addDirectionResidual(problem, cams[a], cams[b], k0.position, k1.position, blocks, a, b, focalOf(a));
            used[a] = used[b] = true;
            continue;
        }
        for (const auto& ref : trace.references) {
            const Keypoint& k = keypoints.at(ref.first).at(static_cast<size_t>(ref.second));
            const int i = cameraOfImage(ref.first, n);
            // The keypoint's index selects the trace whose position serves as the 3D point block.
            // Ceres keeps that address, so traces must not grow or be reassigned until the solve
            // is done.
            Trace& owner = traces.at(static_cast<size_t>(k.index));
            detail::addReprojectionResidual(
                problem, cams[i], k.position, blocks, i, focalOf(i), distortionOf(i), owner.position.data());
            used[i] = true;
            hasReprojection = true;
        }
    }

    for (size_t i = 0; i < n; ++i) {
        if (!used[i])
            continue;
        if (FLAGS_lock_positions || fixed[i])
            detail::setConstant(problem, blocks.position[i].data());
        if (fixed[i])
            detail::setConstant(problem, blocks.rotation[i].data());
        if (FLAGS_lock_principals || fixed[i])
            detail::setConstant(problem, blocks.principal[i].data());
    }
    // A shared focal block belongs to a whole group, so one camera's fixed entry does not hold it;
    // only the lock flag does. With separate focals either one is enough.
    if (FLAGS_share_focal) {
        if (FLAGS_lock_focal)
            for (int f : detail::blockIndices(groupIndex, n, true))
                detail::setConstant(problem, blocks.focal[f].data());
    } else {
        for (size_t i = 0; i < n; ++i)
            if (used[i] && (FLAGS_lock_focal || fixed[i]))
                detail::setConstant(problem, blocks.focal[i].data());
    }
    // Only reprojection residuals bring distortion blocks into the problem, so with directions
    // alone there is nothing to hold.
    if (FLAGS_lock_distortion && hasReprojection) {
        if (FLAGS_shared_distortion) {
            for (int d : detail::blockIndices(groupIndex, n, true))
                detail::setConstant(problem, blocks.distortion[d].data());
        } else {
            for (size_t i = 0; i < n; ++i)
                if (used[i])
                    detail::setConstant(problem, blocks.distortion[i].data());
        }
    }

    // Camera 0 is not held automatically here: the caller chooses the held cameras through fixed.
    // The last argument turns off the drawing of reprojections.
    const bool solved = finishPass(problem, blocks, cams, focalOf, distortionOf, keypoints, traces, pass, false, false);
    for (const Camera& c : cams)
        printf_output(__FILE__, "refine3Lens", __LINE__,
            "focal = %.2f, pricipal = %.2f %.2f, position = %.4f, %.4f, %.4f\n", c.focal.x(), c.principal.x(),
            c.principal.y(), c.origin.x(), c.origin.y(), c.origin.z());
    return solved;
}

} // namespace surround360
} // namespace velmor
