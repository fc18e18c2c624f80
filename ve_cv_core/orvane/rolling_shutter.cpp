// Rolling-shutter meshes of an item's lenses, the per-row rotations of the
// frame being rendered, and the combined meshes of two lenses.
#include "ve_cv_core/orvane/imu_processor.h"

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

#include <cmath>

namespace velmor {

namespace {
constexpr const char* kModule = "IMUProcessor";
// Upper limit for rs_rows, which prepareRollingShutterMesh passes twice to the vertex table of
// each lens.
constexpr int32_t kMaxRsRows = 4096;

// Works only on a list of exactly three lens meshes and otherwise returns an empty mesh. `first`
// and `second` must be below 3, as they index the list unchecked; a lens without a flip entry
// counts as not flipped.
RsCombinedMesh combined(ImuInfo& imu, size_t first, size_t second)
{
    RsCombinedMesh out;
    if (imu.rs_meshes.size() != 3) {
        return out;
    }
    auto flip = [&imu](size_t i) { return i < imu.lens_flip_flags.size() && imu.lens_flip_flags[i]; };
    const RsLensMesh& a = imu.rs_meshes[first];
    const RsLensMesh& b = imu.rs_meshes[second];
    makeCombinedMesh(
        a.plane_vertices, a.indices, flip(first), b.plane_vertices, b.indices, flip(second), out.vertices, out.indices);
    return out;
}
} // namespace

// Builds the meshes of each lens and must succeed before solveRollingShutterAt will do anything.
// The ready flag is cleared first, so each early return also blocks solving with meshes from an
// earlier call.
bool prepareRollingShutterMesh(OrvaneMetadata& metadata, ImuInfo& imu)
{
    metadata.rollingShutterReady = false;
    const int32_t c = metadata.rig.num_cams;
    if (!metadata.hasImu || c <= 0) {
        return false;
    }
    if (metadata.rig.cams.size() < static_cast<size_t>(c) || imu.rs_rows < 2 || imu.rs_rows > kMaxRsRows) {
        logE(kModule, __FUNCTION__, __LINE__, "rig of %d cameras lists %zu; %d rows", c, metadata.rig.cams.size(),
            imu.rs_rows);
        return false;
    }
    imu.camera_type = metadata.type;
    imu.rs_meshes.resize(static_cast<size_t>(c));
    imu.lens_projectors.resize(static_cast<size_t>(c));
    // Resets the flip flags, so flips have to be set after this call and before the lens meshes
    // are combined.
    imu.lens_flip_flags.assign(static_cast<size_t>(c), false);
    for (size_t i = 0; i < static_cast<size_t>(c); ++i) {
        RsLensMesh& mesh = imu.rs_meshes.write()[i];
        makeCameraVertexTable(metadata.rig.cams[i], imu.lens_projectors[i], imu.rs_rows, imu.rs_rows,
            mesh.camera_vertices, mesh.indices, mesh.valid);
        // Derived from the camera vertices, so it has to follow the call that fills them.
        makePlanVertexTable(mesh.camera_vertices, mesh.plane_vertices);
    }
    metadata.rollingShutterReady = true;
    return true;
}

// Row rotations listed in the metadata take precedence; without them they are interpolated from
// the orientations. `solved` is cleared only after the checks pass, so on false it still holds its
// earlier content and must not be taken for this frame.
bool solveRollingShutterAt(const OrvaneMetadata& metadata, const ImuInfo& imu, int frame,
    std::vector<Eigen::Matrix3f>& solved, int& hint)
{
    // The unsigned cast turns a negative frame into a huge number: -1 becomes 4294967295 and fails
    // the same range test.
    if (!metadata.rollingShutterReady || static_cast<unsigned>(frame) >= imu.frame_times.size()) {
        return false;
    }
    if (imu.rs_rows <= 0) {
        logE(kModule, __FUNCTION__, __LINE__, "%d rolling-shutter rows", imu.rs_rows);
        return false;
    }
    const auto rows = static_cast<size_t>(imu.rs_rows);
    const auto f = static_cast<size_t>(frame);
    if (metadata.rollingShutterOrientations.empty()) {
        if (imu.imu_orientations.empty()) {
            logE(kModule, __FUNCTION__, __LINE__, "no orientations to solve frame %d", frame);
            return false;
        }
        // The offset moves the frame time onto the clock of imuTimes, and the rows spread half a
        // readout to each side. With t = 2.0 and a readout of 0.02, they run from 1.99 to 2.01.
        const double t = imu.frame_times[f] + metadata.timeOffset;
        const double ts = metadata.readoutTime;
        if (!std::isfinite(t) || !std::isfinite(ts)) {
            logE(kModule, __FUNCTION__, __LINE__, "frame %d: time %f, readout %f", frame, t, ts);
            return false;
        }
        const std::vector<double> rowTimes = line_space(t - ts / 2, t + ts / 2, static_cast<double>(rows));
        const Eigen::Matrix3d centreT = interpQuternion(metadata.imuTimes, imu.imu_orientations, t, hint)
                                            .toRotationMatrix()
                                            .transpose();
        solved.clear();
        for (double rowTime : rowTimes) {
            // The comparison is exact on purpose: a row time that only comes close to t is
            // interpolated like the others.
            if (rowTime == t) {
                solved.push_back(Eigen::Matrix3f::Identity()); // the centre row, exactly
                continue;
            }
            const Eigen::Quaterniond q
                = interpQuternion(metadata.imuTimes, imu.imu_orientations, rowTime, hint);
            // Multiplying by the transposed centre rotation makes each row relative to the frame
            // centre, so a camera at rest gives identity for every row.
            solved.push_back((centreT * q.toRotationMatrix()).cast<float>());
        }
        return true;
    }
    // Needs a list for each frame and at least `rows` entries in this frame's list; extra entries
    // are ignored.
    if (metadata.rollingShutterOrientations.size() < imu.frame_times.size()
        || metadata.rollingShutterOrientations[f].size() < rows) {
        logE(kModule, __FUNCTION__, __LINE__, "camera row rotations of frame %d: %zu lists, %zu rows, %zu needed",
            frame, metadata.rollingShutterOrientations.size(),
            f < metadata.rollingShutterOrientations.size() ? metadata.rollingShutterOrientations[f].size() : size_t(0),
            rows);
        return false;
    }
    solved.clear();
    const std::vector<Eigen::Quaterniond>& list = metadata.rollingShutterOrientations[f];
    for (size_t r = 0; r < rows; ++r) {
        // Listed rotations are used as they stand: neither time offset, readout time nor the
        // centre row enters, and `hint` is unchanged.
        solved.push_back(list[r].toRotationMatrix().cast<float>());
    }
    return true;
}

// Stores the result in `imu` itself. This works although `imu` is also the constant input, because
// the solver reads neither rs_rotations nor rs_search_index through it.
bool solveRollingShutterAt(OrvaneMetadata& metadata, ImuInfo& imu, int frame)
{
    return solveRollingShutterAt(metadata, imu, frame, imu.rs_rotations, imu.rs_search_index);
}

RsCombinedMesh makeRsMeshCombined360(ImuInfo& imu)
{
    // Lenses 1 and 0 of a three-lens list, as the 360 layout has always merged them.
    return combined(imu, 1, 0);
}

// Lens 1 comes first here as in the 360 merge, paired with lens 2 instead of lens 0; a rig with
// two lenses gets an empty mesh.
RsCombinedMesh makeRsMeshCombined180(ImuInfo& imu)
{
    return combined(imu, 1, 2);
}

} // namespace velmor
