#pragma once
// The stabilisation rotation of a frame and its rolling-shutter rows, from the
// item's IMU results.
#include <Eigen/Core>
#include <opencv2/core/matx.hpp>

#include <vector>

#include "app/processor/rollingshutterrows.h"
#include "app/project/data/renderjob.h"

struct SourceInfo;
struct RenderConfig;

namespace velmor {
struct StitchParams;
} // namespace velmor

// The stabilising rotation of timeline frame `frame` (the IMU index adds the
// item's imu_frame_offset): for video and interval media the full-lock or
// horizon series by stab_mode, else the identity; for stills the gravity
// levelling when gravity correction is on. The identity without IMU results.
cv::Matx33d stabilisationRotationAt(const SourceInfo& source, const RenderConfig& config, int frame);

// Sets `frameRotation` for the job's current frame (a repeated lost frame
// keeps `lastFrameRotation`), then `lastFrameRotation` to it, and solves the
// frame's rolling-shutter rows into `rows`. True when the rows are valid: a
// re-render keeps the rows of its first rendering; without IMU samples or
// prepared meshes false; a failed solve is logged, gives false and keeps the
// rows.
bool prepareFrameRotation(const SourceInfo& source, const RenderConfig& config, RenderJob::JobType type, int frame,
    int startFrame, cv::Matx33d& frameRotation, cv::Matx33d& lastFrameRotation, RollingShutterRows& rows);

// Keeps `rotations` as the rows of `item` in `rows`, in the stitch's layout.
void keepRollingShutterRows(
    RollingShutterRows& rows, const QString& item, const std::vector<Eigen::Matrix3f>& rotations);

// The rolling-shutter fields of the stitch: on, with a copy of `rows`, when
// they were solved for this item and stabilisation is on; otherwise off with
// the stitch's rows left as they were.
void applyRollingShutterRows(
    const SourceInfo& source, const RenderConfig& config, const RollingShutterRows& rows, velmor::StitchParams& params);
