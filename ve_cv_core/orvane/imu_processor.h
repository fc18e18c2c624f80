#pragma once
// The per-video IMU processor: turns the gyroscope and accelerometer samples of
// one item into per-frame rotations (full stabilisation, anti-shake with and
// without levelling), the rolling-shutter meshes and per-row rotations, the
// levelling of a still, and a cache file of the results.
//
// Every function takes the item's camera metadata and its IMU results record
// by reference and fills the record in place. Quaternions in the records are
// (x, y, z, w) in Eigen's order; the orientation reference frame has its y axis
// pointing down; times are seconds on the IMU clock.
//
// The functions run on the caller's thread. The two records must not be used
// by another thread during a call; only the stop flag crosses threads.
#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

struct OrvaneMetadata;
struct ImuInfo;

// Process-wide stop flag of the IMU runs: set by stopImuProcess, polled by every
// loop of processImuData and updateImuData, which clear it and return false.
// It is one flag for the whole process, so a stop reaches every run in
// progress (the first loop that sees it clears it).
extern std::atomic<bool> global_stopImuProcess;
void stopImuProcess();
// True, with the flag cleared, when a stop was asked for (the loops' poll).
bool takeImuStopRequest();

// Clears the stop flag, runs processImuData and, when it succeeds, returns the
// result of prepareRollingShutterMesh.
bool prepareImuAndRollingShutter(OrvaneMetadata& metadata, ImuInfo& imu);

// Frame times and exposures, then either the metadata's stored per-frame
// rotations or the offline fusion and smoothing of the IMU samples into
// stab_rotations, anti_shake_rotations and anti_shake_nog_rotations (and the
// debiased series when the metadata carries a visual bias estimate). False
// for metadata that is not IMU-ready, for a still (which gets its
// gravity_rotation), for unusable samples (fewer than two, non-finite values,
// times not increasing, lists of different lengths) and when stopped; the
// unusable cases are logged and write nothing.
bool processImuData(OrvaneMetadata& metadata, ImuInfo& imu);

// The rotation that levels a still: its first accelerometer sample turned onto
// (0, -1, 0). The identity, logged, without a usable sample.
void calcGravityForImage(OrvaneMetadata& metadata, ImuInfo& imu);

// After a visual gyroscope-bias estimate: subtracts the mean estimate from the
// metadata's gyroscope samples (they stay corrected; correct each set of
// samples once), fuses again and fills the three debiased series. The main
// series and imu_orientations stay. False when stopped or for unusable
// samples (logged; nothing written, samples untouched).
bool updateImuData(OrvaneMetadata& metadata, ImuInfo& imu);

// One grid mesh and lens projector per rig camera (rs_rows x rs_rows), all
// flip flags false; sets the metadata's rollingShutterReady. False, with the
// flag cleared and the record untouched, without IMU data or rig cameras.
bool prepareRollingShutterMesh(OrvaneMetadata& metadata, ImuInfo& imu);

// rs_rows row rotations of one frame into rs_rotations: R(centre)^T R(row) from
// the fused orientations at rows spread over the readout time around the
// frame's IMU time, or the camera's own row rotations when the metadata has
// them. False (rs_rotations kept) when the meshes are not ready, the frame is
// out of range or the camera's row lists are too short.
bool solveRollingShutterAt(OrvaneMetadata& metadata, ImuInfo& imu, int frame);
// The same into `rows` and the search hint `hint`, reading the record only:
// for a record shared with other threads, whose readers copy it meanwhile.
bool solveRollingShutterAt(const OrvaneMetadata& metadata, const ImuInfo& imu, int frame,
    std::vector<Eigen::Matrix3f>& rows, int& hint);

// frame_times and frame_exposures alone, as processImuData computes them.
// False (logged, nothing written) for an unusable frame count.
bool prepareFrameTime(OrvaneMetadata& metadata, ImuInfo& imu);

// Two lens meshes merged side by side. Both need exactly three rig meshes:
// the 360 form merges meshes 1 and 0, the 180 form meshes 1 and 2, each with
// its lens flip flag; otherwise the result is empty.
struct RsCombinedMesh {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};
RsCombinedMesh makeRsMeshCombined360(ImuInfo& imu);
RsCombinedMesh makeRsMeshCombined180(ImuInfo& imu);

// Per-frame stabilising rotation of the equirectangular view. The frame is
// checked against the main series of the lookup (stab_rotations, or
// anti_shake_rotations); out of range gives the identity. `debiased` takes the
// debiased twin when it is not empty; `level` picks the levelled anti-shake
// series (the full lookup ignores it).
Eigen::Matrix3d makeEquiRotationAt_FullStab(ImuInfo& imu, int frame, bool level, bool debiased);
Eigen::Matrix3d makeEquiRotationAt_AntiShake(ImuInfo& imu, int frame, bool level, bool debiased);
Eigen::Matrix3d makeEquiRotationGravity(ImuInfo& imu);

// Stabilisation cache file: int32 version 3, int32 frame count, int32 sample
// count, then float32 blocks (sample orientations w, x, y, z; sample times;
// frame times; stab_rotations and anti_shake_rotations w, x, y, z), little
// endian. The writer needs the per-frame lists of one length and one
// orientation per IMU time. The reader checks the counts against the file size
// and the values for finiteness before it changes anything, then marks the
// metadata IMU-ready and builds the meshes.
[[nodiscard]] bool saveStabFile(OrvaneMetadata& metadata, ImuInfo& imu, std::string path);
[[nodiscard]] bool loadStabFile(OrvaneMetadata& metadata, std::string path, ImuInfo& imu);

} // namespace velmor
